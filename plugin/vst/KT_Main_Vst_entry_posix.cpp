// Load-time set-up of the Linux module and the entry point's other names.
#include <dlfcn.h>

#include "KT/KT_cfuncs.h"
#include "KT/KT_export.h"
#include "KT/KT_object.h"
#include "plugin/vst/vst2.h"
#include "resources/ventrix_resources.h"

extern "C" KT_API AEffect* VSTPluginMain(audioMasterCallback host);

namespace {
// Runs when the module is loaded, before any entry point.
__attribute__((constructor)) void moduleEntry() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&moduleEntry), &info) != 0) hInstance = info.dli_fbase;
  KT_initall();
  ventrix_install_resources();
}
}  // namespace

// The older names hosts look for. "main" cannot be declared as a function
// of this signature in C++, so it is given as the symbol name of an alias.
extern "C" KT_API AEffect* ventrixMain(audioMasterCallback host) __asm__("main");
extern "C" KT_API AEffect* ventrixMAIN(audioMasterCallback host) __asm__("MAIN");
extern "C" KT_API AEffect* ventrix_VSTPluginMain(audioMasterCallback host) __asm__("_VSTPluginMain");
extern "C" KT_API AEffect* ventrix_MAIN(audioMasterCallback host) __asm__("_MAIN");
AEffect* ventrixMain(audioMasterCallback host) { return VSTPluginMain(host); }
AEffect* ventrixMAIN(audioMasterCallback host) { return VSTPluginMain(host); }
AEffect* ventrix_VSTPluginMain(audioMasterCallback host) { return VSTPluginMain(host); }
AEffect* ventrix_MAIN(audioMasterCallback host) { return VSTPluginMain(host); }
