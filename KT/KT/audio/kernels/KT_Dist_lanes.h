// What the lane forms of the shaper share across the instruction sets and
// the units that hold them (KT_Dist_kernels.cpp, KT_Pass_band_chain.cpp):
// the settings of one lane, the upsamplers that the band chain pass runs in
// its lanes, and the words the pass starts from and leaves.
#pragma once

#include <cstdint>

#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/effects/KT_Effect_Dist.h"
#include "KT/KT/audio/effects/KT_Effect_Onepole.h"
#include "KT/KT/audio/effects/KT_Effect_Oversam.h"
#include "KT/KT/audio/kernels/KT_Kernels.h"
#include "KT/KT/audio/pipe/KT_Sample.h"
#include "KT/KT/audio/kernels/KT_Simd.h"

namespace kt_dist {

// One shaper's settings as the lane forms take them. The lanes work out
// the knee division in double precision: exact while the knee widths lie in
// [0, 2^22), since the products D * |excess| then stay below 2^53 (see
// KT_divide); wider knees correct each quotient by its remainder. A divisor
// D + |excess| that wraps ends the lanes' run, and the plain kernels take
// the rest of the block.
struct DistLane {
  int32_t A, negA, outer, top, bottom, F, flag;

  // Knee widths from 2^22 on make products D * |excess| that a double may
  // round; the lanes then correct each quotient by its remainder.
  static constexpr int32_t narrow = 1 << 22;

  // False for a negative knee width, which the lanes do not take.
  static bool make(const KT_DistLane& l, DistLane& lane) {
    const KT_DistParams& p = l.p;
    const int32_t t = KT_shl(p.B, 2), u = t >> p.sh;
    const int32_t bottom = l.flag ? KT_sub(t, u) >> 3 : KT_sub(t, u);
    if (u < 0 || bottom < 0) return false;
    // A width of 0 gives no knee term, nor does a width of 1: every
    // |excess| / (1 + |excess|) truncates to 0. With 1 the divisor is never
    // 0, so the lanes need not guard it.
    lane = {p.A, KT_neg(p.A), KT_sub(KT_neg(p.A), p.B), u > 0 ? u : 1, bottom > 0 ? bottom : 1, p.F, l.flag ? -1 : 0};
    return true;
  }
  bool wide() const { return top >= narrow || bottom >= narrow; }
  // Whether the square form takes the lane: D^2 - 1 exact in a double
  // (widths below 2^26) and a threshold in [0, 2^30), so that the lower
  // bound never exceeds it (the plug-in's shapers).
  bool squareFits() const { return squareExact() && thresholdFits(); }
  bool squareExact() const { return top < (1 << 26) && bottom < (1 << 26); }
  bool thresholdFits() const { return A >= 0 && A < (1 << 30); }
};

#ifdef KT_AVX2
// Rounding toward minus infinity, with every floating-point exception
// masked, for the lane forms whose floors come from the rounding; the
// caller's control word again afterwards. Only the thread's own control
// word changes: no system call.
class KT_FloorRounding {
 public:
  explicit KT_FloorRounding(bool on) : saved_(_mm_getcsr()), on_(on) {
    if (on_) {
      _mm_setcsr((saved_ & ~kRounding) | kDown | kMasks);
      __asm__ volatile("" ::: "memory");
    }
  }
  ~KT_FloorRounding() {
    if (on_) {
      __asm__ volatile("" ::: "memory");
      _mm_setcsr(saved_);
    }
  }
  KT_FloorRounding(const KT_FloorRounding&) = delete;
  KT_FloorRounding& operator=(const KT_FloorRounding&) = delete;

 private:
  static constexpr unsigned kRounding = 0x6000, kDown = 0x2000, kMasks = 0x1F80;
  unsigned saved_;
  bool on_;
};

// The upsamplers that feed four bands, in lanes: their states, and the
// outputs of one input sample as a start value and differences.
struct UpsampleVectors {
  __m128i p0, p1, p2, slope0, slope1, value, step, curve;

