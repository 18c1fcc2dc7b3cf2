// Eight-times upsampler: writes eight output samples per input sample,
// blending two tangent lines between neighbouring input samples.
//
//   "KT_Effect_Oversam -i %o -o %o -k 8"
// The output buffer's own length (its "l", or setRequestedLength) sets how
// many samples are written; it should be eight times the input's length.
// The output lags the input by two input samples. "k" is stored only.
#pragma once

#include <cstdint>

#include "KT/KT/audio/pipe/KT_Effect.h"

struct KT_OversamState {
  int32_t p0, p1, p2, slope0, slope1;
};

class KT_API KT_Effect_Oversam : public KT_Effect {
 public:
  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Relaxed<KT_Buffer*> output{nullptr};
  int32_t factor = 1;
  KT_OversamState state{0, 0, 0, 0, 0};

  void process() override;
  bool describe(KT_Lane& lane) const override;
  void processLane(const KT_Lane& lane) override;
  void reset() override { state = {0, 0, 0, 0, 0}; }

  static KT_value m_k(KT_Object*, KT_value);
};

// Writes out[0..n-1] from in[0..(n-1)/8]; returns the form it ran in.
KT_Isa KT_oversam_kernel(const int32_t* in, int32_t* out, int32_t n, KT_OversamState& state);

extern const KT_Descriptor KT_Effect_Oversam_descriptor[];
