// The output stage: the speaker's output gain and the envelope detector on
// its output. On its own the pass runs the two effects' kernels; its use is
// as the speaker bank's rider, which the input stage's pass takes along with
// the bands and the bank (KT_Pass_band_chain.cpp), the detector then
// stepping frame by frame on the bank's sum.
#include "KT/KT/audio/passes/KT_Pass_output_stage.h"

#include <typeinfo>

#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/passes/KT_Pass_filter_bank.h"
#include "KT/KT/audio/passes/KT_Passes.h"

namespace {

bool wired(const KT_Lane* lanes) { return lanes[0].buffers[1] == lanes[1].buffers[0]; }

// A gain in "set" whose output only the detector reads, and a detector in
// "set" without the rectified signal, of one length.
uint32_t match(KT_Lane* const* stages, const uint8_t*, int32_t positions, int32_t count) {
  if (count != 1 || positions < 2) return 0;
  const KT_Lane &g = stages[0][0], &d = stages[1][0];
  if (g.mode != kt_bank::kGainSet || d.mode != KT_MODE_SET || d.ports != 2 || g.n != d.n) return 0;
  if (d.arrays[0] != g.arrays[1] || d.arrays[1] == g.arrays[0] || d.arrays[1] == g.arrays[1]) return 0;
  return 1;
}

KT_Pass::Result run(KT_Lane* const* stages, int32_t, uint32_t) {
  stages[0][0].effect->processLane(stages[0][0]);
  stages[1][0].effect->processLane(stages[1][0]);
  return {stages[0][0].n, KT_ISA_PLAIN};
}

}  // namespace

KT_OutputFrames::KT_OutputFrames(KT_Lane* const* stages)
    : gain(static_cast<const KT_Effect_Koef*>(stages[0][0].effect)->k.load()),
      envelopeOut(stages[1][0].arrays[1]),
      attack(detector(stages)->attack.load()),
      release(detector(stages)->release.load()),
      env(detector(stages)->envelope) {}

void KT_OutputFrames::store(KT_Lane* const* stages) const { detector(stages)->envelope = env; }

bool KT_output_stage_follows(KT_Lane* const* bank, int32_t count, KT_Lane* const* output) {
  const KT_Lane &g = output[0][0], &d = output[1][0];
  if (g.arrays[0] != bank[1][0].arrays[1] || g.n != bank[0][0].n) return false;
  for (int32_t p = 0; p < 2; ++p) {
    for (int32_t r = 0; r < count; ++r) {
      for (int32_t q = 0; q < bank[p][r].ports; ++q) {
        if (bank[p][r].arrays[q] == d.arrays[1]) return false;
      }
    }
  }
  return true;
}

const KT_Pass KT_pass_output_stage = {
    KT_UNIT_OUTPUT_STAGE,
    2,
    {&typeid(KT_Effect_Koef), &typeid(KT_Effect_Ampdet)},
    wired,
    match,
    {{{KT_ISA_PLAIN, run}}},
};
