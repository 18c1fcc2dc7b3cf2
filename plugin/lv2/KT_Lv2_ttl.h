// The descriptions of the LV2 bundle, written from the parameter table at
// build time (tools: lv2_ttl) so that ports, ranges and defaults can never
// drift from what the plug-in does.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "plugin/app/KT_Plugin.h"

namespace kt_lv2 {

struct Preset {
  std::string slug;   // the end of the preset's URI: letters, digits and '-'
  std::string label;  // what hosts list
  std::array<float, KT_Plugin::numParams> values{};  // plain values by parameter index
  std::string comment = {};  // what it does, for hosts that show more than the name
};

// The presets the bundle offers: the factory presets, the plug-in's
// programs in every format, under the names the VST 2 plug-in gives them.
std::vector<Preset> bundlePresets();

struct Bundle {
  bool withUi = true;
  int minorVersion = 0, microVersion = 0;
  std::vector<Preset> presets;
};

// The files' texts. Empty, with error set, when a parameter cannot be
// described (a unit without an LV2 equivalent, a preset without a slug).
std::string manifestTtl(const Bundle& bundle, std::string& error);
std::string pluginTtl(const Bundle& bundle, std::string& error);
std::string presetsTtl(const Bundle& bundle, std::string& error);

// A float as a Turtle decimal that reads back to the same float.
std::string decimal(float value);

}  // namespace kt_lv2
