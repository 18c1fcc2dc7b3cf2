// Load-time set-up of the Linux module, and the module entry and exit that
// Linux hosts call around their use of the factory.
#include <dlfcn.h>

#include "KT/KT_export.h"
#include "KT/KT_object.h"
#include "resources/ventrix_resources.h"

namespace {
// Runs when the module is loaded, before any entry point, so that a host
// that skips ModuleEntry still gets a working module.
__attribute__((constructor)) void moduleLoaded() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&moduleLoaded), &info) != 0) hInstance = info.dli_fbase;
  KT_initall();
  ventrix_install_resources();
}
}  // namespace

// Everything was set up at load; nothing is torn down before the unload.
extern "C" KT_API bool ModuleEntry(void*) { return true; }
extern "C" KT_API bool ModuleExit() { return true; }
