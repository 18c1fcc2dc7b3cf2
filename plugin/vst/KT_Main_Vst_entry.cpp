// The module's entry point. The platform units beside it set the module up
// when it is loaded and give the entry point its other names.
#include <new>

#include "KT/KT_export.h"
#include "plugin/vst/KT_Main_Vst.h"

extern "C" KT_API AEffect* VSTPluginMain(audioMasterCallback host) {
  if (!host) return nullptr;
  try {
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    auto* plugin = new (std::nothrow) KT_Main_Vst(host);
    return plugin ? plugin->getAeffect() : nullptr;
  } catch (...) {
    return nullptr;
  }
}
