#pragma once

#include "plugin/vst3/vst3.h"

namespace kt_vst3 {
// The module's one factory; GetPluginFactory hands it out.
vst3::IPluginFactory* factory();
}  // namespace kt_vst3
