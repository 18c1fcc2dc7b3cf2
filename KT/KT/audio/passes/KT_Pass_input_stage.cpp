// The input stage in one pass: an envelope detector, then a low-pass of
// its input, a band-pass of the same input cut out of the low-pass's
// output, and a high-pass of the result.
#include <typeinfo>

#include "KT/KT/audio/effects/KT_Effect_Ampdet.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/effects/KT_Effect_Onepole.h"
#include "KT/KT/audio/kernels/KT_Onepole_step.h"
#include "KT/KT/audio/passes/KT_Passes.h"

namespace {

// The input stage's four recurrences in one loop, each sample through all of
// them in chain order: what the plain path does block by block, since each
// effect reads only the sample it writes at. The detector writes in "set".
struct InputStage {
  const int32_t* x;
  int32_t* envelopeOut;
  int32_t* rect;  // or null
  int32_t* t;     // the low-pass output that the band-pass cuts into
  int32_t* out;   // the high-pass output
  int32_t n;
};

template <bool Rect>
void input_stage(const InputStage& io, int32_t attack, int32_t release, int32_t& envelope, uint32_t lowC,
                 int32_t& low, KT_Effect_Bapass& band, uint32_t highC, int32_t& high) {
  const KT_OnepoleStep lowStep(lowC), highStep(highC);
  const int32_t c1 = band.c1.load(), c2 = band.c2.load(), c3 = band.c3.load();
  KT_BapassState b{band.x1, band.x2, band.y1, band.y2};
  int32_t env = envelope;
  uint32_t yl = static_cast<uint32_t>(low), yh = static_cast<uint32_t>(high);
  // Locals: the stores below could otherwise alias io and force reloads.
  const int32_t* const in = io.x;
  int32_t *const envelopeOut = io.envelopeOut, *const rect = io.rect, *const t = io.t, *const out = io.out;
  const int32_t n = io.n;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t x = in[k];
    const int32_t r = KT_abs(x);
    if constexpr (Rect) rect[k] = r;
    env = KT_ampdet_step(r, env, attack, release);
    envelopeOut[k] = env;
    yl = lowStep(x, yl);
    const int32_t cut = KT_sub(KT_wrap(yl), KT_bapass_step(x, b, c1, c2, c3));
    t[k] = cut;
    yh = highStep(cut, yh);
    out[k] = KT_wrap(static_cast<uint32_t>(cut) - yh);
  }
  envelope = env;
  low = KT_wrap(yl);
  band.x1 = b.x1;
  band.x2 = b.x2;
  band.y1 = b.y1;
  band.y2 = b.y2;
  high = KT_wrap(yh);
}

bool touches(const KT_Lane& lane, const int32_t* array) {
  for (int32_t p = 0; p < lane.ports; ++p) {
    if (lane.arrays[p] == array) return true;
  }
  return false;
}

// Whether the four lanes can run as one pass this block: the wiring of the
// input stage, the modes the pass writes, one length, and a detector whose
// outputs no other member reads.
bool fusable(KT_Lane* const* stages) {
  const KT_Lane &d = stages[0][0], &l = stages[1][0], &b = stages[2][0], &h = stages[3][0];
  if (typeid(*l.effect) != typeid(KT_Effect_Lopass) || typeid(*b.effect) != typeid(KT_Effect_Bapass) ||
      typeid(*h.effect) != typeid(KT_Effect_Hipass)) {
    return false;
  }
  const int32_t* x = d.arrays[0];
  const int32_t* t = l.arrays[1];
  if (d.mode != KT_MODE_SET || l.mode != KT_MODE_SET || b.mode != KT_MODE_SUB) return false;
  if (l.n != d.n || b.n != d.n || h.n != d.n) return false;
  if (l.arrays[0] != x || b.arrays[0] != x || b.arrays[1] != t || h.arrays[0] != t || t == x) return false;
  for (int32_t p = 1; p < d.ports; ++p) {
    const int32_t* w = d.arrays[p];
    if (w == x || touches(l, w) || touches(b, w) || touches(h, w)) return false;
  }
  return d.ports < 3 || d.arrays[1] != d.arrays[2];
}

// The chain's wiring, from the lanes the plan describes.
bool wired(const KT_Lane* lanes) {
  const KT_Lane &l = lanes[1], &b = lanes[2], &h = lanes[3];
  KT_Buffer* x = lanes[0].buffers[0];
  KT_Buffer* t = l.buffers[1];
  return l.buffers[0] == x && b.buffers[0] == x && b.buffers[1] == t && h.buffers[0] == t;
}

uint32_t match(KT_Lane* const* stages, const uint8_t*, int32_t positions, int32_t count) {
  return count == 1 && positions >= 4 && fusable(stages) ? 1u : 0u;
}

KT_Pass::Result run(KT_Lane* const* stages, int32_t, uint32_t) {
  KT_Lane& d = stages[0][0];
  auto* detector = static_cast<KT_Effect_Ampdet*>(d.effect);
  auto* low = static_cast<KT_Effect_Lopass*>(stages[1][0].effect);
  auto* band = static_cast<KT_Effect_Bapass*>(stages[2][0].effect);
  auto* high = static_cast<KT_Effect_Hipass*>(stages[3][0].effect);
  const InputStage io{d.arrays[0], d.arrays[1], d.ports == 3 ? d.arrays[2] : nullptr, stages[1][0].arrays[1],
                      stages[3][0].arrays[1], d.n};
  (io.rect ? input_stage<true> : input_stage<false>)(io, detector->attack.load(), detector->release.load(),
                                                      detector->envelope, low->coefficient.load(), low->state, *band,
                                                      high->coefficient.load(), high->state);
  return {d.n, KT_ISA_PLAIN};
}

}  // namespace

const KT_Pass KT_pass_input_stage = {
    KT_UNIT_INPUT_STAGE,
    4,
    {&typeid(KT_Effect_Ampdet), &typeid(KT_Effect_Lopass), &typeid(KT_Effect_Bapass), &typeid(KT_Effect_Hipass)},
    wired,
    match,
    {{{KT_ISA_PLAIN, run}}},
};
