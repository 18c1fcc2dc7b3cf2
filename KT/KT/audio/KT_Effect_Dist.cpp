#include "KT/KT/audio/KT_Effect_Dist.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KT_DIST_SSE2 1
#endif
#include <algorithm>

#include "KT/KT/audio/KT_Effect_Arith.h"
#include "KT/KT/audio/KT_Effect_Onepole.h"
#include "KT/KT/audio/KT_Effect_Oversam.h"
#include "KT/KT/audio/KT_Dist_lanes.h"
#include "KT/KT/audio/KT_Kernels.h"
#include "KT/KT/audio/KT_Simd.h"

namespace {

using kt_dist::DistLane;
#ifdef KT_AVX2
using kt_dist::UpsampleVectors;
#endif

// KT_dist_step split by region, with the settings that do not depend on
// the signal worked out once per block. Well-predicted branches pick the
// region, so the clamp and the choice of knee width drop out of the
// sample-to-sample dependency, which is then the knee division and the
// bias product. Any case outside the ranges in which the split form is
// exact (a wrapped or non-positive divisor, a numerator of 2^53 or more,
// odd thresholds) takes KT_dist_step itself.
template <bool Flag>
class Shaper {
 public:
  explicit Shaper(const KT_DistParams& p) : p_(p) {
    const int32_t t = KT_shl(p.B, 2), u = t >> p.sh;
    widthTop_ = u;
    widthBottom_ = Flag ? KT_sub(t, u) >> 3 : KT_sub(t, u);
    outer_ = KT_sub(KT_neg(p.A), p.B);
    // Above A the clamp gives max(lower, A); lower exceeds A only through
    // its outer bound, so this is a constant of the block.
    const int32_t lowest = Flag ? outer_ : KT_neg(p.A);
    top_ = lowest > p.A ? lowest : p.A;
  }

  // The lower bound of the hard region for the current bias.
  int32_t lower(int32_t bias) const { return Flag ? max(outer_, min(bias, p_.A)) : KT_neg(p_.A); }
  int32_t threshold() const { return p_.A; }

  int32_t operator()(int32_t x, int32_t& bias) const {
    const int32_t e = KT_sub(x >> 1, bias) >> 1;
    if (e > p_.A) {
      const int32_t excess = KT_sub(e, top_);
      if (excess > 0) [[likely]] {
        if (const int32_t q = knee(widthTop_, excess, excess); q != kSlow) [[likely]] {
          return finish(top_, excess, q, bias);
        }
      }
      return KT_dist_step<Flag>(x, bias, p_);
    }
    const int32_t low = lower(bias);
    if (low <= e) return KT_shl(e, 2);  // the hard region: no knee, no bias change
    const int32_t excess = KT_sub(e, low);
    if (excess < 0) [[likely]] {
      if (const int32_t q = knee(widthBottom_, excess, -static_cast<int64_t>(excess)); q != kSlow) [[likely]] {
        return finish(low, excess, q, bias);
      }
    }
    return KT_dist_step<Flag>(x, bias, p_);
  }

 private:
  // Asks for KT_dist_step. A quotient that happens to wrap to this word
  // takes it too, which gives the same result.
  static constexpr int32_t kSlow = INT32_MIN;
  static int32_t min(int32_t a, int32_t b) { return a < b ? a : b; }
  static int32_t max(int32_t a, int32_t b) { return a > b ? a : b; }

  // The low word of trunc(width * excess / (width + |excess|)) while the
  // divisor is positive without wrapping and the numerator is below 2^53
  // (see KT_divide), else kSlow. A negative width can make the quotient
  // exceed 32 bits; it is below 2^53 and wraps like the plain step's.
  static int32_t knee(int32_t width, int32_t excess, int64_t magnitude) {
    const int64_t den = width + magnitude;
    const int64_t num = static_cast<int64_t>(width) * excess;
    constexpr int64_t exact = int64_t{1} << 53;
    if (den <= 0 || den > INT32_MAX || num <= -exact || num >= exact) return kSlow;
    const auto q = static_cast<int64_t>(static_cast<double>(num) / static_cast<double>(den));
    return KT_wrap(static_cast<uint32_t>(static_cast<uint64_t>(q)));
  }

  // y = c + q; the bias moves by the high product of e - y = excess - q.
  int32_t finish(int32_t c, int32_t excess, int32_t q, int32_t& bias) const {
    bias = KT_add(bias, KT_high(KT_sub(excess, q), p_.F));
    return KT_shl(KT_add(c, q), 2);
  }

  KT_DistParams p_;
  int32_t widthTop_, widthBottom_, outer_, top_;
};

template <bool Flag>
void kernel(const int32_t* in, int32_t* out, int32_t n, const KT_DistParams p, int32_t& state) {
  const Shaper<Flag> shape(p);
  int32_t bias = state;
  int32_t k = 0;
#ifdef KT_DIST_SSE2
  // Four samples at once while all of them lie in the hard region, where
  // the output is 4e and the bias, and with it the bounds, stay as they are.
  // Each group is read before it is written, so this holds in place too.
  const __m128i upper = _mm_set1_epi32(shape.threshold());
  for (; k + 4 <= n; k += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    const __m128i e = _mm_srai_epi32(_mm_sub_epi32(_mm_srai_epi32(x, 1), _mm_set1_epi32(bias)), 1);
    const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(e, upper), _mm_cmpgt_epi32(_mm_set1_epi32(shape.lower(bias)), e));
    if (_mm_movemask_epi8(outside) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_slli_epi32(e, 2));
    } else {
      for (int32_t j = k; j < k + 4; ++j) out[j] = shape(in[j], bias);
    }
  }
#endif
  for (; k < n; ++k) out[k] = shape(in[k], bias);
  state = bias;
}

