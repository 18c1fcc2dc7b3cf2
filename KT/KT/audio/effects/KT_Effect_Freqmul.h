// Frequency multipliers: raise the pitch of a roughly periodic signal by
// an integer factor k without changing its duration.
//
//   "KT_Effect_Freqmul -i %o -o %o -k 2"
//   "KT_Effect_Nefreqmul -i %o -o %o -k 2 [-rand 0.6] [-stab 0.7]"
// Both cut the input into periods at its upward zero crossings, write each
// completed period k times into a ring and read the ring k samples at a
// time, 0.02 s behind the writing side. Freqmul repeats each period as it
// is. Nefreqmul accepts only crossings whose rise is between rand times and
// once the running average (stab weighs the old average), and alternates
// time-reversed, inverted copies with forward ones, crossfading into the
// next period on the last copy.
//
// Both read and write the buffers' main halves directly, so they switch
// on and off without the crossfade. Freqmul ignores the output mode;
// Nefreqmul writes in "set", adds in "add" and writes nothing otherwise.
#pragma once

#include <cstdint>
#include <memory>

#include "KT/KT/audio/pipe/KT_Effect.h"

// What both multipliers share: the buffers, the factor and the ring.
class KT_API KT_Effect_Freqmul_Ring : public KT_Effect {
 public:
  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Relaxed<KT_Buffer*> output{nullptr};
  KT_Relaxed<int32_t> k{2};
  float lagTime = 0.02f;  // seconds by which reading trails writing
  uint32_t writePosition = 0;
  uint32_t readPosition = 0;
  uint32_t periodStart = 0;
  const int32_t ringSize;
  const uint32_t ringMask;
  std::unique_ptr<int32_t[]> ring;
  int32_t previous = -1;  // the last input sample

  explicit KT_Effect_Freqmul_Ring(int32_t size)
      : ringSize(size), ringMask(static_cast<uint32_t>(size) - 1), ring(new int32_t[size]()) {}

  // The largest factor at which the shortest period (two samples) still
  // fits its copies in the ring; above it the copies only overwrite
  // themselves, at a cost that grows with k.
  int32_t maxFactor() const { return ringSize / 2; }
  const char* className() const;

  static KT_value m_k(KT_Object*, KT_value);

 protected:
  // The block's input and output main halves and length; n 0 to skip.
  Block mainHalves() const;
};

class KT_API KT_Effect_Freqmul : public KT_Effect_Freqmul_Ring {
 public:
  static constexpr int32_t size = 16384;
  KT_Effect_Freqmul() : KT_Effect_Freqmul_Ring(size) {}

  void process() override;
};

class KT_API KT_Effect_Nefreqmul : public KT_Effect_Freqmul_Ring {
 public:
  static constexpr int32_t size = 32768;
  double averageSlope = 0.0;
  KT_Relaxed<double> rand{0.6};
  KT_Relaxed<double> stab{0.7};

  KT_Effect_Nefreqmul() : KT_Effect_Freqmul_Ring(size) {}

  void process() override;
  void reset() override;

  static KT_value m_rand(KT_Object*, KT_value);
  static KT_value m_stab(KT_Object*, KT_value);
};

extern const KT_Descriptor KT_Effect_Freqmul_descriptor[];
extern const KT_Descriptor KT_Effect_Nefreqmul_descriptor[];
