// One-pole low-pass and high-pass filters, and the effect that zeroes a
// buffer so that later effects can accumulate into it.
//
//   "KT_Effect_Lopass -f 1500 -i %o -o %o"   low-pass, honours "-mode"
//   "KT_Effect_Hipass -f 450 -i %o -o %o"    input minus the low-pass
//   "KT_Effect_Zero -o %o"                   clears the buffer every block
// A filter computes its coefficient once both "f" and "clock" are set.
#pragma once

#include <cstdint>

#include "KT/KT/audio/pipe/KT_Effect.h"

class KT_API KT_Effect_Zero : public KT_Effect {
 public:
  KT_Relaxed<KT_Buffer*> output{nullptr};

  void process() override;
  bool describe(KT_Lane& lane) const override;
  void processLane(const KT_Lane& lane) override;

};

// The state and coefficient both filters share.
class KT_API KT_Effect_Onepole : public KT_Effect {
 public:
  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Relaxed<KT_Buffer*> output{nullptr};
  int32_t frequency = 0;
  KT_Relaxed<uint32_t> coefficient{0};  // fraction of 1 with 32 fractional bits
  int32_t state = 0;                    // the low-pass value of the previous sample

  void clockChanged() override { updateCoefficient(); }
  void reset() override { state = 0; }
  void updateCoefficient();

  static KT_value m_f(KT_Object*, KT_value);
};

class KT_API KT_Effect_Lopass : public KT_Effect_Onepole {
 public:
  void process() override;
  bool describe(KT_Lane& lane) const override;
  void processLane(const KT_Lane& lane) override;
  void processGroup(KT_Lane* lanes, int32_t count, bool independent) override;

};

class KT_API KT_Effect_Hipass : public KT_Effect_Onepole {
 public:
  void process() override;
  bool describe(KT_Lane& lane) const override;
  void processLane(const KT_Lane& lane) override;

};

// One-pole step: moves y toward x by c/2^32 of their difference.
inline int32_t KT_onepole_step(int32_t x, int32_t y, uint32_t c) {
  uint32_t e = static_cast<uint32_t>(x) - static_cast<uint32_t>(y) + 0x80000000u;
  uint32_t p = static_cast<uint32_t>((static_cast<uint64_t>(e) * c) >> 32);
  return KT_wrap(static_cast<uint32_t>(y) + p - (c >> 1));
}

extern const KT_Descriptor KT_Effect_Zero_descriptor[];
extern const KT_Descriptor KT_Effect_Lopass_descriptor[];
extern const KT_Descriptor KT_Effect_Hipass_descriptor[];
