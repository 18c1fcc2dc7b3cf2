// Load-time set-up of the Linux module.
#include <dlfcn.h>

#include "KT/KT_cfuncs.h"
#include "KT/KT_object.h"
#include "resources/ventrix_resources.h"

namespace {
// Runs when the module is loaded, before the host reads clap_entry.
__attribute__((constructor)) void moduleEntry() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&moduleEntry), &info) != 0) hInstance = info.dli_fbase;
  KT_initall();
  ventrix_install_resources();
}
}  // namespace
