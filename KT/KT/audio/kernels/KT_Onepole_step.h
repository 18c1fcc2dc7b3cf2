// The one-pole step of the low-pass and high-pass kernels, for the passes
// that run it beside other effects.
#pragma once

#include <cstdint>

#include "KT/KT/audio/pipe/KT_Sample.h"

// KT_onepole_step with its terms ordered for a short loop-carried
// dependency: x + 2^31 and y - c/2 are formed beside the chain, which is
// then one subtraction, the product, its shift and one add.
class KT_OnepoleStep {
 public:
  explicit KT_OnepoleStep(uint32_t c) : c_(c), half_(c >> 1) {}
  uint32_t operator()(int32_t x, uint32_t y) const {
    const uint32_t offsetInput = KT_opaque(static_cast<uint32_t>(x) ^ 0x80000000u);
    const uint32_t base = KT_opaque(y - half_);
    return base + static_cast<uint32_t>((static_cast<uint64_t>(offsetInput - y) * c_) >> 32);
  }

 private:
  uint64_t c_;
  uint32_t half_;
};
