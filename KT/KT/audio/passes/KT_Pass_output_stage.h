// The output stage one frame at a time, for the passes that take it along:
// the speaker's output gain on the bank's sum and the envelope detector on
// the gain's output.
#pragma once

#include <cstdint>

#include "KT/KT/audio/effects/KT_Effect_Ampdet.h"
#include "KT/KT/audio/pipe/KT_Effect.h"

// The detector's words and state for one block, from the effects; store
// gives the state back. The gain's own kernel writes its output after the
// block.
struct KT_OutputFrames {
  int32_t gain;
  int32_t* envelopeOut;
  int32_t attack, release, env;

  // stages[0..1]: the gain and detector lanes.
  explicit KT_OutputFrames(KT_Lane* const* stages);

  // Frame k of the bank's sum.
  void step(int32_t k, int32_t sum) {
    env = KT_ampdet_step(KT_abs(KT_mul824(sum, gain)), env, attack, release);
    envelopeOut[k] = env;
  }

  void store(KT_Lane* const* stages) const;

 private:
  static KT_Effect_Ampdet* detector(KT_Lane* const* s) { return static_cast<KT_Effect_Ampdet*>(s[1][0].effect); }
};

// Whether the output stage (output) reads the sum of the bank (bank, count
// lanes) before it, of the same frames, and writes its envelope nowhere the
// bank touches.
bool KT_output_stage_follows(KT_Lane* const* bank, int32_t count, KT_Lane* const* output);