#ifdef KT_DIST_SSE2
// The clipping kernel: four samples at a time, for knee widths in
// (0, 2^22). With such widths every product D * |excess| is below 2^53, so
// a double division gives the exact knee quotient whenever the divisor
// D + |excess| is positive without wrapping (see KT_divide).
//
// The bias makes the samples depend on each other, and the division would
// sit on that dependency. Instead the quotients of a group are guessed two
// groups ahead, from a bias carried forward by estimated steps; the exact
// chain then uses the guesses (a subtraction instead of a division), and
// the quotients of the excesses it actually met are computed afterwards,
// off the chain. Where a guess differs, the group is redone from that
// sample with KT_dist_step, from the bias saved before it. Other widths
// take the region-split kernel above, which is faster where the signal
// stays mostly in the hard region.
template <bool Flag>
class Clipper {
 public:
  static bool suits(const KT_DistParams& p, int32_t n) {
    const int32_t t = KT_shl(p.B, 2), u = t >> p.sh;
    const int32_t top = u, bottom = Flag ? KT_sub(t, u) >> 3 : KT_sub(t, u);
    constexpr int32_t limit = 1 << 22;
    return n >= 8 && top > 0 && top < limit && bottom > 0 && bottom < limit;
  }

  explicit Clipper(const KT_DistParams& p) : p_(p) {
    const int32_t t = KT_shl(p.B, 2), u = t >> p.sh;
    top_ = u;
    bottom_ = Flag ? KT_sub(t, u) >> 3 : KT_sub(t, u);
    outer_ = KT_sub(KT_neg(p.A), p.B);
  }

  void run(const int32_t* in, int32_t* out, int32_t n, int32_t& state) const {
    // A local copy: stores to out cannot alias it, so the settings stay in
    // registers.
    const Clipper self = *this;
    if (p_.F == 0) {
      self.independent(in, out, n, state);
    } else {
      self.chained(in, out, n, state);
    }
  }

 private:
  struct Clamp {
    __m128i c, excess;
  };
  struct Quotient {
    __m128i q;
    int exact;  // bit j set when lane j's quotient is exact
  };

