// Load-time set-up of an LV2 binary (the plug-in's and the UI's): the
// framework's state and the editor's pictures, before the host asks for a
// descriptor.
#include <dlfcn.h>

#include "KT/KT_cfuncs.h"
#include "KT/KT_object.h"
#include "resources/ventrix_resources.h"

namespace {
__attribute__((constructor)) void moduleEntry() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&moduleEntry), &info) != 0) hInstance = info.dli_fbase;
  KT_initall();
  ventrix_install_resources();
}
}  // namespace
