// The shaper's lanes and the fused band pass with AVX-512, in two forms:
// with and without the 52-bit multiply-add, which shortens the bias
// recurrence by the product's shift and addition.
#include "KT/KT/audio/KT_Dist_lanes.h"

#ifdef KT_AVX512

#include <utility>

#include "KT/KT/audio/KT_Effect_Arith.h"
#include "KT/KT/audio/KT_Effect_Bapass.h"
#include "KT/KT/audio/KT_Effect_Onepole.h"

namespace kt_dist {
namespace {

#define KT_FORM plain
#define KT_FORM_TARGET KT_TARGET_AVX512
#define KT_FORM_IFMA 0
#include "KT/KT/audio/KT_Effect_Dist_avx512_form.h"
#undef KT_FORM
#undef KT_FORM_TARGET
#undef KT_FORM_IFMA

#define KT_FORM ifma
#define KT_FORM_TARGET KT_TARGET_AVX512_IFMA
#define KT_FORM_IFMA 1
#include "KT/KT/audio/KT_Effect_Dist_avx512_form.h"
#undef KT_FORM
#undef KT_FORM_TARGET
#undef KT_FORM_IFMA

// The narrow form needs D^2 below 2^53 (widths below 2^26), -F in 32 bits
// and a threshold in [0, 2^30) (the plug-in's shapers); the wide form takes
// every lane.
bool anyWide(const DistLane* set, int32_t count) {
  constexpr int32_t square = 1 << 26;
  bool wide = false;
  for (int32_t i = 0; i < count; ++i) {
    const DistLane& l = set[i];
    wide = wide || l.top >= square || l.bottom >= square || l.F == INT32_MIN || l.A < 0 || l.A >= (1 << 30);
  }
  return wide;
}

// The multiply-add form takes narrow lanes whose F is not negative.
bool fitsMultiplyAdd(const DistLane* set, int32_t count) {
  bool fits = true;
  for (int32_t i = 0; i < count; ++i) fits = fits && set[i].F >= 0;
  return fits;
}

}  // namespace

int32_t lanes4_avx512(KT_DistLane* lanes, const DistLane* set, int32_t count, int32_t n) {
  return anyWide(set, count) ? plain::shaperLanes<true>(lanes, set, count, n) : plain::shaperLanes<false>(lanes, set, count, n);
}

int32_t lanes4_avx512_ifma(KT_DistLane* lanes, const DistLane* set, int32_t count, int32_t n) {
  if (anyWide(set, count) || !fitsMultiplyAdd(set, count)) return lanes4_avx512(lanes, set, count, n);
  return ifma::shaperLanes<false>(lanes, set, count, n);
}

template <int Span>
int32_t band4_avx512(KT_Lane* const* stages, const DistLane* set, int32_t count, bool multiplyAdd, bool eighths) {
  if (anyWide(set, count)) return plain::bandLanes<Span, true>(stages, set, count, eighths);
  if (multiplyAdd && fitsMultiplyAdd(set, count)) return ifma::bandLanes<Span, false>(stages, set, count, eighths);
  return plain::bandLanes<Span, false>(stages, set, count, eighths);
}
template int32_t band4_avx512<kChain>(KT_Lane* const*, const DistLane*, int32_t, bool, bool);
template int32_t band4_avx512<kUpsampled>(KT_Lane* const*, const DistLane*, int32_t, bool, bool);

}  // namespace kt_dist

#endif