  static __m128i load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  // a where the mask is set, else b.
  static __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  }
  static int32_t min(int32_t a, int32_t b) { return a < b ? a : b; }
  static int32_t max(int32_t a, int32_t b) { return a > b ? a : b; }
  int32_t lower(int32_t bias) const { return Flag ? max(outer_, min(bias, p_.A)) : KT_neg(p_.A); }

  static __m128i working(__m128i x, int32_t bias) {
    return _mm_srai_epi32(_mm_sub_epi32(_mm_srai_epi32(x, 1), _mm_set1_epi32(bias)), 1);
  }

  // Steps 1 to 3 of KT_dist_step for four samples, each at its own bias.
  Clamp clamp(__m128i x, __m128i bias) const {
    const __m128i e = _mm_srai_epi32(_mm_sub_epi32(_mm_srai_epi32(x, 1), bias), 1);
    const __m128i a = _mm_set1_epi32(p_.A);
    __m128i low = _mm_set1_epi32(KT_neg(p_.A));
    if constexpr (Flag) {
      const __m128i inner = select(_mm_cmpgt_epi32(bias, a), a, bias);
      const __m128i outer = _mm_set1_epi32(outer_);
      low = select(_mm_cmpgt_epi32(outer, inner), outer, inner);
    }
    const __m128i upper = select(_mm_cmpgt_epi32(e, a), a, e);
    const __m128i c = select(_mm_cmpgt_epi32(low, upper), low, upper);
    return {c, _mm_sub_epi32(e, c)};
  }

  // bias, bias + step, bias + 2 step, bias + 3 step.
  static __m128i ramp(int32_t bias, int32_t step) {
    const __m128i s = _mm_set1_epi32(step);
    const __m128i one = _mm_and_si128(s, _mm_setr_epi32(0, -1, -1, -1));
    const __m128i two = _mm_and_si128(s, _mm_setr_epi32(0, 0, -1, -1));
    const __m128i three = _mm_and_si128(s, _mm_setr_epi32(0, 0, 0, -1));
    return _mm_add_epi32(_mm_set1_epi32(bias), _mm_add_epi32(_mm_add_epi32(one, two), three));
  }

  // trunc(D * excess / (D + |excess|)) with D chosen by the sign of the
  // excess; exact in the lanes whose divisor is positive as a 32-bit word.
  Quotient quotient(__m128i excess) const {
    const __m128i sign = _mm_srai_epi32(excess, 31);
    const __m128i positive = _mm_cmpgt_epi32(excess, _mm_setzero_si128());
    const __m128i d = select(positive, _mm_set1_epi32(top_), _mm_set1_epi32(bottom_));
    const __m128i m = _mm_sub_epi32(_mm_xor_si128(excess, sign), sign);  // |excess|; -2^31 stays
    const int exact = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(_mm_add_epi32(d, m), _mm_setzero_si128())));
    const __m128d d0 = _mm_cvtepi32_pd(d), m0 = _mm_cvtepi32_pd(m);
    const __m128d d1 = _mm_cvtepi32_pd(_mm_shuffle_epi32(d, 0xEE)), m1 = _mm_cvtepi32_pd(_mm_shuffle_epi32(m, 0xEE));
    const __m128i q0 = _mm_cvttpd_epi32(_mm_div_pd(_mm_mul_pd(d0, m0), _mm_add_pd(d0, m0)));
    const __m128i q1 = _mm_cvttpd_epi32(_mm_div_pd(_mm_mul_pd(d1, m1), _mm_add_pd(d1, m1)));
    const __m128i magnitude = _mm_unpacklo_epi64(q0, q1);
    return {_mm_sub_epi32(_mm_xor_si128(magnitude, sign), sign), exact};
  }

  // Without feedback the bias is a constant of the block.
  void independent(const int32_t* in, int32_t* out, int32_t n, int32_t& state) const {
    const int32_t bias = state;
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
      const __m128i x = load(in + k);
      const Clamp cl = clamp(x, _mm_set1_epi32(bias));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(cl.excess, _mm_setzero_si128())) == 0xFFFF) {
        store(out + k, _mm_slli_epi32(cl.c, 2));  // the hard region: no knee
        continue;
      }
      const Quotient q = quotient(cl.excess);
      if (q.exact == 15) [[likely]] {
        store(out + k, _mm_slli_epi32(_mm_add_epi32(cl.c, q.q), 2));
      } else {
        alignas(16) int32_t xs[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
        for (int j = 0; j < 4; ++j) {
          int32_t b = bias;  // unchanged by the step, F being 0
          out[k + j] = KT_dist_step<Flag>(xs[j], b, p_);
        }
      }
    }
    for (; k < n; ++k) {
      int32_t b = bias;
      out[k] = KT_dist_step<Flag>(in[k], b, p_);
    }
  }

  void chained(const int32_t* in, int32_t* out, int32_t n, int32_t& state) const {
    const int32_t a = p_.A;
    const int64_t f = p_.F;
    // The estimated bias steps of a group, (e - y) * F / 2^32 in single
    // precision; only the guesses depend on them.
    const __m128 scale = _mm_set1_ps(static_cast<float>(p_.F * (1.0 / 4294967296.0)));
    const auto steps = [scale](const Clamp& g, __m128i q) {
      const __m128 h = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(g.excess, q)), scale);
      const __m128 h2 = _mm_add_ps(h, _mm_movehl_ps(h, h));
      return _mm_cvttss_si32(_mm_add_ss(h2, _mm_shuffle_ps(h2, h2, 1)));
    };
    int32_t bias = state;
    // Guesses and estimated steps for the current group and the next one;
    // within a group the bias is taken to move by a quarter of the steps
    // of the group before.
    Clamp guess = clamp(load(in), _mm_set1_epi32(bias));
    __m128i q0 = quotient(guess.excess).q;
    int32_t s0 = steps(guess, q0);
    guess = clamp(load(in + 4), ramp(KT_add(bias, s0), s0 / 4));
    __m128i q1 = quotient(guess.excess).q;
    int32_t s1 = steps(guess, q1);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
      const __m128i x = load(in + k);
      const __m128i q = q0;
      const int32_t ahead = KT_add(bias, KT_add(s0, s1));
      q0 = q1;
      s0 = s1;
      if (k + 12 <= n) {
        guess = clamp(load(in + k + 8), ramp(ahead, s1 / 4));
        q1 = quotient(guess.excess).q;
        s1 = steps(guess, q1);
      }
      // A group wholly in the hard region is 4e and leaves the bias.
      const __m128i e = working(x, bias);
      const __m128i outside =
          _mm_or_si128(_mm_cmpgt_epi32(e, _mm_set1_epi32(a)), _mm_cmpgt_epi32(_mm_set1_epi32(lower(bias)), e));
      if (_mm_movemask_epi8(outside) == 0) {
        store(out + k, _mm_slli_epi32(e, 2));
        continue;
      }
      alignas(16) int32_t xs[4], qs[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(xs), x);
      _mm_store_si128(reinterpret_cast<__m128i*>(qs), q);
      int32_t before[4], excess[4], c[4];
      for (int j = 0; j < 4; ++j) {
        before[j] = bias;
        const int32_t ej = KT_sub(xs[j] >> 1, bias) >> 1;
        c[j] = max(lower(bias), min(ej, a));
        excess[j] = KT_sub(ej, c[j]);
        bias = KT_add(bias, static_cast<int32_t>((static_cast<int64_t>(KT_sub(excess[j], qs[j])) * f) >> 32));
      }
      const Quotient exact = quotient(_mm_setr_epi32(excess[0], excess[1], excess[2], excess[3]));
      const int good = exact.exact & _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(exact.q, q)));
      store(out + k, _mm_slli_epi32(_mm_add_epi32(_mm_setr_epi32(c[0], c[1], c[2], c[3]), exact.q), 2));
      if (good != 15) [[unlikely]] {
        int j = 0;
        while (good >> j & 1) ++j;
        bias = before[j];
        for (; j < 4; ++j) out[k + j] = KT_dist_step<Flag>(xs[j], bias, p_);
      }
    }
    for (; k < n; ++k) out[k] = KT_dist_step<Flag>(in[k], bias, p_);
    state = bias;
  }

  KT_DistParams p_;
  int32_t top_, bottom_, outer_;
};
#endif

template <bool Flag>
void dispatch(const int32_t* in, int32_t* out, int32_t n, const KT_DistParams p, int32_t& state) {
#ifdef KT_DIST_SSE2
  if (Clipper<Flag>::suits(p, n)) {
    Clipper<Flag>(p).run(in, out, n, state);
    return;
  }
#endif
  kernel<Flag>(in, out, n, p, state);
}


#ifdef KT_AVX2



// The four lanes' settings in vectors, and four samples of every lane.
struct DistVectors {
  __m128i A, l1, l2, top, bottom, F, fOdd;
  // For the square form: the divisor above A less e, and by region what
  // the removed part starts from; D^2 - 1 above, 1 - D^2 below.
  __m128i topLessA, removedTop, removedBottom;
  __m256d topSquare, negBottomSquare;

