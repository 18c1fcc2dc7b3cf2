// Envelope detector: rectifies its input and follows it with separate
// attack (f1) and release (f2) rates.
//
//   "KT_Effect_Ampdet -i %o -o %o -f1 5000 -f2 .5 [-a %o]"
// The envelope goes to "o" by the output mode; "a", when set, receives the
// rectified input written plainly.
#pragma once

#include <cstdint>

#include "KT/KT/audio/pipe/KT_Effect.h"

class KT_API KT_Effect_Ampdet : public KT_Effect {
 public:
  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Relaxed<KT_Buffer*> output{nullptr};
  KT_Relaxed<KT_Buffer*> rectified{nullptr};
  float attackFrequency = 0.0f;
  float releaseFrequency = 0.0f;
  KT_Relaxed<int32_t> attack{0};   // Q31
  KT_Relaxed<int32_t> release{0};  // Q31
  int32_t envelope = 0;

  void process() override;
  // As a group member: arrays input, envelope and, when set, rectified.
  bool describe(KT_Lane& lane) const override;
  void processLane(const KT_Lane& lane) override;
  void clockChanged() override;
  void reset() override { envelope = 0; }
  // The Q31 follower coefficient for frequency f; `current` when no clock.
  int32_t coefficientFor(float f, int32_t current) const;

  static KT_value m_f1(KT_Object*, KT_value);
  static KT_value m_f2(KT_Object*, KT_value);
};

// One follower step on the rectified value r.
inline int32_t KT_ampdet_step(int32_t r, int32_t env, int32_t attack, int32_t release) {
  const int32_t c = static_cast<uint32_t>(r) < static_cast<uint32_t>(env) ? release : attack;
  return KT_add(env, KT_q31(KT_sub(r, env), c));
}

extern const KT_Descriptor KT_Effect_Ampdet_descriptor[];
