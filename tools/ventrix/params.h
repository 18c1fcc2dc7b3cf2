// The plug-in's parameters as the command line names them.
//
// A parameter is named by its index or by its key: the host name in lower
// case, followed by ".N" when several parameters share that name (the N-th
// of them in index order), e.g. "speaker", "tone.4". A key may be written
// with the full word where the host name is cut ("feedback.2").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ventrix/vst_host.h"

namespace ventrix {

struct ParamInfo {
  int32_t index = 0;
  std::string key;
  std::string name;
  std::string label;
  std::string display;
  float normalized = 0.0f;
};

std::vector<ParamInfo> describeParams(VstHost& host);

// Finds the parameter a NAME_OR_INDEX word means; -1 and a message if none
// or several.
int32_t findParam(const std::vector<ParamInfo>& params, const std::string& word, std::string& error);

// Applies one "NAME_OR_INDEX=VALUE" setting. VALUE is in the parameter's
// own unit as its display shows it (800, -36, 0.5), or on/off for a switch.
bool applySetting(VstHost& host, const std::vector<ParamInfo>& params, const std::string& setting,
                  std::string& error);

}  // namespace ventrix