  KT_TARGET_AVX2 DistVectors(const DistLane* set, int32_t count) {
    alignas(16) int32_t w[7][4];
    for (int32_t i = 0; i < 4; ++i) {
      const DistLane& l = set[i < count ? i : 0];
      const int32_t f[7] = {l.A, l.negA, l.outer, l.top, l.bottom, l.F, l.flag};
      for (int k = 0; k < 7; ++k) w[k][i] = f[k];
    }
    const auto word = [&w](int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(w[k])); };
    A = word(0);
    top = word(3);
    bottom = word(4);
    F = word(5);
    fOdd = _mm_srli_epi64(F, 32);
    // The lower bound max(l1, min(bias, l2)): the biased bound where the
    // flag is set, -A (as max(-A, min(bias, -A))) where it is not; no blend
    // on the chain.
    const __m128i negA = word(1), outer = word(2), flag = word(6);
    l1 = _mm_blendv_epi8(negA, outer, flag);
    l2 = _mm_blendv_epi8(negA, A, flag);
    topLessA = _mm_sub_epi32(top, A);
    const __m128i one = _mm_set1_epi32(1);
    removedTop = _mm_sub_epi32(one, _mm_add_epi32(top, top));
    removedBottom = _mm_sub_epi32(_mm_add_epi32(bottom, bottom), one);
    const __m256d topD = _mm256_cvtepi32_pd(top), bottomD = _mm256_cvtepi32_pd(bottom), unit = _mm256_set1_pd(1.0);
    topSquare = _mm256_sub_pd(_mm256_mul_pd(topD, topD), unit);
    negBottomSquare = _mm256_sub_pd(unit, _mm256_mul_pd(bottomD, bottomD));
  }

  // The remainders d * ex - q * den of the even lanes, in 64 bits.
  KT_TARGET_AVX2 static __m128i remainders(__m128i q, __m128i d, __m128i ex, __m128i den) {
    return _mm_sub_epi64(_mm_mul_epi32(d, ex), _mm_mul_epi32(q, den));
  }

  // Per 64-bit half, from the remainder r, the divisor and the sign of the
  // numerator: up where the quotient is one short (r >= den, or r > 0 for a
  // negative numerator), down where it is one over (r < 0, or r <= -den).
  KT_TARGET_AVX2 static void steps(__m128i r, __m128i den, __m128i negative, __m128i& up, __m128i& down) {
    const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi32(-1);
    const __m128i below = _mm_cmpgt_epi64(zero, r), above = _mm_cmpgt_epi64(r, zero);
    const __m128i reaches = _mm_andnot_si128(_mm_cmpgt_epi64(den, r), all);
    const __m128i falls = _mm_andnot_si128(_mm_cmpgt_epi64(r, _mm_sub_epi64(zero, den)), all);
    up = _mm_or_si128(_mm_andnot_si128(negative, reaches), _mm_and_si128(negative, above));
    down = _mm_or_si128(_mm_andnot_si128(negative, below), _mm_and_si128(negative, falls));
  }

  // The truncated quotient of the exact products d * ex by den (positive),
  // from a q within one of it, corrected by its remainder as KT_divide does.
  KT_TARGET_AVX2 static __m128i corrected(__m128i q, __m128i d, __m128i ex, __m128i den) {
    const __m128i low = _mm_set_epi32(0, -1, 0, -1);  // the low word of each 64-bit half
    const __m128i rEven = remainders(q, d, ex, den);
    const __m128i rOdd = remainders(_mm_shuffle_epi32(q, 0xF5), _mm_shuffle_epi32(d, 0xF5),
                                    _mm_shuffle_epi32(ex, 0xF5), _mm_shuffle_epi32(den, 0xF5));
    const __m128i sign = _mm_srai_epi32(ex, 31);
    __m128i upEven, downEven, upOdd, downOdd;
    steps(rEven, _mm_and_si128(den, low), _mm_shuffle_epi32(sign, 0xA0), upEven, downEven);
    steps(rOdd, _mm_and_si128(_mm_shuffle_epi32(den, 0xF5), low), _mm_shuffle_epi32(sign, 0xF5), upOdd, downOdd);
    // One word per lane again: even lanes from the low words, odd from the high.
    const __m128i up = _mm_blend_epi16(upEven, upOdd, 0xCC), down = _mm_blend_epi16(downEven, downOdd, 0xCC);
    return _mm_add_epi32(_mm_sub_epi32(q, up), down);
  }

  // rows[s] holds sample s of every lane; y[s] gets the output words. False
  // when a divisor wrapped (an excess near -2^31), which the plain step
  // decides; bias is then left as it was.
  template <int Form>
  KT_TARGET_AVX2 bool group(const __m128i rows[4], __m128i& bias, __m128i y[4]) const {
    constexpr bool Wide = Form == kt_dist::kCorrected;
    const __m128i zero = _mm_setzero_si128();
    __m128i b = bias, bad = zero;
    for (int s = 0; s < 4; ++s) {
      const __m128i e = _mm_srai_epi32(_mm_sub_epi32(_mm_srai_epi32(rows[s], 1), b), 1);
      const __m128i low = _mm_max_epi32(l1, _mm_min_epi32(b, l2));
      if constexpr (Form == kt_dist::kSquare) {
        // trunc(D m / den) = D - 1 - floor((D^2 - 1) / den), with den from e
        // by region: e - A + D above A, low - e + D below low, D between. The
        // removed part e - y is then the sign times den - 2D + 1 + floor(..),
        // the sign coming with the numerator; the division waits on den alone.
        const __m128i below = _mm_cmpgt_epi32(low, e);
        const __m128i above = _mm_max_epi32(_mm_add_epi32(e, topLessA), top);
        const __m128i den = _mm_blendv_epi8(above, _mm_sub_epi32(_mm_add_epi32(low, bottom), e), below);
        bad = _mm_or_si128(bad, den);  // a divisor of 2^31 or more
        const __m256d square = _mm256_blendv_pd(topSquare, negBottomSquare, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(below)));
        const __m128i signedT = _mm256_cvttpd_epi32(_mm256_div_pd(square, _mm256_cvtepi32_pd(den)));
        __m128i early = _mm_blendv_epi8(_mm_add_epi32(den, removedTop), _mm_sub_epi32(removedBottom, den), below);
        __asm__("" : "+x"(early));
        const __m128i removed = _mm_add_epi32(early, signedT);
        const __m128i even = _mm_srli_epi64(_mm_mul_epi32(removed, F), 32);
        const __m128i odd = _mm_mul_epi32(_mm_shuffle_epi32(removed, 0xF5), fOdd);
        b = _mm_add_epi32(b, _mm_blend_epi16(even, odd, 0xCC));
        y[s] = _mm_slli_epi32(_mm_sub_epi32(e, removed), 2);
        continue;
      }
      const __m128i c = _mm_max_epi32(low, _mm_min_epi32(e, A));
      const __m128i ex = _mm_sub_epi32(e, c);
      const __m128i d = _mm_blendv_epi8(bottom, top, _mm_cmpgt_epi32(ex, zero));
      const __m128i den = _mm_add_epi32(d, _mm_abs_epi32(ex));
      bad = _mm_or_si128(bad, _mm_cmpgt_epi32(zero, den));
      const __m256d qd = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(d), _mm256_cvtepi32_pd(ex)),
                                       _mm256_cvtepi32_pd(den));
      __m128i q = _mm256_cvttpd_epi32(qd);
      if constexpr (Wide) q = corrected(q, d, ex, den);
      // The high words of (excess - q) * F: lanes 0 and 2 from one product,
      // 1 and 3 from the other.
      const __m128i removed = _mm_sub_epi32(ex, q);
      const __m128i even = _mm_srli_epi64(_mm_mul_epi32(removed, F), 32);
      const __m128i odd = _mm_mul_epi32(_mm_shuffle_epi32(removed, 0xF5), fOdd);
      b = _mm_add_epi32(b, _mm_blend_epi16(even, odd, 0xCC));
      y[s] = _mm_slli_epi32(_mm_add_epi32(c, q), 2);
    }
    if (_mm_movemask_ps(_mm_castsi128_ps(bad)) != 0) return false;
    bias = b;
    return true;
  }

  // The form the lanes need: the square form for the plug-in's shapers.
  static int formFor(const DistLane* set, int32_t count) {
    bool square = true, wide = false;
    for (int32_t i = 0; i < count; ++i) {
      square = square && set[i].squareFits();
      wide = wide || set[i].wide();
    }
    return square ? kt_dist::kSquare : wide ? kt_dist::kCorrected : kt_dist::kProduct;
  }
  // Four samples of every lane in the form `form`.
  KT_TARGET_AVX2 bool group(int form, const __m128i rows[4], __m128i& bias, __m128i y[4]) const {
    return form == kt_dist::kSquare    ? group<kt_dist::kSquare>(rows, bias, y)
           : form == kt_dist::kProduct ? group<kt_dist::kProduct>(rows, bias, y)
                                       : group<kt_dist::kCorrected>(rows, bias, y);
  }
};

