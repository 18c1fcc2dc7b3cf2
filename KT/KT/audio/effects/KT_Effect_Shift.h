// Pitch shifters: two interpolated taps into the recent input, one window
// apart, whose delay grows (or shrinks) by `s` / 16384 sample per sample
// and which are crossfaded with complementary sin^2 windows.
//
//   "KT_Effect_Nshift -i %o -o %o -s 8192"    an octave down
//   "KT_Effect_Shift -i %o -o %o -s -16384"   an octave up
// The pitch ratio is 1 - s/16384. Nshift outputs the crossfaded taps;
// Shift also divides by the larger window weight and subtracts its own
// output of one window earlier, which cancels the comb colouring of the
// two taps. "p" sets the first tap's delay (in 1/16384 sample) directly,
// for instance to align two shifters. The window lasts 512/48000 s at any
// clock. Neither honours the output mode.
#pragma once

#include <cstdint>

#include "KT/KT/audio/pipe/KT_Effect.h"

class KT_API KT_Effect_Shifter : public KT_Effect {
 public:
  static constexpr int32_t ringLength = 8192;
  static constexpr int32_t unit = 16384;  // steps of a delay per sample

  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Relaxed<KT_Buffer*> output{nullptr};
  int32_t writePosition = 0;
  KT_Relaxed<int32_t> phase{0};
  int32_t reserved = 0;
  int32_t inputRing[ringLength] = {};
  int32_t outputRing[ringLength] = {};
  KT_Relaxed<int32_t> shift{0};
  KT_Relaxed<uint32_t> window{8388608};

  void clockChanged() override;
  void reset() override;

  // The window for a clock: 512 samples at 48 kHz.
  static uint32_t windowFor(int32_t clock);

  static KT_value m_s(KT_Object*, KT_value);
  static KT_value m_p(KT_Object*, KT_value);

 protected:
  // Why `shift` cannot be used, or null when it can.
  virtual const char* refusal(int32_t /*shift*/) const { return nullptr; }
  template <bool CancelComb>
  void run();
};

class KT_API KT_Effect_Nshift : public KT_Effect_Shifter {
 public:
  void process() override;
};

class KT_API KT_Effect_Shift : public KT_Effect_Shifter {
 public:
  void process() override;

 protected:
  // The output ring is read one window back in output time, window / ratio.
  const char* refusal(int32_t shift) const override;
};

// Reads of a ring at a delay in 1/16384 sample from write position w.
// Shift's read: 64-bit products, then >> 14.
int32_t KT_shift_read(const int32_t* ring, int32_t w, int64_t delay);
// Nshift's: samples pre-shifted by 14, 32-bit wrapping products.
int32_t KT_nshift_read(const int32_t* ring, int32_t w, int64_t delay);

extern const KT_Descriptor KT_Effect_Shift_descriptor[];
extern const KT_Descriptor KT_Effect_Nshift_descriptor[];
