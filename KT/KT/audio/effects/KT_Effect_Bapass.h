// Two-pole band-pass filter with unity gain at its centre frequency.
//
//   "KT_Effect_Bapass -f 1500 -q 0.618 -i %o -o %o [-mode sub]"
// q places the band edges at f*q and f/q; with "-mode sub" on a buffer that
// already holds the input it cuts the band out (a notch). The coefficients
// follow once f, q and the clock are all set.
#pragma once

#include <cstdint>

#include "KT/KT/audio/pipe/KT_Effect.h"

class KT_API KT_Effect_Bapass : public KT_Effect {
 public:
  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Relaxed<KT_Buffer*> output{nullptr};
  float frequency = 0.0f;
  float q = 0.0f;
  KT_Relaxed<int32_t> c1{0};  // y[n-1] feedback, Q31
  KT_Relaxed<int32_t> c2{0};  // y[n-2] feedback, Q31
  KT_Relaxed<int32_t> c3{0};  // input, Q31
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  void process() override;
  bool describe(KT_Lane& lane) const override;
  void processLane(const KT_Lane& lane) override;
  void processGroup(KT_Lane* lanes, int32_t count, bool independent) override;
  void clockChanged() override { updateCoefficients(); }
  void reset() override { x1 = x2 = y1 = y2 = 0; }
  void updateCoefficients();
  // Options "f" and "q"; the coefficients follow at once.
  void setFrequency(float f);
  void setQ(float ratio);

  static KT_value m_f(KT_Object*, KT_value);
  static KT_value m_q(KT_Object*, KT_value);
};

// Filter state carried from sample to sample.
struct KT_BapassState {
  int32_t x1, x2, y1, y2;
};

// One step: the filter output for input x (before any mode is applied).
inline int32_t KT_bapass_step(int32_t x, KT_BapassState& s, int32_t c1, int32_t c2, int32_t c3) {
  // The terms that do not depend on the previous output are summed first,
  // which keeps the sample-to-sample dependency short.
  const uint32_t rest = static_cast<uint32_t>(KT_q31(KT_sub(x, s.x2), c3)) - static_cast<uint32_t>(s.y2) +
                        static_cast<uint32_t>(KT_q31(s.y2, c2));
  const uint32_t v = rest + 2u * (static_cast<uint32_t>(s.y1) - static_cast<uint32_t>(KT_q31(s.y1, c1)));
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = KT_wrap(v);
  return s.y1;
}

extern const KT_Descriptor KT_Effect_Bapass_descriptor[];