KT_TARGET_AVX2 int32_t distLanes4(KT_DistLane* lanes, const DistLane* set, int32_t count, int32_t n) {
  const int32_t whole = n & ~3;
  alignas(16) int32_t start[4] = {};
  const int32_t* in[4];
  for (int32_t i = 0; i < 4; ++i) {
    in[i] = lanes[i < count ? i : 0].in;
    start[i] = lanes[i < count ? i : 0].bias;
  }
  const DistVectors v(set, count);
  const int form = DistVectors::formFor(set, count);
  __m128i bias = _mm_load_si128(reinterpret_cast<const __m128i*>(start));
  int32_t t = 0;
  for (; t < whole; t += 4) {
    __m128i rows[4];
    for (int i = 0; i < 4; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + t));
    KT_transpose4(rows);
    __m128i y[4];
    if (!v.group(form, rows, bias, y)) [[unlikely]] break;
    KT_transpose4(y);
    for (int32_t i = 0; i < count; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[i].out + t), y[i]);
  }
  alignas(16) int32_t ends[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ends), bias);
  for (int32_t i = 0; i < count; ++i) lanes[i].bias = ends[i];
  return t;
}
// Four 8.24 products of signed lanes, saturated (KT_mul824): the high and
// low words of the even and odd lanes' products put back in lane order.
KT_TARGET_AVX2 inline __m128i mul824x4(__m128i a, __m128i k, __m128i kOdd) {
  const __m128i even = _mm_mul_epi32(a, k);
  const __m128i odd = _mm_mul_epi32(_mm_shuffle_epi32(a, 0xF5), kOdd);
  const __m128i hi = _mm_blend_epi16(_mm_srli_epi64(even, 32), odd, 0xCC);
  const __m128i lo = _mm_blend_epi16(even, _mm_slli_epi64(odd, 32), 0xCC);
  const __m128i shifted = _mm_or_si128(_mm_srli_epi32(lo, 24), _mm_slli_epi32(hi, 8));
  const __m128i sign = _mm_srai_epi32(hi, 31);
  const __m128i fits = _mm_cmpeq_epi32(_mm_srai_epi32(hi, 23), sign);
  return _mm_blendv_epi8(_mm_xor_si128(sign, _mm_set1_epi32(0x7FFFFFFF)), shifted, fits);
}


