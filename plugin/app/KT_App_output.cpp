#include "plugin/app/KT_App_output.h"

#include <cmath>

namespace kt_app {

void OutputStage::Ramp::start(float to, int32_t length) {
  goal = to;
  if (length <= 1 || !std::isfinite(value)) {
    value = to;
    left = 0;
    return;
  }
  left = length;
  step = (to - value) / static_cast<float>(length);
}

void OutputStage::setRate(int32_t rate) {
  const double samples = std::round((rate > 0 ? rate : 44100) * kRampSeconds);
  rampLength_ = samples < 1.0 ? 1 : samples > 1e6 ? 1000000 : static_cast<int32_t>(samples);
}

void OutputStage::reset() { rest_.store(true, std::memory_order_release); }

bool OutputStage::begin() {
  const float mix = mixTarget_.load(std::memory_order_relaxed);
  const float gain = gainTarget_.load(std::memory_order_relaxed);
  if (rest_.exchange(false, std::memory_order_acq_rel)) {
    mix_.start(mix, 0);
    gain_.start(gain, 0);
  }
  if (mix != mix_.goal) mix_.start(mix, rampLength_);
  if (gain != gain_.goal) gain_.start(gain, rampLength_);
  return mix_.moving() || mix_.value != 1.0f;
}

void OutputStage::process(const float* dry, float* out0, float* out1, int32_t n) {
  if (!mix_.moving() && !gain_.moving() && mix_.value == 1.0f && gain_.value == 1.0f) return;
  if (out1 == out0) out1 = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const float m = mix_.next();
    const float g = gain_.next();
    const float wet = out0 ? out0[i] : out1 ? out1[i] : 0.0f;
    const float in = dry ? dry[i] : 0.0f;
    // The ends of the blend are exact: all processed, or the input's word.
    float y = m == 1.0f ? wet : m == 0.0f ? in : wet * m + in * (1.0f - m);
    if (g != 1.0f) y *= g;
    if (out0) out0[i] = y;
    if (out1) out1[i] = y;
  }
}

}  // namespace kt_app
