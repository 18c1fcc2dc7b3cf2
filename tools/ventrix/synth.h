// A plucked-string riff made from nothing, so that the demo needs no files.
#pragma once

#include <cstdint>
#include <vector>

namespace ventrix {

// About five seconds of a picked power-chord riff at the given rate, peak
// 0.8. The same on every run.
std::vector<float> pluckedRiff(int32_t rate);

}  // namespace ventrix
