// One instruction set's form of the shaper lanes and the band pass, on
// 256-bit vectors. KT_Effect_Dist_avx512.cpp includes it once per form,
// after defining KT_FORM (the form's namespace), KT_FORM_TARGET (the
// function attribute enabling its instructions) and KT_FORM_IFMA (1 where
// the 52-bit multiply-add is there). No include guard: it is included twice.
//
// Every lane lives in a 64-bit slot, as a 64-bit integer, so that the knee
// division converts to and from double precision in one instruction each
// way, the bias product is one signed multiplication with its high word
// already in place, and the 8.24 gain is a multiplication, a shift and a
// clamp. The 32 registers hold the whole pass.
//
// Working in 64 bits drops the wrap of x/2 - bias, exact while the bias
// stays in [-2^30, 2^30): a pass meeting a bias outside that range, or a
// divisor D + |excess| of 2^31 or more (which the 32-bit sum would wrap),
// stops and the plain kernels finish the block.

// Every helper that takes or returns a vector is inlined: a call would pass
// 256-bit vectors on the stack, which GCC does not align on 64-bit Windows.
#define KT_FORM_INLINE inline __attribute__((always_inline))

namespace KT_FORM {

#define KT_SLOT_TARGET KT_FORM_TARGET
#define KT_SLOT_INLINE KT_FORM_INLINE
#define KT_SLOT_WIDE 1
#include "KT/KT/audio/KT_Slot_ops_form.h"
#undef KT_SLOT_TARGET
#undef KT_SLOT_INLINE
#undef KT_SLOT_WIDE

// Four lanes' words, sign-extended into 64-bit slots.
KT_FORM_TARGET KT_FORM_INLINE __m256i slots(const int32_t (&w)[4]) {
  return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
}

// The low words of four slots, in lane order.
KT_FORM_TARGET KT_FORM_INLINE __m128i packed(__m256i v) { return KT_packed(v); }

struct Shaper {
  __m256i A, l1, l2, top, bottom, topLessA, F, negF, biasOffset;
  __m256d topD, bottomD, topSquare, bottomSquare, negBottomSquare;
  __m256i topSquareWord, bottomSquareWord;  // D^2 - 1 exactly
  __m256i fScaled;  // F * 2^20, for the multiply-add
  // By region, what the removed part starts from.
  __m256i removedTop, removedBottom;

  KT_FORM_TARGET Shaper(const DistLane* set, int32_t count) {
    int32_t w[7][4];
    for (int32_t i = 0; i < 4; ++i) {
      const DistLane& l = set[i < count ? i : 0];
      // The lower bound max(l1, min(bias, l2)): the biased bound where the
      // flag is set, -A where it is not.
      const int32_t f[7] = {l.A, l.flag ? l.outer : l.negA, l.flag ? l.A : l.negA, l.top, l.bottom, l.F, 0};
      for (int k = 0; k < 7; ++k) w[k][i] = f[k];
    }
    A = slots(w[0]);
    l1 = slots(w[1]);
    l2 = slots(w[2]);
    top = slots(w[3]);
    bottom = slots(w[4]);
    F = slots(w[5]);
    topD = _mm256_cvtepi64_pd(top);
    bottomD = _mm256_cvtepi64_pd(bottom);
    negF = _mm256_sub_epi64(_mm256_setzero_si256(), F);
    topLessA = _mm256_sub_epi64(top, A);
    // D^2 - 1, exact below 2^53 for the narrow widths.
    const __m256d one = _mm256_set1_pd(1.0);
    topSquare = _mm256_sub_pd(_mm256_mul_pd(topD, topD), one);
    bottomSquare = _mm256_sub_pd(_mm256_mul_pd(bottomD, bottomD), one);
    negBottomSquare = _mm256_sub_pd(_mm256_setzero_pd(), bottomSquare);
    const __m256i one64 = _mm256_set1_epi64x(1);
    topSquareWord = _mm256_sub_epi64(_mm256_mul_epi32(top, top), one64);
    bottomSquareWord = _mm256_sub_epi64(_mm256_mul_epi32(bottom, bottom), one64);
    fScaled = _mm256_slli_epi64(F, 20);
    const __m256i unit = _mm256_set1_epi64x(1), wrap = _mm256_set1_epi64x(int64_t{1} << 32);
    removedTop = _mm256_sub_epi64(_mm256_add_epi64(wrap, unit), _mm256_add_epi64(top, top));
    removedBottom = _mm256_add_epi64(_mm256_sub_epi64(wrap, unit), _mm256_add_epi64(bottom, bottom));
    biasOffset = _mm256_set1_epi64x(int64_t{1} << 30);
  }

