// A bank of band-pass filters with gains, in one pass.
//
// The speaker simulation is a group of period two: filter k reads the
// shared input and writes the scratch buffer, gain k (a coefficient effect
// "mul") takes the scratch buffer into the sum, "set" for the first and
// "add" after. Run position by position, each filter's recurrence waits for
// the last and the sum is read and written once per gain. Here every filter
// of the bank steps in the same loop, so that their recurrences overlap,
// and the gains are summed in registers: the sum is written once per
// sample. The words come out exactly as the plain run leaves them: the
// gains' sum wraps, so its order is free, and the scratch buffer ends with
// the last filter's output. The group's private copies of the scratch
// buffer, which only the gains read, are not written.

#include "KT/KT/audio/passes/KT_Pass_filter_bank.h"

#include <cstddef>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/passes/KT_Pass_output_stage.h"
#include "KT/KT/audio/passes/KT_Passes.h"
#include "KT/KT/audio/kernels/KT_Simd.h"

namespace kt_bank {

namespace {

bool saturating(int32_t k) { return k >= kSaturating || k <= -kSaturating; }

}  // namespace

bool isBank(const KT_Lane* filters, const KT_Lane* gains, int32_t count) {
  const int32_t n = filters[0].n;
  const int32_t* in = filters[0].arrays[0];
  const int32_t* sum = gains[0].arrays[1];
  if (gains[0].mode != kGainSet && gains[0].mode != kGainAdd) return false;
  if (in == sum) return false;  // the sum would overwrite input still to be read
  for (int32_t r = 0; r < count; ++r) {
    const KT_Lane& f = filters[r];
    const KT_Lane& g = gains[r];
    if (f.ports != 2 || g.ports != 2 || f.n != n || g.n != n || f.mode != KT_MODE_SET) return false;
    if (r > 0 && g.mode != kGainAdd) return false;
    // Each filter's output goes to its own gain and nowhere the bank reads or sums.
    if (f.arrays[0] != in || g.arrays[1] != sum || g.arrays[0] != f.arrays[1] || f.arrays[1] == in || f.arrays[1] == sum) {
      return false;
    }
    // Only the last filter writes the buffer itself; the others' outputs,
    // which the pass does not store, are the group's private copies.
    if ((r == count - 1) != (f.arrays[1] == f.buffers[1]->mainHalf)) return false;
  }
  return true;
}

bool gather(const KT_Lane* filters, const KT_Lane* gains, int32_t count, Bank& b, Slot* slot, bool& saturateAll) {
  const auto* first = static_cast<const KT_Effect_Bapass*>(filters[0].effect);
  const int32_t vectors = (count + kSlots - 1) / kSlots;
  std::memset(b.vector, 0, sizeof(Bank::Vector) * static_cast<std::size_t>(vectors));
  // Slot 0 holds the last filter; the ones whose gains can saturate follow
  // it, the others fill the slots from the far end.
  int32_t front = 1, back = count - 1;
  for (int32_t r = 0; r < count; ++r) {
    const auto* e = static_cast<const KT_Effect_Bapass*>(filters[r].effect);
    const int32_t c1 = e->c1.load(), c2 = e->c2.load();
    // The coefficients held less 2^31 need c1, c2 >= 0 (every filter whose
    // words fit them); the shared input difference needs a shared history.
    if (c1 < 0 || c2 < 0 || e->x1 != first->x1 || e->x2 != first->x2) return false;
    const int32_t k = static_cast<const KT_Effect_Koef*>(gains[r].effect)->k.load();
    const int32_t p = r == count - 1 ? 0 : saturating(k) ? front++ : back--;
    Bank::Vector& u = b.vector[p / kSlots];
    const int32_t w = 2 * (p % kSlots);
    slot[r] = {&u, w};
    u.c1[w] = KT_add(c1, INT32_MIN);
    u.c2[w] = KT_add(c2, INT32_MIN);
    u.c3[w] = e->c3.load();
    u.k[w] = k;
    u.y1[w] = e->y1;
    u.y2[w] = e->y2;
  }
  saturateAll = front > kSlots;
  b.in = filters[0].arrays[0];
  b.sum = gains[0].arrays[1];
  b.last = filters[count - 1].arrays[1];
  b.n = filters[0].n;
  b.x1 = first->x1;
  b.x2 = first->x2;
  b.addFirst = gains[0].mode == kGainAdd;
  return true;
}

void store(const KT_Lane* filters, int32_t count, const Slot* slot, int32_t x1, int32_t x2) {
  for (int32_t r = 0; r < count; ++r) {
    auto* e = static_cast<KT_Effect_Bapass*>(filters[r].effect);
    const Slot& at = slot[r];
    e->x1 = x1;
    e->x2 = x2;
    e->y1 = at.vector->y1[at.word];
    e->y2 = at.vector->y2[at.word];
  }
}

}  // namespace kt_bank

#ifdef KT_AVX2

#define KT_SET_LEVEL 1
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/passes/KT_Pass_filter_bank_form.h"
#include "KT/KT/audio/kernels/KT_Set_end.h"

#ifdef KT_AVX512
#define KT_SET_LEVEL 2
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/passes/KT_Pass_filter_bank_form.h"
#include "KT/KT/audio/kernels/KT_Set_end.h"
#endif

namespace {

using namespace kt_bank;

uint32_t match(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count) {
  if (positions < 2 || count < 2 || count > kMaxVectors * kSlots || !independent[0]) return 0;
  return isBank(stages[0], stages[1], count) ? 1u : 0u;
}

template <const Run (&Runs)[kMaxVectors][2], KT_Isa Isa>
KT_Pass::Result run(KT_Lane* const* stages, int32_t count, uint32_t) {
  const KT_Lane* filters = stages[0];
  Bank b;
  Slot slot[kMaxVectors * kSlots];
  bool saturateAll = false;
  if (!gather(filters, stages[1], count, b, slot, saturateAll)) return {-1, Isa};
  const int32_t vectors = (count + kSlots - 1) / kSlots;
  Runs[vectors - 1][saturateAll ? 1 : 0](b);
  const int32_t n = b.n;
  store(filters, count, slot, b.in[n - 1], n >= 2 ? b.in[n - 2] : b.x1);
  return {int64_t{n} * count, Isa};
}

}  // namespace

const KT_Pass KT_pass_filter_bank = {
    KT_UNIT_FILTER_BANK,
    2,
    {&typeid(KT_Effect_Bapass), &typeid(KT_Effect_Koef)},
    nullptr,
    match,
    {{{KT_ISA_AVX2, run<kt_bank::avx2::runs, KT_ISA_AVX2>},
#ifdef KT_AVX512
      {KT_ISA_AVX512, run<kt_bank::avx512::runs, KT_ISA_AVX512>},
#endif
    }},
    // Taken along only where the bank itself rides (KT_Pass_band_chain.cpp).
    &KT_pass_output_stage,
    [](KT_Lane* const* stages, int32_t count, KT_Lane* const* riders, int32_t) {
      return KT_output_stage_follows(stages, count, riders);
    },
};

#else

const KT_Pass KT_pass_filter_bank = {
    KT_UNIT_FILTER_BANK, 2, {&typeid(KT_Effect_Bapass), &typeid(KT_Effect_Koef)}, nullptr, nullptr, {},
};

#endif
