#include "KT/KT/audio/KT_Decimated_tone.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "KT/KT/audio/KT_Effect_Arith.h"
#include "KT/KT/audio/KT_Effect_Bapass.h"
#include "KT/KT/audio/KT_Simd.h"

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

#define KT_TONE_INLINE inline __attribute__((always_inline))
#define KT_TONE_FORM tone_avx2
#define KT_TONE_TARGET KT_TARGET_AVX2
#define KT_TONE_WIDE 0
#include "KT/KT/audio/KT_Decimated_tone_form.h"
#undef KT_TONE_FORM
#undef KT_TONE_TARGET
#undef KT_TONE_WIDE

#ifdef KT_AVX512
#define KT_TONE_FORM tone_avx512
#define KT_TONE_TARGET KT_TARGET_AVX512
#define KT_TONE_WIDE 1
#include "KT/KT/audio/KT_Decimated_tone_form.h"
#undef KT_TONE_FORM
#undef KT_TONE_TARGET
#undef KT_TONE_WIDE
#endif
#undef KT_TONE_INLINE

// Whether the stages are copies, filters in place and gains into one sum
// that the pass runs exactly as the plain path would, as far as the lanes'
// description tells: it holds while the group's lanes stay as described.
bool isDecimatedTone(const KT_Lane* copies, const KT_Lane* filters, const KT_Lane* gains, int32_t count) {
  // Members of a group position share one class.
  if (typeid(*copies[0].effect) != typeid(KT_Effect_Copy) || typeid(*filters[0].effect) != typeid(KT_Effect_Bapass) ||
      typeid(*gains[0].effect) != typeid(KT_Effect_Koef)) {
    return false;
  }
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

// Held in the memo word of the copies' lane 0: whether isDecimatedTone was
// asked since the lanes were last described, and its answer.
constexpr uint32_t kChecked = 1u << 0, kIsDecimatedTone = 1u << 1;

}  // namespace

int32_t KT_decimated_tone_stages(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count) {
  if (positions < 3 || count < 2 || count > kSlots || !independent[0] || !independent[1]) return 0;
  const int32_t level = KT_simd_level();
  if (level < KT_SIMD_AVX2) return 0;
  uint32_t& memo = stages[0][0].memo;
  if (!(memo & kChecked)) memo |= kChecked | (isDecimatedTone(stages[0], stages[1], stages[2], count) ? kIsDecimatedTone : 0u);
  if (!(memo & kIsDecimatedTone)) return 0;
  Pass p;
  bool shortForm = true;
  gather(stages[0], stages[1], stages[2], count, p, shortForm);
#ifdef KT_AVX512
  const Run run = (level >= KT_SIMD_AVX512 ? tone_avx512::runs : tone_avx2::runs)[shortForm ? 1 : 0];
#else
  const Run run = tone_avx2::runs[shortForm ? 1 : 0];
#endif
  run(p);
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
  return 3;
}

#else

int32_t KT_decimated_tone_stages(KT_Lane* const*, const uint8_t*, int32_t, int32_t) { return 0; }

#endif