  KT_TARGET_AVX2 static __m128i word(const KT_Effect_Oversam* const* ups, int32_t count, int32_t KT_OversamState::*field) {
    alignas(16) int32_t w[4];
    for (int32_t i = 0; i < 4; ++i) w[i] = ups[i < count ? i : 0]->state.*field;
    return _mm_load_si128(reinterpret_cast<const __m128i*>(w));
  }
  KT_TARGET_AVX2 void load(const KT_Effect_Oversam* const* ups, int32_t count) {
    p0 = word(ups, count, &KT_OversamState::p0);
    p1 = word(ups, count, &KT_OversamState::p1);
    p2 = word(ups, count, &KT_OversamState::p2);
    slope0 = word(ups, count, &KT_OversamState::slope0);
    slope1 = word(ups, count, &KT_OversamState::slope1);
  }

  // Signed division by 2^k, truncating like the scalar kernel's.
  template <int K>
  KT_TARGET_AVX2 static __m128i divide(__m128i x) {
    return _mm_srai_epi32(_mm_add_epi32(x, _mm_srli_epi32(_mm_srai_epi32(x, 31), 32 - K)), K);
  }

  // Takes the next input sample of every lane, as KT_oversam_kernel does.
  KT_TARGET_AVX2 void advance(__m128i x) {
    slope0 = slope1;
    p0 = p1;
    p1 = p2;
    p2 = divide<3>(x);
    slope1 = divide<3>(divide<1>(_mm_sub_epi32(p2, p0)));
    const __m128i b = _mm_sub_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(slope0, 3), p0), p1), _mm_slli_epi32(slope1, 3));
    const __m128i c = _mm_sub_epi32(slope1, slope0);
    value = _mm_slli_epi32(p0, 3);
    step = _mm_add_epi32(b, c);
    curve = _mm_add_epi32(c, c);
  }
  // The next output of every lane: 8 p0 + a b + a^2 c by differences.
  KT_TARGET_AVX2 __m128i next() {
    const __m128i v = value;
    value = _mm_add_epi32(value, step);
    step = _mm_add_epi32(step, curve);
    return v;
  }

  // Lane i's state, and its outputs from phase `from` to the end of the
  // input sample last taken written to out.
  KT_TARGET_AVX2 KT_OversamState lane(int32_t i, int32_t from, int32_t* out) const {
    alignas(16) int32_t w[5][4];
    const __m128i all[5] = {p0, p1, p2, slope0, slope1};
    for (int k = 0; k < 5; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(w[k]), all[k]);
    const KT_OversamState s{w[0][i], w[1][i], w[2][i], w[3][i], w[4][i]};
    const uint32_t q0 = static_cast<uint32_t>(s.p0), q1 = static_cast<uint32_t>(s.p1);
    const uint32_t s0 = static_cast<uint32_t>(s.slope0), s1 = static_cast<uint32_t>(s.slope1);
    const uint32_t a0 = 8u * q0, b = 8u * s0 - q0 + q1 - 8u * s1, c = s1 - s0;
    for (uint32_t a = static_cast<uint32_t>(from); a < 8; ++a) out[a] = KT_wrap(a0 + a * b + a * a * c);
    return s;
  }
};

// The upsamplers' states after a band chain pass that stopped at 8x sample t
// (stages[0] the shapers, up the upsamplers, source their inputs): the
// samples the pass did not shape are the upsampled signal, which the
// band's own kernels take from there.
KT_TARGET_AVX2 inline void finishUpsamplers(const UpsampleVectors& u, KT_Lane* const* stages, const KT_Lane* up,
                                            const int32_t* const source[4], int32_t count, int32_t t) {
  const int32_t n = stages[0][0].n;
  for (int32_t i = 0; i < count; ++i) {
    auto* o = static_cast<KT_Effect_Oversam*>(up[i].effect);
    if (t == n) {
      o->state = u.lane(i, 8, nullptr);
      continue;
    }
    const int32_t group = t >> 3, next = (group + 1) * 8;
    int32_t* r = stages[0][i].arrays[0];
    o->state = u.lane(i, t & 7, r + group * 8);
    KT_oversam_kernel(source[i] + group + 1, r + next, n - next, o->state);
  }
}
#endif

// The words a band chain pass starts from, word k of lane i in w[k][i] (lanes
// beyond count 0): the shaper's bias, the gain, the low-pass coefficient and
// half of it, the low-pass state, the band cut's c1, c2, c3, x1, x2, y1, y2.
// stages[0..3] are the shapers, gains, low-passes and band cuts.
struct BandWords {
  static constexpr int kCount = 12;
  alignas(16) int32_t w[kCount][4] = {};

