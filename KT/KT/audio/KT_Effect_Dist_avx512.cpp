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

// The square forms need -F in 32 bits (and F >= 0 with the multiply-add)
// and a threshold in [0, 2^30), so that the lower bound never exceeds it (the
// plug-in's shapers); widths below 2^26 leave D^2 - 1 exact in a double, wider
// ones correct each quotient. Other lanes take the general form.
int formFor(const DistLane* set, int32_t count, bool multiplyAdd) {
  bool fits = true, narrow = true;
  for (int32_t i = 0; i < count; ++i) {
    const DistLane& l = set[i];
    fits = fits && l.F != INT32_MIN && (!multiplyAdd || l.F >= 0) && l.thresholdFits();
    narrow = narrow && l.squareExact();
  }
  return !fits ? kCorrected : narrow ? kSquare : kSquareCorrected;
}

}  // namespace

int32_t lanes4_avx512(KT_DistLane* lanes, const DistLane* set, int32_t count, int32_t n) {
  const int form = formFor(set, count, false);
  return form == kSquare            ? plain::shaperLanes<kSquare>(lanes, set, count, n)
         : form == kSquareCorrected ? plain::shaperLanes<kSquareCorrected>(lanes, set, count, n)
                                    : plain::shaperLanes<kCorrected>(lanes, set, count, n);
}

int32_t lanes4_avx512_ifma(KT_DistLane* lanes, const DistLane* set, int32_t count, int32_t n) {
  const int form = formFor(set, count, true);
  return form == kSquare            ? ifma::shaperLanes<kSquare>(lanes, set, count, n)
         : form == kSquareCorrected ? ifma::shaperLanes<kSquareCorrected>(lanes, set, count, n)
                                    : lanes4_avx512(lanes, set, count, n);
}

template <int Span>
int32_t band4_avx512(KT_Lane* const* stages, const DistLane* set, int32_t count, bool multiplyAdd, bool eighths) {
  if (multiplyAdd) {
    const int form = formFor(set, count, true);
    if (form == kSquare) return ifma::bandLanes<Span, kSquare>(stages, set, count, eighths);
    if (form == kSquareCorrected) return ifma::bandLanes<Span, kSquareCorrected>(stages, set, count, eighths);
  }
  const int form = formFor(set, count, false);
  return form == kSquare            ? plain::bandLanes<Span, kSquare>(stages, set, count, eighths)
         : form == kSquareCorrected ? plain::bandLanes<Span, kSquareCorrected>(stages, set, count, eighths)
                                    : plain::bandLanes<Span, kCorrected>(stages, set, count, eighths);
}
template int32_t band4_avx512<kChain>(KT_Lane* const*, const DistLane*, int32_t, bool, bool);
template int32_t band4_avx512<kUpsampled>(KT_Lane* const*, const DistLane*, int32_t, bool, bool);

}  // namespace kt_dist

#endif