  // a where the mask is clear, b where it is set (all ones).
  KT_FORM_TARGET KT_FORM_INLINE static __m256i pick(__m256i a, __m256i b, __m256i mask) {
    return _mm256_ternarylogic_epi64(a, b, mask, 0xD8);
  }

  // The truncated quotient of d * ex by den, from a q within one of it:
  // up where q is one short, down where it is one over, by the remainder.
  KT_FORM_TARGET KT_FORM_INLINE static __m256i corrected(__m256i q, __m256i d, __m256i ex, __m256i den) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi64x(1);
    const __m256i r = _mm256_sub_epi64(_mm256_mul_epi32(d, ex), _mm256_mul_epi32(q, den));
    const __mmask8 negative = _mm256_movepi64_mask(ex);
    const __mmask8 up = (~negative & _mm256_cmpge_epi64_mask(r, den)) | (negative & _mm256_cmpgt_epi64_mask(r, zero));
    const __mmask8 down = (~negative & _mm256_cmplt_epi64_mask(r, zero)) |
                          (negative & _mm256_cmple_epi64_mask(r, _mm256_sub_epi64(zero, den)));
    return _mm256_mask_sub_epi64(_mm256_mask_add_epi64(q, up, q, one), down, q, one);
  }

  // One sample of every lane: xh is x >> 1, b the bias, both 64-bit. Returns
  // the output words (in the low words of the slots). The checks that keep
  // the 64-bit arithmetic equal to the 32-bit one collect in range: any bit
  // from 31 up set there ends the pass.
  // T within one of floor(N / den), made exact by the remainder N - T den.
  KT_FORM_TARGET KT_FORM_INLINE static __m256i exact(__m256i t, __m256i den, __m256i n) {
    const __m256i r = _mm256_sub_epi64(n, _mm256_mul_epi32(t, den));
    const __m256i over = _mm256_srai_epi64(_mm256_sub_epi64(_mm256_sub_epi64(den, _mm256_set1_epi64x(1)), r), 63);
    return _mm256_add_epi64(_mm256_sub_epi64(t, over), _mm256_srai_epi64(r, 63));
  }

