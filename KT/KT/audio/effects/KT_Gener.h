// Generators: effects without an input that fill an output buffer each
// block. Neither honours the output mode.
//
//   "KT_Gener_White -o %o"                       uniform noise, -1.0 to 1.0
//   "KT_Gener_Exp -o %o -beg 0.5 -time 0.1"      envelope for the 8.24 products
// Exp holds 2^25 (2.0 in 8.24, 1/32 as a sample) until `beg` seconds after
// its start, then decays with time constant `time` seconds. Its time base
// runs from creation across blocks and switching; only restart rewinds it.
#pragma once

#include <cstdint>

#include "KT/KT/audio/pipe/KT_Effect.h"

class KT_API KT_Gener : public KT_Effect {
 public:
  // Rewinds the generator's time base.
  virtual void restart() {}
};

class KT_API KT_Gener_White : public KT_Gener {
 public:
  KT_Relaxed<KT_Buffer*> output{nullptr};
  uint32_t state = 0x2545F491u;  // xorshift32 state, never 0

  void process() override;
  // The next value of the 15-bit sequence, 0 to 32767.
  int32_t next();
};

class KT_API KT_Gener_Exp : public KT_Gener {
 public:
  static constexpr int32_t level = 1 << 25;

  KT_Relaxed<KT_Buffer*> output{nullptr};
  KT_Relaxed<float> begin{0.0f};
  KT_Relaxed<float> time{0.0f};
  KT_Relaxed<int32_t> counter{0};

  void process() override;
  void restart() override { counter.store(0); }

  // The envelope word for a sample count at a clock.
  static int32_t value(int32_t count, int32_t clock, double begin, double time);

  static KT_value m_beg(KT_Object*, KT_value);
  static KT_value m_time(KT_Object*, KT_value);
};

extern const KT_Descriptor KT_Gener_descriptor[];
extern const KT_Descriptor KT_Gener_White_descriptor[];
extern const KT_Descriptor KT_Gener_Exp_descriptor[];