// A band's 8x chain in one pass, four bands to a vector: the shaper, the
// level gain applied in place to its output, then the low-pass and the
// band-pass subtracted from it that both read the gained signal. The
// shaper's recurrence runs through a division; the filters' shorter ones
// overlap it here instead of following it. With Up the bands' upsamplers
// (up, one lane each) make the shaper's input in the same pass, which
// also fills the recurrence's stalls; the block is then whole groups of
// eight, and the upsampled buffer gets the rest of its samples where the
// pass stops early. Returns the samples it ran.
template <bool Up>
KT_TARGET_AVX2 int32_t bandLanes4(KT_Lane* const* stages, const DistLane* set, int32_t count, const KT_Lane* up) {
  const int32_t n = stages[0][0].n, whole = n & ~3;
  const kt_dist::BandWords words(stages, count);
  const int32_t* in[4];
  int32_t* shaped[4];
  int32_t* filtered[4];
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t l = i < count ? i : 0;
    in[i] = stages[0][l].arrays[0];
    shaped[i] = stages[1][l].arrays[1];
    filtered[i] = stages[2][l].arrays[1];
  }
  const auto word = [&words](int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(words.w[k])); };
  const DistVectors v(set, count);
  const int form = DistVectors::formFor(set, count);
  __m128i bias = word(0);
  const __m128i k = word(1), kOdd = _mm_srli_epi64(k, 32);
  const __m256i c = _mm256_cvtepu32_epi64(word(2)), half = KT_slots(word(3));
  const __m256i offset = _mm256_set1_epi32(INT32_MIN);
  __m256i lp = KT_slots(word(4));
  const __m256i k1 = KT_slots(word(5)), k2 = KT_slots(word(6)), k3 = KT_slots(word(7));
  __m256i x1 = KT_slots(word(8)), x2 = KT_slots(word(9)), y1 = KT_slots(word(10));
  __m256i y2 = KT_slots(word(11));
  const int32_t* source[4] = {};
  UpsampleVectors upsampled{};
  if constexpr (Up) {
    const KT_Effect_Oversam* ups[4];
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t l = i < count ? i : 0;
      ups[i] = static_cast<const KT_Effect_Oversam*>(up[l].effect);
      source[i] = up[l].arrays[0];
    }
    upsampled.load(ups, count);
  }
  int32_t t = 0;
  for (; t < whole; t += 4) {
    __m128i rows[4];
    if constexpr (Up) {
      if ((t & 7) == 0) {
        const int32_t j = t >> 3;
        upsampled.advance(_mm_setr_epi32(source[0][j], source[1][j], source[2][j], source[3][j]));
      }
      for (int s = 0; s < 4; ++s) rows[s] = upsampled.next();
    } else {
      for (int i = 0; i < 4; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + t));
      KT_transpose4(rows);
    }
    __m128i g[4];
    if (!v.group(form, rows, bias, g)) [[unlikely]] break;
    __m128i r2[4];
    for (int s = 0; s < 4; ++s) {
      g[s] = mul824x4(g[s], k, kOdd);
      const __m256i x = KT_slots(g[s]);
      const __m256i base = _mm256_sub_epi32(lp, half);
      lp = _mm256_add_epi32(base, _mm256_srli_epi64(_mm256_mul_epu32(_mm256_sub_epi32(_mm256_xor_si256(x, offset), lp), c), 32));
      const __m256i q3 = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_sub_epi32(x, x2), k3), 31);
      const __m256i q2 = _mm256_srli_epi64(_mm256_mul_epi32(y2, k2), 31);
      const __m256i q1 = _mm256_srli_epi64(_mm256_mul_epi32(y1, k1), 31);
      const __m256i bp = _mm256_add_epi32(_mm256_add_epi32(_mm256_sub_epi32(q3, y2), q2),
                                          _mm256_slli_epi32(_mm256_sub_epi32(y1, q1), 1));
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = bp;
      r2[s] = KT_packed(_mm256_sub_epi32(lp, bp));
    }
    KT_transpose4(g);
    KT_transpose4(r2);
    for (int32_t i = 0; i < count; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(shaped[i] + t), g[i]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(filtered[i] + t), r2[i]);
    }
  }
  alignas(16) int32_t out[6][4];
  const __m128i ends[6] = {bias, KT_packed(lp), KT_packed(x1), KT_packed(x2), KT_packed(y1), KT_packed(y2)};
  for (int e = 0; e < 6; ++e) _mm_store_si128(reinterpret_cast<__m128i*>(out[e]), ends[e]);
  kt_dist::storeBand(stages, count, out);
  if constexpr (Up) kt_dist::finishUpsamplers(upsampled, stages, up, source, count, t);
  return t;
}
#endif

template <void (*Kernel)(const int32_t*, int32_t*, int32_t, KT_DistParams, int32_t&),
          void (*FlagKernel)(const int32_t*, int32_t*, int32_t, KT_DistParams, int32_t&)>
void each_lane(KT_DistLane* lanes, int32_t count, int32_t n) {
  if (n <= 0) return;
  for (int32_t i = 0; i < count; ++i) (lanes[i].flag ? FlagKernel : Kernel)(lanes[i].in, lanes[i].out, n, lanes[i].p, lanes[i].bias);
}

template <bool Flag>
void step_kernel(const int32_t* in, int32_t* out, int32_t n, const KT_DistParams p, int32_t& bias) {
  for (int32_t k = 0; k < n; ++k) out[k] = KT_dist_step<Flag>(in[k], bias, p);
}

#ifdef KT_AVX2
using LaneForm = int32_t (*)(KT_DistLane*, const DistLane*, int32_t, int32_t);

template <LaneForm Form>
void run_lanes4(KT_DistLane* lanes, int32_t count, int32_t n) {
  for (int32_t first = 0; first < count; first += 4) {
    const int32_t c = std::min<int32_t>(4, count - first);
    DistLane set[4];
    bool suits = c > 1;
    for (int32_t i = 0; i < c && suits; ++i) suits = DistLane::make(lanes[first + i], set[i]);
    const int32_t done = suits ? Form(lanes + first, set, c, n) : 0;
    for (int32_t i = first; i < first + c; ++i) {
      KT_DistLane tail = lanes[i];
      tail.in += done;
      tail.out += done;
      each_lane<dispatch<false>, dispatch<true>>(&tail, 1, n - done);
      lanes[i].bias = tail.bias;
    }
  }
}
#endif

}  // namespace

void KT_Effect_Dist::updateThresholds() {
  const int32_t lw = level.load();
  const int32_t a = KT_coefficient(lw * (1.0 - s));
  threshold.store(a);
  kneeHalfWidth.store(KT_sub(lw, a) / 2);
}

void KT_Effect_Dist::updateFeedback() {
  const int32_t clk = clock.load();
  if (clk == 0) return;
  feedback.store(KT_coefficient(static_cast<double>(k) * 48000 / clk * 2147483647));
}

