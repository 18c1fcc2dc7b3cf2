// ventrix bench: the plug-in's real-time factor on this machine, at common
// sample rates and host block sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ventrix/vst_host.h"

namespace ventrix {

// The help text; its defaults are those of BenchOptions.
std::string benchUsage();

struct BenchOptions {
  std::vector<int32_t> rates{44100, 48000, 96000};
  std::vector<int32_t> blocks{32, 64, 256, 512, 1024, 4096};
  int32_t passes = 3;
  double seconds = 5.0;  // of audio per pass
};

// Takes --rate, --block (each repeatable), --passes and --seconds out of
// args; false with a message for a bad value.
bool takeBenchOptions(std::vector<std::string>& args, BenchOptions& options, std::string& error);

// Runs every rate and block size on a plucked-string riff and prints the
// best pass of each as seconds of audio per CPU-second of this thread.
void runBench(VstHost& host, const BenchOptions& options);

}  // namespace ventrix
