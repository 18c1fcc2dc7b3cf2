// The module's factory entry point. The platform units beside it set the
// module up when it is loaded and add the platform's module entry and exit.
#include "KT/KT_export.h"
#include "plugin/vst3/KT_Main_Vst3_Factory.h"

extern "C" KT_API vst3::IPluginFactory* KT_VST3_CALL GetPluginFactory() {
  vst3::IPluginFactory* f = kt_vst3::factory();
  // The host releases what it is given.
  f->addRef();
  return f;
}
