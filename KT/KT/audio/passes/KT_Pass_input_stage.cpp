// The input stage in one pass (KT_Pass_input_stage.h), and with the clear
// of the bands' sum after it, a pass that the bands pass can take along.
#include "KT/KT/audio/passes/KT_Pass_input_stage.h"

#include <typeinfo>

#include "KT/KT/audio/passes/KT_Passes.h"

namespace {

// The whole block with the rectified signal, each sample through all four
// recurrences in chain order: what the plain path does block by block,
// since each effect reads only the sample it writes at.
void rectified(KT_InputFrames& frames, int32_t* rect) {
  // A local copy: the stores below could otherwise alias its words and
  // force reloads.
  KT_InputFrames f = frames;
  for (int32_t k = 0; k < f.n; ++k) {
    rect[k] = KT_abs(f.x[k]);
    f.step(k);
  }
  f.next = f.n;
  frames = f;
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
  const KT_Lane& d = stages[0][0];
  KT_InputFrames frames(stages);
  if (d.ports == 3) {
    rectified(frames, d.arrays[2]);
  } else {
    frames.finish();
  }
  frames.store(stages);
  return {d.n, KT_ISA_PLAIN};
}

// The input stage followed by the clear of a buffer that none of it touches
// (the plug-in's: the sum the bands add into), which the bands pass can
// then take along with the input stage.
bool wiredClear(const KT_Lane* lanes) {
  if (!wired(lanes)) return false;
  const KT_Buffer* cleared = lanes[4].buffers[0];
  for (int32_t p = 0; p < 4; ++p) {
    for (int32_t q = 0; q < lanes[p].ports; ++q) {
      if (lanes[p].buffers[q] == cleared) return false;
    }
  }
  return true;
}

uint32_t matchClear(KT_Lane* const* stages, const uint8_t*, int32_t positions, int32_t count) {
  if (count != 1 || positions < 5 || !fusable(stages)) return 0;
  const KT_Lane& z = stages[4][0];
  if (z.n != stages[0][0].n) return 0;
  for (int32_t p = 0; p < 4; ++p) {
    if (touches(stages[p][0], z.arrays[0])) return 0;
  }
  return 1;
}

KT_Pass::Result runClear(KT_Lane* const* stages, int32_t count, uint32_t flags) {
  const KT_Pass::Result ran = run(stages, count, flags);
  stages[4][0].effect->processLane(stages[4][0]);
  return ran;
}

// Whether the bands that follow can take the input stage along, frame by
// frame: every band reads the high-pass's output, in place on the input,
// of the same frames; the envelope (no rectified signal) is nothing the
// bands touch, and the low-pass output nothing they read or write at 8x.
// The bands' own wiring their pass has checked.
bool carriesBands(KT_Lane* const* stages, int32_t, KT_Lane* const* bands, int32_t count) {
  const KT_Lane& d = stages[0][0];
  const int32_t *x = d.arrays[0], *envelope = d.arrays[1], *t = stages[1][0].arrays[1];
  if (d.ports != 2 || stages[3][0].arrays[1] != x || bands[0][0].n != d.n || t == bands[8][0].arrays[1]) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (bands[0][i].arrays[0] != x || t == bands[1][i].arrays[1] || t == bands[5][i].arrays[1]) return false;
    for (int32_t p = 0; p < KT_pass_bands.length; ++p) {
      if (touches(bands[p][i], envelope)) return false;
    }
  }
  return true;
}

}  // namespace

const KT_Pass KT_pass_input_clear = {
    KT_UNIT_INPUT_STAGE,
    5,
    {&typeid(KT_Effect_Ampdet), &typeid(KT_Effect_Lopass), &typeid(KT_Effect_Bapass), &typeid(KT_Effect_Hipass),
     &typeid(KT_Effect_Zero)},
    wiredClear,
    matchClear,
    {{{KT_ISA_PLAIN, runClear}}},
    &KT_pass_bands,
    carriesBands,
#ifdef KT_AVX512
    {{{KT_ISA_AVX512, KT_input_ride_avx512}, {KT_ISA_AVX512_IFMA, KT_input_ride_avx512_ifma}}},
#else
    {},
#endif
};

const KT_Pass KT_pass_input_stage = {
    KT_UNIT_INPUT_STAGE,
    4,
    {&typeid(KT_Effect_Ampdet), &typeid(KT_Effect_Lopass), &typeid(KT_Effect_Bapass), &typeid(KT_Effect_Hipass)},
    wired,
    match,
    {{{KT_ISA_PLAIN, run}}},
};
