// The shaper's kernels: the plain step, the split by region, the SSE2
// clipping kernel for one lane, and the lane forms of every instruction set
// that run four shapers at once (KT_Dist_lanes_form.h).
#include "KT/KT/audio/kernels/KT_Dist_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KT_DIST_SSE2 1
#endif
#include <algorithm>

#include "KT/KT/audio/kernels/KT_Dist_lanes.h"
#include "KT/KT/audio/kernels/KT_Kernels.h"
#include "KT/KT/audio/kernels/KT_Simd.h"

#ifdef KT_AVX2
#define KT_SET_LEVEL 1
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/kernels/KT_Dist_lanes_form.h"
#include "KT/KT/audio/kernels/KT_Set_end.h"
#endif
#ifdef KT_AVX512
#define KT_SET_LEVEL 2
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/kernels/KT_Dist_lanes_form.h"
#include "KT/KT/audio/kernels/KT_Set_end.h"
#define KT_SET_LEVEL 3
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/kernels/KT_Dist_lanes_form.h"
#include "KT/KT/audio/kernels/KT_Set_end.h"
#endif

namespace {

using kt_dist::DistLane;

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
// Each set's lanes in the form its Shaper picks for them.
int32_t lanes4_avx2(KT_DistLane* lanes, const DistLane* set, int32_t count, int32_t n) {
  using S = kt_dist::avx2::Shaper;
  return S::withForm(S::formFor(set, count), [&](auto form) {
    return kt_dist::avx2::shaperLanes<decltype(form)::value>(lanes, set, count, n);
  });
}
#endif
#ifdef KT_AVX512
int32_t lanes4_avx512(KT_DistLane* lanes, const DistLane* set, int32_t count, int32_t n) {
  using S = kt_dist::avx512::Shaper;
  return S::withForm(S::formFor(set, count), [&](auto form) {
    return kt_dist::avx512::shaperLanes<decltype(form)::value>(lanes, set, count, n);
  });
}

// Lanes that the multiply-add's square forms do not take run without it.
int32_t lanes4_avx512_ifma(KT_DistLane* lanes, const DistLane* set, int32_t count, int32_t n) {
  using S = kt_dist::avx512_ifma::Shaper;
  const int form = S::formFor(set, count);
  if (form == kt_dist::kCorrected) return lanes4_avx512(lanes, set, count, n);
  return S::withForm(form, [&](auto f) {
    return kt_dist::avx512_ifma::shaperLanes<decltype(f)::value>(lanes, set, count, n);
  });
}
#endif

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


// The form a block of one shaper runs in.
constexpr KT_Isa kBlockIsa =
#ifdef KT_DIST_SSE2
    KT_ISA_SSE2;
#else
    KT_ISA_PLAIN;
#endif

}  // namespace

KT_Isa KT_dist_chain(KT_DistLane* lanes, int32_t count, int32_t n, int64_t steps) {
  if (count < 1 || count > 4 || n < 4 || n % 4 != 0) return KT_ISA_PLAIN;
#ifdef KT_AVX2
  DistLane set[4];
  bool suits = true;
  for (int32_t i = 0; i < count && suits; ++i) suits = DistLane::make(lanes[i], set[i]);
  if (suits) {
#ifdef KT_AVX512
    using Ifma = kt_dist::avx512_ifma::Shaper;
    using Wide = kt_dist::avx512::Shaper;
    if (KT_simd_allows(KT_ISA_AVX512_IFMA) && Ifma::formFor(set, count) != kt_dist::kCorrected) {
      Ifma::withForm(Ifma::formFor(set, count), [&](auto f) {
        kt_dist::avx512_ifma::chainLanes<decltype(f)::value>(lanes, set, count, n, steps);
      });
      return KT_ISA_AVX512_IFMA;
    }
    if (KT_simd_allows(KT_ISA_AVX512)) {
      Wide::withForm(Wide::formFor(set, count), [&](auto f) {
        kt_dist::avx512::chainLanes<decltype(f)::value>(lanes, set, count, n, steps);
      });
      return KT_ISA_AVX512;
    }
#endif
    if (KT_simd_allows(KT_ISA_AVX2)) {
      using S = kt_dist::avx2::Shaper;
      S::withForm(S::formFor(set, count), [&](auto f) { kt_dist::avx2::chainLanes<decltype(f)::value>(lanes, set, count, n, steps); });
      return KT_ISA_AVX2;
    }
  }
#endif
  // The plain step, lane after lane within each step.
  for (int64_t s = 0; s < steps; ++s) {
    const int32_t t = static_cast<int32_t>(s % n);
    for (int32_t i = 0; i < count; ++i) {
      KT_DistLane& l = lanes[i];
      if (l.flag) {
        KT_dist_step<true>(l.in[t], l.bias, l.p);
      } else {
        KT_dist_step<false>(l.in[t], l.bias, l.p);
      }
    }
  }
  return KT_ISA_PLAIN;
}

KT_Isa KT_dist_block(const int32_t* in, int32_t* out, int32_t n, const KT_DistParams& p, bool flag, int32_t& bias) {
  (flag ? dispatch<true> : dispatch<false>)(in, out, n, p, bias);
  return kBlockIsa;
}

const KT_DistVariant KT_dist_variants[] = {
    {"step", KT_ISA_PLAIN, each_lane<step_kernel<false>, step_kernel<true>>},
    {"split", kBlockIsa, each_lane<kernel<false>, kernel<true>>},
    {"clipping", kBlockIsa, each_lane<dispatch<false>, dispatch<true>>},
#ifdef KT_AVX2
    {"lanes4-avx2", KT_ISA_AVX2, run_lanes4<lanes4_avx2>},
#endif
#ifdef KT_AVX512
    {"lanes4-avx512", KT_ISA_AVX512, run_lanes4<lanes4_avx512>},
    {"lanes4-avx512-ifma", KT_ISA_AVX512_IFMA, run_lanes4<lanes4_avx512_ifma>},
#endif
};
const int32_t KT_dist_variant_count = sizeof(KT_dist_variants) / sizeof(KT_dist_variants[0]);