  template <int Form>
  KT_FORM_TARGET KT_FORM_INLINE __m256i step(__m256i xh, __m256i& b, __m256i& range) const {
    constexpr bool Wide = Form == kCorrected, Fix = Form == kSquareCorrected;
    const __m256i inRange = _mm256_add_epi64(b, biasOffset);
    const __m256i e = _mm256_srai_epi64(_mm256_sub_epi64(xh, b), 1);
    // 32-bit minima and maxima of sign-extended words give sign-extended words.
    const __m256i low = _mm256_max_epi32(l1, _mm256_min_epi32(b, l2));
    if constexpr (!Wide) {
      // With m = |excess| and den = D + m, trunc(D m / den) = D - ceil(D^2 / den)
      // = D - 1 - T, T = floor((D^2 - 1) / den), which a double division gives
      // exactly while D^2 < 2^53. The division then waits on den alone, the
      // removed part e - y is the excess' sign times m - D + 1 + T, and the
      // sign moves into F. With 0 <= A < 2^30 the lower bound never exceeds
      // A, and den comes from e by region without the clamp: e - A + D above
      // A, low - e + D below low, D between (no excess).
      const __m256i below = _mm256_srai_epi64(_mm256_sub_epi64(e, low), 63);
      // Widths from 2^26 on take the divisor above A past 32 bits.
      const __m256i above = Fix ? _mm256_max_epi64(_mm256_add_epi64(e, topLessA), top)
                                : _mm256_max_epi32(_mm256_add_epi64(e, topLessA), top);
      const __m256i den = pick(above, _mm256_sub_epi64(_mm256_add_epi64(low, bottom), e), below);
      range = _mm256_ternarylogic_epi64(range, den, inRange, 0xFE);
#if KT_FORM_IFMA
      // With F >= 0: b + floor(r F / 2^32) = (b - F) + floor((2^32 + r) F 2^20 / 2^52),
      // one 52-bit multiply-add of r + 2^32 = (sign K + 2^32) + sign T, where
      // K = m - D + 1 = den + 1 - 2D and the sign comes with the numerator:
      // sign K + 2^32 is den + (2^32 + 1 - 2 top) above, (2^32 - 1 + 2 bottom) - den below.
      __m256i signedT;
      if constexpr (Fix) {
        // D^2 - 1 rounded makes a quotient within one of T; its remainder
        // against the exact D^2 - 1 corrects it, and the sign follows.
        const __m256d square = _mm256_castsi256_pd(
            pick(_mm256_castpd_si256(topSquare), _mm256_castpd_si256(bottomSquare), below));
        const __m256i t = exact(_mm256_cvttpd_epi64(_mm256_div_pd(square, _mm256_cvtepi64_pd(den))), den,
                                pick(topSquareWord, bottomSquareWord, below));
        signedT = _mm256_sub_epi64(_mm256_xor_si256(t, below), below);
      } else {
        const __m256d square = _mm256_castsi256_pd(
            pick(_mm256_castpd_si256(topSquare), _mm256_castpd_si256(negBottomSquare), below));
        signedT = _mm256_cvttpd_epi64(_mm256_div_pd(square, _mm256_cvtepi64_pd(den)));
      }
      __m256i early = pick(_mm256_add_epi64(den, removedTop), _mm256_sub_epi64(removedBottom, den), below);
      __asm__("" : "+v"(early));
      const __m256i removed = _mm256_add_epi64(early, signedT);
      b = _mm256_madd52hi_epu64(_mm256_sub_epi64(b, F), removed, fScaled);
      // y = e - (e - y): the removed part is 2^32 + (e - y), and 2^32 drops out of the low word.
      return _mm256_slli_epi32(_mm256_sub_epi32(e, removed), 2);
#else
      const __m256i c = _mm256_max_epi32(low, _mm256_min_epi32(e, A));
      const __m256i d = pick(top, bottom, below);
      const __m256i one = _mm256_set1_epi64x(1);
      const __m256d square = _mm256_castsi256_pd(
          pick(_mm256_castpd_si256(topSquare), _mm256_castpd_si256(bottomSquare), below));
      __m256i t = _mm256_cvttpd_epi64(_mm256_div_pd(square, _mm256_cvtepi64_pd(den)));
      if constexpr (Fix) t = exact(t, den, pick(topSquareWord, bottomSquareWord, below));
      // m - D + 1 = den - 2D + 1 is ready long before T; kept whole, so that
      // T is one addition from the bias product.
      __m256i early = _mm256_sub_epi64(_mm256_add_epi64(den, one), _mm256_add_epi64(d, d));
      __asm__("" : "+v"(early));
      const __m256i removed = _mm256_add_epi64(early, t);
      b = _mm256_add_epi64(b, _mm256_srai_epi64(_mm256_mul_epi32(removed, pick(F, negF, below)), 32));
      // y = c + q, q = sign * (D - 1 - T).
      const __m256i magnitude = _mm256_sub_epi64(_mm256_sub_epi64(d, one), t);
      const __m256i q = _mm256_sub_epi64(_mm256_xor_si256(magnitude, below), below);
      return _mm256_slli_epi32(_mm256_add_epi32(c, q), 2);
#endif
    }
    range = _mm256_or_si256(range, inRange);
    const __m256i c = _mm256_max_epi32(low, _mm256_min_epi32(e, A));
    const __m256i ex = _mm256_sub_epi64(e, c);
    // The width for the excess' sign; an excess of 0 makes a quotient of 0
    // with either.
    const __m256d negative = _mm256_castsi256_pd(ex);
    const __m256i d =
        _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(top), _mm256_castsi256_pd(bottom), negative));
    const __m256d dD = _mm256_blendv_pd(topD, bottomD, negative);
    const __m256i den = _mm256_add_epi64(d, _mm256_abs_epi64(ex));
    range = _mm256_or_si256(range, den);
    const __m256d qd = _mm256_div_pd(_mm256_mul_pd(dD, _mm256_cvtepi64_pd(ex)), _mm256_cvtepi64_pd(den));
    __m256i q = _mm256_cvttpd_epi64(qd);
    if constexpr (Wide) q = corrected(q, d, ex, den);
    b = _mm256_add_epi64(b, _mm256_srai_epi64(_mm256_mul_epi32(_mm256_sub_epi64(ex, q), F), 32));
    return _mm256_slli_epi32(_mm256_add_epi32(c, q), 2);
  }

  // Four samples of every lane (rows[s]: sample s of each lane, as 32-bit
  // words). False, with bias as it was, when the 64-bit arithmetic may have
  // left the 32-bit one.
  template <int Form>
  KT_FORM_TARGET KT_FORM_INLINE bool group(const __m128i rows[4], __m256i& bias, __m256i y[4]) const {
    __m256i b = bias, range = _mm256_setzero_si256();
    for (int s = 0; s < 4; ++s) y[s] = step<Form>(_mm256_cvtepi32_epi64(_mm_srai_epi32(rows[s], 1)), b, range);
    if (!_mm256_testz_si256(range, _mm256_set1_epi64x(~int64_t{0x7FFFFFFF}))) return false;
    bias = b;
    return true;
  }
};

