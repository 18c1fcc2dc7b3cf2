// The factory presets for CLAP hosts: a preset-discovery factory whose one
// provider lists them as presets inside the plug-in (load key: the preset's
// slug), and the plug-in's preset-load extension that loads them.
#pragma once

#include <cstdint>

#include "plugin/clap/clap_abi.h"

namespace kt_clap {

extern const clap_preset_discovery_factory kPresetDiscovery;

// The program a load key names, or -1.
int32_t programOfLoadKey(const char* key);

}  // namespace kt_clap