void KT_Effect_Dist::process() {
  const Block b = ioBlock(input.load(), output.load());
  if (b.n == 0) return;
  const KT_DistParams p{threshold.load(), kneeHalfWidth.load(), feedback.load(), kneeShift};
  if (asymmetry.load() & 1) {
    dispatch<true>(b.in, b.out, b.n, p, bias);
  } else {
    dispatch<false>(b.in, b.out, b.n, p, bias);
  }
}

bool KT_Effect_Dist::describe(KT_Lane& lane) const {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  if (!i || !o) return false;
  return KT_describe_io(lane, i, o, KT_block_length(i, o), KT_MODE_SET, true);
}

const KT_DistVariant KT_dist_variants[] = {
    {"step", KT_always, each_lane<step_kernel<false>, step_kernel<true>>},
    {"split", KT_always, each_lane<kernel<false>, kernel<true>>},
    {"clipping", KT_always, each_lane<dispatch<false>, dispatch<true>>},
#ifdef KT_AVX2
    {"lanes4-avx2", KT_cpu_avx2, run_lanes4<distLanes4>},
#endif
#ifdef KT_AVX512
    {"lanes4-avx512", KT_cpu_avx512, run_lanes4<kt_dist::lanes4_avx512>},
    {"lanes4-avx512-ifma", KT_cpu_avx512_ifma, run_lanes4<kt_dist::lanes4_avx512_ifma>},
#endif
};
const int32_t KT_dist_variant_count = sizeof(KT_dist_variants) / sizeof(KT_dist_variants[0]);

namespace {
const KT_DistVariant& chosen = KT_choose_variant(KT_dist_variants, KT_dist_variant_count);

// Whether positions 1 to 3 after a shaper are the band's level gain (in
// place, on the shaper's output), low-pass and band-pass cut, lane by lane.
bool isBandChain(KT_Lane* const* stages, int32_t count) {
  const int32_t n = stages[0][0].n;
  for (int32_t i = 0; i < count; ++i) {
    const KT_Lane &d = stages[0][i], &g = stages[1][i], &l = stages[2][i], &b = stages[3][i];
    if (!dynamic_cast<KT_Effect_Koef*>(g.effect) || !dynamic_cast<KT_Effect_Lopass*>(l.effect) ||
        !dynamic_cast<KT_Effect_Bapass*>(b.effect)) {
      return false;
    }
    if (d.n != n || g.n != n || l.n != n || b.n != n) return false;
    if (g.mode != KT_OPER_MUL * KT_MODES + KT_MODE_SET || l.mode != KT_MODE_SET || b.mode != KT_MODE_SUB) return false;
    const int32_t* shaped = d.arrays[1];
    if (g.arrays[0] != shaped || g.arrays[1] != shaped || l.arrays[0] != shaped || b.arrays[0] != shaped ||
        b.arrays[1] != l.arrays[1]) {
      return false;
    }
  }
  return true;
}
}  // namespace

const KT_DistVariant& KT_dist_chosen() { return chosen; }

void KT_Effect_Dist::processLane(const KT_Lane& lane) {
  const KT_DistParams p{threshold.load(), kneeHalfWidth.load(), feedback.load(), kneeShift};
  if (asymmetry.load() & 1) {
    dispatch<true>(lane.arrays[0], lane.arrays[1], lane.n, p, bias);
  } else {
    dispatch<false>(lane.arrays[0], lane.arrays[1], lane.n, p, bias);
  }
}

namespace {
#ifdef KT_AVX512
// Whether the band cuts' c1 and c2 are not negative (every filter whose
// words fit them), which the AVX-512 pass needs.
bool cutsFit(const KT_Lane* cuts, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const auto* f = static_cast<const KT_Effect_Bapass*>(cuts[i].effect);
    if (f->c1.load() < 0 || f->c2.load() < 0) return false;
  }
  return true;
}
#endif

// Whether what the group does after the band chain (stages[4] on) reads the
// private copies of the band cut's output only through a copy of every
// eighth sample, from the first: the plug-in's downsampling.
bool readInEighths(KT_Lane* const* stages, int32_t positions, int32_t count) {
  if (positions < 5) return true;
  for (int32_t i = 0; i < count; ++i) {
    const KT_Lane& down = stages[4][i];
    if (!dynamic_cast<KT_Effect_Copy*>(down.effect) || down.mode != KT_MODE_SET || down.settings[0] != 8 ||
        down.arrays[0] != stages[3][i].arrays[1]) {
      return false;
    }
  }
  for (int32_t p = 4; p < positions; ++p) {
    for (int32_t q = 0; q < count; ++q) {
      for (int32_t port = p == 4 ? 1 : 0; port < stages[p][q].ports; ++port) {
        for (int32_t i = 0; i + 1 < count; ++i) {
          if (stages[p][q].arrays[port] == stages[3][i].arrays[1]) return false;
        }
      }
    }
  }
  return true;
}

// The parts of the band pass's conditions that depend on the lanes alone:
// `fits` when the pass can run them, with `inEighths` when the band cut's
// private copies are read in eighths after it.
uint32_t structure(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count, int span,
                   uint32_t fits, uint32_t inEighths) {
  for (int32_t p = 0; p < 4; ++p) {
    if (!independent[p]) return 0;
  }
  if (!isBandChain(stages, count)) return 0;
  const int32_t n = stages[0][0].n;
  if (span != kt_dist::kChain) {
    // Each upsampler writes exactly its shaper's input, whole groups of eight.
    const KT_Lane* up = stages[-1];
    if (n % 8 != 0) return 0;
    for (int32_t i = 0; i < count; ++i) {
      if (!dynamic_cast<KT_Effect_Oversam*>(up[i].effect) || up[i].mode != KT_MODE_SET || up[i].n != n ||
          up[i].arrays[1] != stages[0][i].arrays[0]) {
        return 0;
      }
    }
  }
  return fits | (readInEighths(stages, positions, count) ? inEighths : 0);
}