template <int Form>
KT_FORM_TARGET int32_t shaperLanes(KT_DistLane* lanes, const DistLane* set, int32_t count, int32_t n) {
  const int32_t whole = n & ~3;
  int32_t start[4] = {};
  const int32_t* in[4];
  for (int32_t i = 0; i < 4; ++i) {
    in[i] = lanes[i < count ? i : 0].in;
    start[i] = lanes[i < count ? i : 0].bias;
  }
  const Shaper v(set, count);
  __m256i bias = slots(start);
  int32_t t = 0;
  for (; t < whole; t += 4) {
    __m128i rows[4];
    for (int i = 0; i < 4; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + t));
    KT_transpose4(rows);
    __m256i y[4];
    if (!v.group<Form>(rows, bias, y)) [[unlikely]] break;
    __m128i out[4];
    for (int s = 0; s < 4; ++s) out[s] = packed(y[s]);
    KT_transpose4(out);
    for (int32_t i = 0; i < count; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[i].out + t), out[i]);
  }
  alignas(16) int32_t ends[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ends), packed(bias));
  for (int32_t i = 0; i < count; ++i) lanes[i].bias = ends[i];
  return t;
}

// Four lanes' words from one pointer each.
KT_FORM_TARGET KT_FORM_INLINE __m128i gather(const int32_t* const p[4], int32_t j) {
  return _mm_setr_epi32(p[0][j], p[1][j], p[2][j], p[3][j]);
}


// One lane of four vectors in 64-bit slots (sample s in v[s]), as four
// words; pairs picks the lane's word of two vectors.
KT_FORM_TARGET KT_FORM_INLINE __m128i laneOf(const __m256i v[4], __m256i pairs) {
  const __m256i a = _mm256_permutex2var_epi32(v[0], pairs, v[1]);
  const __m256i b = _mm256_permutex2var_epi32(v[2], pairs, v[3]);
  return _mm_unpacklo_epi64(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b));
}

