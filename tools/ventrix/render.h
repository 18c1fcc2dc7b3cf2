// Running audio through the plug-in: whole signals in memory and files
// streamed block by block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ventrix/vst_host.h"

namespace ventrix {

struct Level {
  double peak = 0.0;  // largest magnitude
  double rms = 0.0;
};
Level measure(const std::vector<float>& signal);
// A level in dB relative to full scale; -inf written as "-inf".
std::string dbText(double linear);

// Processes a mono signal in host blocks of the given size; the plug-in is
// reset first. Returns the processing time in seconds.
double renderSignal(VstHost& host, const std::vector<float>& input, int32_t block, std::vector<float>& left,
                    std::vector<float>& right);

struct FileRender {
  int64_t frames = 0;
  int32_t rate = 0;
  int32_t channels = 0;
  double seconds = 0.0;  // processing time
};

// Renders IN to OUT. false with a message when the input cannot be read or
// the output written; OUT is then left as it was.
bool renderFile(VstHost& host, const std::string& in, const std::string& out, int32_t block, bool progress,
                FileRender& result, std::string& error);

}  // namespace ventrix
