// The module's entry point. The platform units beside it set the module up
// when it is loaded and give the entry point its other names.
#include <new>

#include "KT/KT_cfuncs.h"
#include "KT/KT_export.h"
#include "plugin/vst/KT_Main_Vst.h"

namespace {
// The framework's diagnostics (a refused option, a command that failed)
// have no reader in a host: the module keeps them off the host's output.
void dropDiagnostic(const char*) {}
}  // namespace

extern "C" KT_API AEffect* VSTPluginMain(audioMasterCallback host) {
  KT_set_diagnostic_sink(&dropDiagnostic);
  if (!host) return nullptr;
  try {
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    auto* plugin = new (std::nothrow) KT_Main_Vst(host);
    return plugin ? plugin->getAeffect() : nullptr;
  } catch (...) {
    return nullptr;
  }
}