  BandWords(KT_Lane* const* stages, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const auto* dist = static_cast<const KT_Effect_Dist*>(stages[0][i].effect);
      const auto* gain = static_cast<const KT_Effect_Koef*>(stages[1][i].effect);
      const auto* lp = static_cast<const KT_Effect_Lopass*>(stages[2][i].effect);
      const auto* bp = static_cast<const KT_Effect_Bapass*>(stages[3][i].effect);
      const uint32_t c = lp->coefficient.load();
      const int32_t f[kCount] = {dist->bias, gain->k.load(), static_cast<int32_t>(c), static_cast<int32_t>(c >> 1),
                                 lp->state,  bp->c1.load(),  bp->c2.load(),           bp->c3.load(),
                                 bp->x1,     bp->x2,         bp->y1,                  bp->y2};
      for (int k = 0; k < kCount; ++k) w[k][i] = f[k];
    }
  }
};

// Writes a band chain pass's end state back from out[k][i]: the bias, the
// low-pass state, the band cut's x1, x2, y1, y2 of lane i.
inline void storeBand(KT_Lane* const* stages, int32_t count, const int32_t (&out)[6][4]) {
  for (int32_t i = 0; i < count; ++i) {
    static_cast<KT_Effect_Dist*>(stages[0][i].effect)->bias = out[0][i];
    static_cast<KT_Effect_Lopass*>(stages[2][i].effect)->state = out[1][i];
    auto* bp = static_cast<KT_Effect_Bapass*>(stages[3][i].effect);
    bp->x1 = out[2][i];
    bp->x2 = out[3][i];
    bp->y1 = out[4][i];
    bp->y2 = out[5][i];
  }
}

// The words of the bands pass's 1x stages, word k of lane i in w[k][i]: the
// band filter's c1, c2, c3, x1, x2, y1, y2, the tone filter's the same, and
// the mix's gain word. stages[0], [7] and [8] of the pass are the band
// filters, tone filters and mixes.
struct BandEdges {
  static constexpr int kCount = 15;
  alignas(16) int32_t w[kCount][4] = {};

  BandEdges(KT_Lane* const* stages, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const auto* in = static_cast<const KT_Effect_Bapass*>(stages[0][i].effect);
      const auto* tone = static_cast<const KT_Effect_Bapass*>(stages[7][i].effect);
      const auto* mix = static_cast<const KT_Effect_Koef*>(stages[8][i].effect);
      const int32_t f[kCount] = {in->c1.load(),   in->c2.load(),   in->c3.load(),   in->x1,   in->x2,
                                 in->y1,          in->y2,          tone->c1.load(), tone->c2.load(),
                                 tone->c3.load(), tone->x1,        tone->x2,        tone->y1, tone->y2,
                                 mix->k.load()};
      for (int k = 0; k < kCount; ++k) w[k][i] = f[k];
    }
  }
};

// Writes the bands pass's 1x filters' end states back from out[k][i]: the
// band filter's x1, x2, y1, y2, then the tone filter's, of lane i.
inline void storeEdges(KT_Lane* const* stages, int32_t count, const int32_t (&out)[8][4]) {
  for (int32_t i = 0; i < count; ++i) {
    auto* in = static_cast<KT_Effect_Bapass*>(stages[0][i].effect);
    auto* tone = static_cast<KT_Effect_Bapass*>(stages[7][i].effect);
    in->x1 = out[0][i];
    in->x2 = out[1][i];
    in->y1 = out[2][i];
    in->y2 = out[3][i];
    tone->x1 = out[4][i];
    tone->x2 = out[5][i];
    tone->y1 = out[6][i];
    tone->y2 = out[7][i];
  }
}

// The lanes' forms of the knee quotient: by the square of the width (widths
// below 2^26), the product D * excess divided (widths below 2^22), that with
// each quotient corrected by its remainder (any width), and the square form
// corrected by its remainder (any width). Each set's Shaper has some of them.
enum : int { kSquare, kProduct, kCorrected, kSquareCorrected };


}  // namespace kt_dist