// The band pass: see bandLanes4 in KT_Effect_Dist.cpp, whose arithmetic
// this follows word for word. stages[0] is the shaper; with Span kUpsampled
// the upsamplers are at stages[-1]. The gain's output is written for the
// last lane only: the others' are private copies that nothing reads after
// the pass.
// With eighths the band cut's output is read after the pass only at every
// eighth sample (by the downsampling copy), so the private lanes write those
// alone. The band cut's coefficients c1 and c2 must not be negative: they are
// held less 2^31, which folds a subtraction into each of their products.
template <int Span, int Form>
KT_FORM_TARGET int32_t bandLanes(KT_Lane* const* stages, const DistLane* set, int32_t count, bool eighths) {
  constexpr bool Up = Span != kChain;
  const int32_t n = stages[0][0].n, whole = n & ~3, last = count - 1;
  const BandWords start(stages, count);
  const auto& w = start.w;
  const int32_t* in[4];
  for (int32_t i = 0; i < 4; ++i) in[i] = stages[0][i < count ? i : 0].arrays[0];
  int32_t* shaped[4];
  int32_t* filtered[4];
  for (int32_t i = 0; i < count; ++i) {
    shaped[i] = stages[1][i].arrays[1];
    filtered[i] = stages[2][i].arrays[1];
  }
  const Shaper v(set, count);
  __m256i bias = slots(w[0]);
  const __m256i k = slots(w[1]);
  const __m256i c = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w[2])));
  const __m256i half = slots(w[3]);
  const __m256i offset = _mm256_set1_epi32(INT32_MIN);
  const __m256i offset64 = _mm256_set1_epi64x(-(int64_t{1} << 31));
  __m256i lp = slots(w[4]);
  // Q(y, c - 2^31) = Q(y, c) - y.
  const __m256i k1 = _mm256_add_epi64(slots(w[5]), offset64), k2 = _mm256_add_epi64(slots(w[6]), offset64), k3 = slots(w[7]);
  const __m256i pairs = _mm256_setr_epi32(2 * last, 8 + 2 * last, 0, 0, 0, 0, 0, 0);
  __m256i x1 = slots(w[8]), x2 = slots(w[9]), y1 = slots(w[10]), y2 = slots(w[11]);
  const KT_Lane* const up = Up ? stages[-1] : nullptr;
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
        upsampled.advance(gather(source, j));
      }
      for (int s = 0; s < 4; ++s) rows[s] = upsampled.next();
    } else {
      for (int i = 0; i < 4; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + t));
      KT_transpose4(rows);
    }
    __m256i y[4];
    if (!v.group<Form>(rows, bias, y)) [[unlikely]] break;
    __m256i g[4], r2[4];
    for (int s = 0; s < 4; ++s) {
      const __m256i x = product_saturated(y[s], k);
      g[s] = x;
      const __m256i base = _mm256_sub_epi32(lp, half);
      lp = _mm256_add_epi32(base, _mm256_srli_epi64(_mm256_mul_epu32(_mm256_sub_epi32(_mm256_xor_si256(x, offset), lp), c), 32));
      const __m256i q3 = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_sub_epi32(x, x2), k3), 31);
      const __m256i q2 = _mm256_srli_epi64(_mm256_mul_epi32(y2, k2), 31);
      const __m256i q1 = _mm256_srli_epi64(_mm256_mul_epi32(y1, k1), 31);
      const __m256i bp = _mm256_sub_epi32(_mm256_add_epi32(q3, q2), _mm256_add_epi32(q1, q1));
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = bp;
      r2[s] = _mm256_sub_epi32(lp, bp);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(shaped[last] + t), laneOf(g, pairs));
    if (eighths) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(filtered[last] + t), laneOf(r2, pairs));
      if ((t & 7) == 0) {
        alignas(16) int32_t words[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(words), packed(r2[0]));
        for (int32_t i = 0; i < last; ++i) filtered[i][t] = words[i];
      }
    } else {
      __m128i rows2[4];
      for (int s = 0; s < 4; ++s) rows2[s] = packed(r2[s]);
      KT_transpose4(rows2);
      for (int32_t i = 0; i < count; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(filtered[i] + t), rows2[i]);
    }
  }
  alignas(16) int32_t out[6][4];
  const __m256i ends[6] = {bias, lp, x1, x2, y1, y2};
  for (int e = 0; e < 6; ++e) _mm_store_si128(reinterpret_cast<__m128i*>(out[e]), packed(ends[e]));
  storeBand(stages, count, out);
  if constexpr (Up) finishUpsamplers(upsampled, stages, up, source, count, t);
  return t;
}

}  // namespace KT_FORM

#undef KT_FORM_INLINE
