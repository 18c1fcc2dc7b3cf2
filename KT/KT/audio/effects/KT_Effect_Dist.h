// Waveshaper: a clipper with a hard region and a soft rational knee whose
// operating point follows an adaptive bias.
//
//   "KT_Effect_Dist -i %o -o %o -d 0.5 -s 0.5 -k 0.001 [-l 1]"
// d: clipping level (the output saturates at 2*d), s: share of the level
// taken by the knee, k: bias adaptation rate referred to 48 kHz, l: bit 0
// clips the negative half-wave at the bias with a sharper knee. Runs in
// place (i and o the same buffer) in the plug-in.
#pragma once

#include <cstdint>

#include "KT/KT/audio/pipe/KT_Effect.h"

class KT_API KT_Effect_Dist : public KT_Effect {
 public:
  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Relaxed<KT_Buffer*> output{nullptr};
  int32_t bias = 0;                          // in the clipper's quarter scale
  KT_Relaxed<int32_t> feedback{0x4000000};   // F, a fraction of 2^32
  float k = 0.0f;
  KT_Relaxed<int32_t> level{0x1000000};      // d * 2^29
  KT_Relaxed<int32_t> kneeHalfWidth{0};      // B
  KT_Relaxed<int32_t> threshold{0};          // A
  int32_t kneeShift = 1;
  KT_Relaxed<int32_t> asymmetry{0};
  double s = 0.5;

  KT_Effect_Dist() { updateThresholds(); }

  void process() override;
  bool describe(KT_Lane& lane) const override;
  void processLane(const KT_Lane& lane) override;
  void processGroup(KT_Lane* lanes, int32_t count, bool independent) override;
  void clockChanged() override { updateFeedback(); }
  void reset() override { bias = 0; }
  void updateThresholds();
  void updateFeedback();
  // Options "d", "s", "k" and "l"; what they derive follows at once.
  void setLevel(double d);
  void setKnee(double share);
  void setFeedback(float rate);
  void setAsymmetry(int32_t word);

  static KT_value m_d(KT_Object*, KT_value);
  static KT_value m_s(KT_Object*, KT_value);
  static KT_value m_k(KT_Object*, KT_value);
  static KT_value m_l(KT_Object*, KT_value);
};

// Shaper settings read once per block.
struct KT_DistParams {
  int32_t A, B, F, sh;
};

// One sample: returns the output word and moves the bias. Flag is bit 0 of
// the asymmetry word.
template <bool Flag>
inline int32_t KT_dist_step(int32_t x, int32_t& bias, const KT_DistParams& p) {
  const int32_t e = KT_sub(x >> 1, bias) >> 1;
  int32_t lower = KT_neg(p.A);
  if constexpr (Flag) {
    const int32_t inner = bias < p.A ? bias : p.A;
    const int32_t outer = KT_sub(KT_neg(p.A), p.B);
    lower = outer > inner ? outer : inner;
  }
  const int32_t upper = e < p.A ? e : p.A;
  const int32_t c = lower > upper ? lower : upper;
  // Inside the hard region there is no excess: no knee term, and the bias
  // moves by the high product of 0, that is not at all.
  if (c == e) return KT_shl(e, 2);
  const int32_t excess = KT_sub(e, c);
  const int32_t t = KT_shl(p.B, 2);
  const int32_t u = t >> p.sh;
  int32_t D;
  if (excess > 0) {
    D = u;
  } else {
    D = KT_sub(t, u);
    if constexpr (Flag) D >>= 3;
  }
  // A zero divisor gives no knee term.
  int32_t y = c;
  const int32_t den = KT_add(D, KT_abs(excess));
  if (den != 0) {
    const int64_t q = KT_divide(static_cast<int64_t>(D) * excess, den);
    y = KT_add(c, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(q))));
  }
  bias = KT_add(bias, KT_high(KT_sub(e, y), p.F));
  return KT_shl(y, 2);
}

extern const KT_Descriptor KT_Effect_Dist_descriptor[];