// The band chain of stages[0..3] in one pass, with the upsamplers before it
// when `span` says so. Returns the positions run from stages[0].
int32_t runBand(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count, int span) {
#ifdef KT_AVX2
  const int32_t level = KT_simd_level();
  if (positions < 4 || count < 2 || count > 4 || level < KT_SIMD_AVX2) {
    return 0;
  }
  // The structural checks hold while the group's lanes stay as described,
  // which is as long as their memo word lives: three bits per span.
  uint32_t& memo = stages[0][0].memo;
  const uint32_t checked = 1u << (3 * span), fits = checked << 1, inEighths = checked << 2;
  if (!(memo & checked)) memo |= checked | structure(stages, independent, positions, count, span, fits, inEighths);
  if (!(memo & fits)) return 0;
  DistLane set[4];
  for (int32_t i = 0; i < count; ++i) {
    const auto* d = static_cast<const KT_Effect_Dist*>(stages[0][i].effect);
    const KT_DistLane lane{nullptr, nullptr, {d->threshold.load(), d->kneeHalfWidth.load(), d->feedback.load(), d->kneeShift},
                           (d->asymmetry.load() & 1) != 0, d->bias};
    if (!DistLane::make(lane, set[i])) return 0;
  }
  int32_t done;
#ifdef KT_AVX512
  if (level >= KT_SIMD_AVX512 && cutsFit(stages[3], count)) {
    const bool multiplyAdd = level >= KT_SIMD_AVX512_IFMA;
    const bool eighths = (memo & inEighths) != 0;
    done = span == kt_dist::kUpsampled
               ? kt_dist::band4_avx512<kt_dist::kUpsampled>(stages, set, count, multiplyAdd, eighths)
               : kt_dist::band4_avx512<kt_dist::kChain>(stages, set, count, multiplyAdd, eighths);
  } else
#endif
  {
    done = span == kt_dist::kUpsampled ? bandLanes4<true>(stages, set, count, stages[-1])
                                       : bandLanes4<false>(stages, set, count, nullptr);
  }
  // The rest of the block, position by position, from where the pass stopped.
  for (int32_t p = 0; p < 4; ++p) {
    for (int32_t i = 0; i < count; ++i) {
      KT_Lane tail = stages[p][i];
      if (done >= tail.n) continue;
      for (int32_t q = 0; q < tail.ports; ++q) tail.arrays[q] += done;
      tail.n -= done;
      tail.effect->processLane(tail);
    }
  }
  return 4;
#else
  (void)stages, (void)independent, (void)positions, (void)count, (void)span;
  return 0;
#endif
}
}  // namespace

int32_t KT_Effect_Dist::processStages(KT_Lane* const* stages, const uint8_t* independent, int32_t positions,
                                      int32_t count) {
  return runBand(stages, independent, positions, count, kt_dist::kChain);
}

int32_t KT_dist_upsampled_stages(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count) {
  if (positions < 5 || !independent[0]) return 0;
  const int32_t ran = runBand(stages + 1, independent + 1, positions - 1, count, kt_dist::kUpsampled);
  return ran > 0 ? ran + 1 : 0;
}

void KT_Effect_Dist::processGroup(KT_Lane* lanes, int32_t count, bool independent) {
  KT_DistLane run[KT_MAX_GROUP_LANES];
  const int32_t n = lanes[0].n;
  bool even = independent && count <= KT_MAX_GROUP_LANES;
  for (int32_t i = 0; i < count && even; ++i) {
    even = lanes[i].n == n;
    const auto* d = static_cast<const KT_Effect_Dist*>(lanes[i].effect);
    run[i] = {lanes[i].arrays[0], lanes[i].arrays[1],
              {d->threshold.load(), d->kneeHalfWidth.load(), d->feedback.load(), d->kneeShift},
              (d->asymmetry.load() & 1) != 0, d->bias};
  }
  if (!even) {
    KT_Effect::processGroup(lanes, count, independent);
    return;
  }
  KT_dist_chosen().run(run, count, n);
  for (int32_t i = 0; i < count; ++i) static_cast<KT_Effect_Dist*>(lanes[i].effect)->bias = run[i].bias;
}

KT_value KT_Effect_Dist::m_d(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = KT_subject<KT_Effect_Dist>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setLevel(v.asNumber());
  return KT_value::ofReal(static_cast<float>(self->level.load() * (1.0 / KT_SAMPLE_ONE)));
}

KT_value KT_Effect_Dist::m_s(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = KT_subject<KT_Effect_Dist>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setKnee(v.asNumber());
  return KT_value::ofReal(static_cast<float>(self->s));
}

KT_value KT_Effect_Dist::m_k(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = KT_subject<KT_Effect_Dist>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setFeedback(static_cast<float>(v.asNumber()));
  return KT_value::ofReal(self->k);
}

KT_value KT_Effect_Dist::m_l(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = KT_subject<KT_Effect_Dist>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setAsymmetry(v.asInt());
  return KT_value::ofInt(self->asymmetry.load());
}

void KT_Effect_Dist::setLevel(double d) {
  // The level word holds d / 2 in the sample format.
  level.store(KT_coefficient(d * (KT_SAMPLE_ONE / 2)));
  updateThresholds();
}

void KT_Effect_Dist::setKnee(double share) {
  s = share;
  updateThresholds();
}

void KT_Effect_Dist::setFeedback(float rate) {
  k = rate;
  updateFeedback();
}

void KT_Effect_Dist::setAsymmetry(int32_t word) { asymmetry.store(word); }

const KT_Descriptor KT_Effect_Dist_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Dist>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Dist, &KT_Effect_Dist::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Dist, &KT_Effect_Dist::output>),
    KT_Option::option("d", &KT_Effect_Dist::m_d),
    KT_Option::option("s", &KT_Effect_Dist::m_s),
    KT_Option::option("k", &KT_Effect_Dist::m_k),
    KT_Option::option("l", &KT_Effect_Dist::m_l),
    KT_Option::end(KT_Effect_descriptor),
};
