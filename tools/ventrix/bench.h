// ventrix bench: the plug-in's real-time factor on this machine, at common
// sample rates and host block sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/vst/ventrix_ext.h"
#include "tools/ventrix/vst_host.h"

namespace ventrix {

// The help text; its defaults are those of BenchOptions.
std::string benchUsage();

struct BenchOptions {
  std::vector<int32_t> rates{44100, 48000, 96000};
  std::vector<int32_t> blocks{32, 64, 256, 512, 1024, 4096};
  int32_t passes = 3;
  double seconds = 5.0;  // of audio per pass
  bool forms = false;    // also print the forms the kernels and passes ran in
};

// Takes --rate, --block (each repeatable), --passes, --seconds and --forms
// out of args; false with a message for a bad value.
bool takeBenchOptions(std::vector<std::string>& args, BenchOptions& options, std::string& error);

// Runs every rate and block size on a plucked-string riff and prints the
// best pass of each as seconds of audio per CPU-second of this thread.
void runBench(VstHost& host, const BenchOptions& options);

// The clock of the core this thread runs on, in cycles per second, from a
// chain of dependent additions (one cycle each on every x86 processor);
// 0 where it cannot be measured.
double coreClock();

// The shapers' recurrence alone, timed on this thread: seconds per step of
// the best of a few runs, and the form that ran. False when the plug-in
// does not answer.
struct ChainBound {
  double secondsPerStep = 0;
  std::string form;
};
bool measureChain(VstHost& host, ChainBound& bound);

// One line per kernel and per fused pass of what the plug-in reported: its
// name, the form that ran most of its samples and that share of them (of a
// pass, the share of the samples of the stages it replaces), then the other
// forms' shares and, for a pass, the share its stages ran without it and the
// share another pass ran along in its own loop.
std::vector<std::string> formLines(const ventrix_ext::FormsRequest& forms);

}  // namespace ventrix
