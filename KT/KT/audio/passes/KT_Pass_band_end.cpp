// The bands' last three steps in one pass.
//
// Each band ends with a copy that decimates its upsampled signal into the
// scratch buffer t, a band-pass "set" in place on t, and a gain (a
// coefficient effect "mul", "add") from t into the sum. Run position by
// position, each filter's recurrence waits for the last and t and the sum go
// through memory three times. Here the bands' filters step together, one per
// 64-bit slot, on every is-th sample of each band's input, and the saturated
// gain products are summed in registers: the sum is read and written once
// per sample. The words come out as the plain run leaves them: the gains'
// sum wraps, so its order is free; t ends with the last band's filter
// output, and the group's private copies of t, which nothing reads after
// these steps until the next block writes them, are not written.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/passes/KT_Passes.h"
#include "KT/KT/audio/kernels/KT_Simd.h"

#ifdef KT_AVX2

namespace {

constexpr int32_t kSlots = 4;  // bands per vector
// Samples whose inputs are copied into rows ahead of the filters.
constexpr int32_t kSpan = 256;

constexpr int32_t kMixAdd = KT_OPER_MUL * KT_MODES + KT_MODE_ADD;

// The pass for one block. Slot s (word 2 * s of the vectors) holds one band;
// slot 0 holds the last, whose filter output t keeps. Unused slots have
// every word 0, so they add 0 to the sum.
struct Pass {
  alignas(32) int32_t c1[8];  // less 2^31 in the short form
  alignas(32) int32_t c2[8];  // likewise
  alignas(32) int32_t c3[8];
  alignas(32) int32_t k[8];  // gain words
  alignas(32) int32_t y1[8];
  alignas(32) int32_t y2[8];
  const int32_t* in[kSlots];
  int32_t stride[kSlots];
  alignas(16) int32_t x1[kSlots];
  alignas(16) int32_t x2[kSlots];
  int32_t* last;
  int32_t* sum;
  int32_t n;
  int32_t count;  // bands
};

using Run = void (*)(Pass&);

#define KT_SET_LEVEL 1
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/passes/KT_Pass_band_end_form.h"
#include "KT/KT/audio/kernels/KT_Set_end.h"

#ifdef KT_AVX512
#define KT_SET_LEVEL 2
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/passes/KT_Pass_band_end_form.h"
#include "KT/KT/audio/kernels/KT_Set_end.h"
#endif

// Whether the stages are copies, filters in place and gains into one sum
// that the pass runs exactly as the plain path would, as far as the lanes'
// description tells: it holds while the group's lanes stay as described.
bool isDecimatedTone(const KT_Lane* copies, const KT_Lane* filters, const KT_Lane* gains, int32_t count) {
  // A copy may write more than the block (its input sized for the largest
  // block): t keeps the rest of what it copied.
  const int32_t copied = copies[0].n;
  const int32_t n = filters[0].n;
  if (n <= 0 || copied < n) return false;
  const int32_t* sum = gains[0].arrays[1];
  for (int32_t r = 0; r < count; ++r) {
    const KT_Lane& c = copies[r];
    const KT_Lane& f = filters[r];
    const KT_Lane& g = gains[r];
    if (c.ports != 2 || f.ports != 2 || g.ports != 2 || c.n != copied || f.n != n || g.n != n) return false;
    if (c.mode != KT_MODE_SET || c.settings[0] < 1 || c.settings[1] != 1 || f.mode != KT_MODE_SET || g.mode != kMixAdd) {
      return false;
    }
    const int32_t* t = c.arrays[1];
    // The filter runs in place on the copy's output, the gain takes that
    // into the sum, and the sum is none of the arrays the pass reads.
    if (f.arrays[0] != t || f.arrays[1] != t || g.arrays[0] != t || g.arrays[1] != sum) return false;
    for (int32_t q = 0; q < count; ++q) {
      if (copies[q].arrays[0] == sum || copies[q].arrays[1] == sum) return false;
    }
    // Only the last band writes t itself; the others' outputs, which the
    // pass does not store, are the group's private copies.
    if ((r == count - 1) != (t == c.buffers[1]->mainHalf)) return false;
  }
  return true;
}

// The pass's words for this block.
void gather(const KT_Lane* copies, const KT_Lane* filters, const KT_Lane* gains, int32_t count, Pass& p, bool& shortForm) {
  p = {};
  shortForm = true;
  for (int32_t r = 0; r < count; ++r) {
    const auto* e = static_cast<const KT_Effect_Bapass*>(filters[r].effect);
    shortForm = shortForm && e->c1.load() >= 0 && e->c2.load() >= 0;
  }
  for (int32_t s = 0; s < kSlots; ++s) {
    // Slot 0 holds the last band.
    const int32_t r = s < count ? count - 1 - s : count - 1;
    p.in[s] = copies[r].arrays[0];
    p.stride[s] = copies[r].settings[0];
    if (s >= count) continue;
    const auto* e = static_cast<const KT_Effect_Bapass*>(filters[r].effect);
    const int32_t w = 2 * s;
    p.c1[w] = shortForm ? KT_add(e->c1.load(), INT32_MIN) : e->c1.load();
    p.c2[w] = shortForm ? KT_add(e->c2.load(), INT32_MIN) : e->c2.load();
    p.c3[w] = e->c3.load();
    p.k[w] = static_cast<const KT_Effect_Koef*>(gains[r].effect)->k.load();
    p.y1[w] = e->y1;
    p.y2[w] = e->y2;
    p.x1[s] = e->x1;
    p.x2[s] = e->x2;
  }
  p.last = copies[count - 1].arrays[1];
  p.sum = gains[0].arrays[1];
  p.n = filters[0].n;
  p.count = count;
}

uint32_t match(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count) {
  if (positions < 3 || count < 2 || count > kSlots || !independent[0] || !independent[1]) return 0;
  return isDecimatedTone(stages[0], stages[1], stages[2], count) ? 1u : 0u;
}

template <const Run (&Runs)[2], KT_Isa Isa>
KT_Pass::Result run(KT_Lane* const* stages, int32_t count, uint32_t) {
  Pass p;
  bool shortForm = true;
  gather(stages[0], stages[1], stages[2], count, p, shortForm);
  Runs[shortForm ? 1 : 0](p);
  // What the last copy writes beyond the block stays in t as it does.
  const KT_Lane& lastCopy = stages[0][count - 1];
  const std::ptrdiff_t stride = lastCopy.settings[0];
  for (int32_t j = p.n; j < lastCopy.n; ++j) p.last[j] = lastCopy.arrays[0][j * stride];
  for (int32_t s = 0; s < count; ++s) {
    auto* e = static_cast<KT_Effect_Bapass*>(stages[1][count - 1 - s].effect);
    e->x1 = p.x1[s];
    e->x2 = p.x2[s];
    e->y1 = p.y1[2 * s];
    e->y2 = p.y2[2 * s];
  }
  return {int64_t{lastCopy.n} * count, Isa};
}

}  // namespace

const KT_Pass KT_pass_band_end = {
    KT_UNIT_BAND_END,
    3,
    {&typeid(KT_Effect_Copy), &typeid(KT_Effect_Bapass), &typeid(KT_Effect_Koef)},
    nullptr,
    match,
    {{{KT_ISA_AVX2, run<avx2::runs, KT_ISA_AVX2>},
#ifdef KT_AVX512
      {KT_ISA_AVX512, run<avx512::runs, KT_ISA_AVX512>},
#endif
    }},
};

#else

const KT_Pass KT_pass_band_end = {
    KT_UNIT_BAND_END, 3, {&typeid(KT_Effect_Copy), &typeid(KT_Effect_Bapass), &typeid(KT_Effect_Koef)}, nullptr, nullptr, {},
};

#endif
