// Sign gates: keep one side of a signal and hold the rest at a level.
//
//   "KT_Effect_Gtzero -i %o -o %o [-l 268435456]"   passes samples above l
//   "KT_Effect_Ltzero -i %o -o %o [-l 0]"           passes samples below l
// l is a raw sample word (2^30 = 1.0); with the default 0 they are
// half-wave rectifiers. Both ignore the output mode and work in place.
#pragma once

#include <cstdint>

#include "KT/KT/audio/pipe/KT_Effect.h"

class KT_API KT_Effect_Sign : public KT_Effect {
 public:
  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Relaxed<KT_Buffer*> output{nullptr};
  KT_Relaxed<int32_t> level{0};

  static KT_value m_l(KT_Object*, KT_value);
};

class KT_API KT_Effect_Gtzero : public KT_Effect_Sign {
 public:
  void process() override;
};

class KT_API KT_Effect_Ltzero : public KT_Effect_Sign {
 public:
  void process() override;
};

// out[k] = in[k] where it lies on the kept side of level (strictly), else level.
void KT_gtzero_kernel(const int32_t* in, int32_t* out, int32_t n, int32_t level);
void KT_ltzero_kernel(const int32_t* in, int32_t* out, int32_t n, int32_t level);

extern const KT_Descriptor KT_Effect_Gtzero_descriptor[];
extern const KT_Descriptor KT_Effect_Ltzero_descriptor[];
