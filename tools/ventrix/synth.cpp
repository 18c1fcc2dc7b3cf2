#include "tools/ventrix/synth.h"

#include <algorithm>
#include <cmath>

namespace ventrix {
namespace {
// One string after the Karplus-Strong recipe: a delay line as long as one
// period, filled with a noise burst, fed back through a two-point average.
void pluck(std::vector<float>& out, int32_t rate, size_t at, double frequency, double amplitude, double seconds,
           uint32_t& seed) {
  const size_t period = static_cast<size_t>(std::lround(rate / frequency));
  if (period < 2) return;
  std::vector<double> line(period);
  for (double& s : line) {
    seed = seed * 1664525u + 1013904223u;
    s = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * amplitude;
  }
  const size_t length = static_cast<size_t>(seconds * rate);
  size_t pos = 0;
  for (size_t i = 0; i < length && at + i < out.size(); ++i) {
    const size_t next = (pos + 1) % period;
    const double s = line[pos];
    out[at + i] += static_cast<float>(s);
    line[pos] = 0.4985 * (s + line[next]);
    pos = next;
  }
}
}  // namespace

std::vector<float> pluckedRiff(int32_t rate) {
  // MIDI notes and lengths in eighths at 120 beats per minute; each chord
  // is the root and its fifth.
  struct Note {
    int key;
    int eighths;
  };
  static const Note riff[] = {{40, 1}, {40, 1}, {52, 1}, {40, 1}, {43, 2}, {45, 2},
                              {40, 1}, {40, 1}, {50, 1}, {48, 1}, {47, 2}, {45, 2}};
  const double eighth = 0.25;
  std::vector<float> out(static_cast<size_t>(5.0 * rate), 0.0f);
  uint32_t seed = 12345u;
  double t = 0.0;
  for (const Note& n : riff) {
    const double f = 440.0 * std::pow(2.0, (n.key - 69) / 12.0);
    const size_t at = static_cast<size_t>(t * rate);
    const double ring = n.eighths * eighth + 0.6;
    pluck(out, rate, at, f, 0.5, ring, seed);
    pluck(out, rate, at + static_cast<size_t>(0.004 * rate), f * 1.5, 0.35, ring, seed);
    t += n.eighths * eighth;
  }
  float peak = 0.0f;
  for (float s : out) peak = std::max(peak, std::fabs(s));
  if (peak > 0.0f) {
    for (float& s : out) s *= 0.8f / peak;
  }
  return out;
}

}  // namespace ventrix
