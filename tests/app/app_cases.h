// The input signals and parameter sets of the plug-in's output fixture,
// which the benchmarks run too: plucked strings, silence, tiny and
// full-scale input, random and hard-clipping parameter sets.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "plugin/app/KT_App_preset_format.h"
#include "plugin/app/KT_Application.h"

namespace app_cases {

// A deterministic generator, so that the signals need no library maths.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : s_(seed) {}
  uint32_t next() {
    s_ = s_ * 1664525u + 1013904223u;
    return s_;
  }
  float uniform() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }  // 0..1
  float symmetric() { return uniform() * 2.0f - 1.0f; }

 private:
  uint32_t s_;
};

enum class Signal { Pluck, Silence, Tiny, FullScale, Loud };

// Plucked strings (Karplus-Strong in single precision), a new note every
// 3000 samples; the other signals stress the ranges around it.
inline std::vector<float> signal(Signal kind, int frames, uint32_t seed) {
  std::vector<float> x(static_cast<std::size_t>(frames), 0.0f);
  Lcg g(seed);
  if (kind == Signal::Silence) return x;
  if (kind == Signal::Tiny || kind == Signal::FullScale) {
    for (float& v : x) {
      const float r = g.symmetric();
      v = kind == Signal::Tiny ? r * 1e-30f : (r < 0 ? -1.0f : 1.0f) * (0.9f + 0.6f * g.uniform());
    }
    return x;
  }
  const int periods[] = {584, 438, 328, 245, 195, 146};
  std::vector<float> line;
  for (int i = 0, note = 0; i < frames; ++i) {
    if (i % 3000 == 0) {
      line.assign(static_cast<std::size_t>(periods[note++ % 6]), 0.0f);
      for (float& v : line) v = g.symmetric() * (kind == Signal::Loud ? 1.4f : 0.6f);
    }
    const std::size_t k = static_cast<std::size_t>(i) % line.size();
    const float next = line[(k + 1) % line.size()];
    x[static_cast<std::size_t>(i)] = line[k];
    line[k] = 0.498f * (line[k] + next);
  }
  return x;
}

inline void set(KT_Application& app, int index, float x) { app.params[index]->setNormalized(x); }

// The parameters the recorded cases were made with: those of the first
// release. Parameters added since keep their defaults here and need cases of
// their own.
inline int indexOf(std::string_view id) {
  for (int i = 0; i < KT_Application::numParams; ++i) {
    if (kt_app::kParamIds[static_cast<std::size_t>(i)].view() == id) return i;
  }
  return 0;
}

inline void randomParameters(KT_Application& app, uint32_t seed) {
  Lcg g(seed);
  for (std::string_view id : kt_app::preset::kFirstRelease) set(app, indexOf(id), g.uniform());
  // Switches mostly on, so that the random sets exercise the shapers.
  set(app, KT_Application::P_DISTORTION, 1.0f);
  for (int b = 0; b < 3; ++b) set(app, KT_Application::P_STATE + b, g.uniform() < 0.8f ? 1.0f : 0.0f);
}

// Hard clipping: no knee, high level, strong feedback; asymmetry on or off.
inline void hardClip(KT_Application& app, bool asym) {
  for (int b = 0; b < 3; ++b) {
    set(app, KT_Application::P_KNEE + b, 0.0f);
    set(app, KT_Application::P_CUTOFF + b, 0.9f);
    set(app, KT_Application::P_FEEDBACK + b, 0.9f);
    set(app, KT_Application::P_ASYM + b, asym ? 1.0f : 0.0f);
  }
}

}  // namespace app_cases
