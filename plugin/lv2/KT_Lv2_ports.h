// What the LV2 plug-in, its UI and the bundle's descriptions share: the
// URIs and the port layout. Port indices are part of every saved host
// session: new ports go at the end.
#pragma once

#include <cstdint>

#include "plugin/app/KT_Plugin.h"

namespace kt_lv2 {

inline constexpr const char* kPluginUri = "urn:northbank-audio:ventrix";
inline constexpr const char* kUiUri = "urn:northbank-audio:ventrix#ui";
// A preset's URI is this followed by its slug.
inline constexpr const char* kPresetUriPrefix = "urn:northbank-audio:ventrix#preset-";

inline constexpr const char* kBinary = "Ventrix.so";
inline constexpr const char* kUiBinary = "Ventrix_ui.so";
inline constexpr const char* kPluginTtl = "Ventrix.ttl";
inline constexpr const char* kPresetsTtl = "presets.ttl";

enum : uint32_t {
  kPortIn = 0,
  kPortOutLeft = 1,
  kPortOutRight = 2,
  kPortFirstControl = 3,  // one control input per parameter, in index order
  kPortLatency = kPortFirstControl + KT_Plugin::numParams,
  kPortCount
};

constexpr bool isControlPort(uint32_t port) {
  return port >= kPortFirstControl && port < kPortFirstControl + KT_Plugin::numParams;
}
constexpr int32_t paramOfPort(uint32_t port) { return static_cast<int32_t>(port - kPortFirstControl); }
constexpr uint32_t portOfParam(int32_t index) { return kPortFirstControl + static_cast<uint32_t>(index); }

}  // namespace kt_lv2
