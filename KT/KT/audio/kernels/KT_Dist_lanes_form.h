// One instruction set's form of the shaper's lanes: four shapers, one
// per lane, four samples at a time, for the lane forms of the shaper and for
// the band chain pass. Included once per set, between KT_Set_begin.h and
// KT_Set_end.h, at file scope; it opens kt_dist::KT_SET.
//
// Each set's Shaper has the same face: built from four lanes' settings, it
// shapes four samples of every lane (rows[s] sample s of each lane) in a
// form (kSquare, ...) that formFor picks, from and into a bias of type Bias,
// giving outputs of type Out; packedOut gives an output's four words,
// slotsOut the same in the low words of four 64-bit slots.

#include <type_traits>

namespace kt_dist {
namespace KT_SET {

#if KT_SET_WIDE
// Every lane lives in a 64-bit slot, as a 64-bit integer, so that the knee
// division converts to and from double precision in one instruction each
// way, the bias product is one signed multiplication with its high word
// already in place, and the 8.24 gain is a multiplication, a shift and a
// clamp. The 32 registers hold the whole band chain pass.
//
// Working in 64 bits drops the wrap of x/2 - bias, exact while the bias
// stays in [-2^30, 2^30): a run meeting a bias outside that range, or a
// divisor D + |excess| of 2^31 or more (which the 32-bit sum would wrap),
// stops and the plain kernels finish the block. With the multiply-add the
// bias recurrence of the corrected square form is shorter by the product's
// shift and addition.
//
// The square form keeps the bias as the double 1.5 * 2^52 + b and runs with
// rounding toward minus infinity (KT_FloorRounding): there a double in
// [2^52, 2^53) is an integer whose bits are those of its value plus a
// constant, so the divisor comes from the bias's bits by integer steps and
// goes to the division by one subtraction, the floor of the removed part
// e - y is one rounded addition to the quotient, and the bias product with
// its floor is one fused multiply-add: the recurrence has no conversion and
// no integer product left.

// Four lanes' words, sign-extended into 64-bit slots.
KT_SET_TARGET KT_SET_INLINE __m256i slots(const int32_t (&w)[4]) {
  return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
}

// The low words of four slots, in lane order.
KT_SET_TARGET KT_SET_INLINE __m128i packed(__m256i v) { return KT_packed(v); }

struct Shaper {
  // The general form's words.
  __m256i A, l1, l2, top, bottom, F, biasOffset;
  __m256d topD, bottomD;

  // The square form's words. Bits of doubles in [2^52, 2^53): 2^52 + v has
  // the bits kWord + v, 1.5 * 2^52 + v the bits kBias + v.
  static constexpr int64_t kWord = 0x4330000000000000;
  static constexpr int64_t kBias = 0x4338000000000000;
  struct Square {
    // Added to x >> 1, each makes one subtraction of the bias's bits and a
    // halving give: kBias + e; kWord + e + D - A, the divisor above A; 2^51 +
    // e - D below, whose difference from kBias + low is the divisor there.
    __m256i toE, toAbove, toBelow;
    __m256i low1, low2, top;  // kBias + the bounds of the lower one; kWord + D above
    // Added to the divisor's bits, or it subtracted from them: the bits of
    // 1.5 * 2^52 + (the removed part less the quotient's floor).
    __m256i earlyAbove, earlyBelow;
    __m256i range;  // takes the bias's bits to b + 2^30
    // D^2 - 1 above and -D^2 below: floor(-D^2 / den) = -1 - T rounds with
    // the same mode as T. As doubles, exact for widths below 2^26; as 64-bit
    // integers, for the check of the wider ones.
    __m256d numAbove, numBelow;
    // The checked form's: the numerators as 64-bit integers; added to x >> 1,
    // the bias's bits above which e <= A.
    __m256i wordAbove, wordBelow, toBetween;
    __m256d f, fOffset;  // F / 2^32, and -1.5 * 2^52 of it
  } square;

  KT_SET_TARGET Shaper(const DistLane* set, int32_t count) {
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
    biasOffset = _mm256_set1_epi64x(int64_t{1} << 30);

    // Wrapping sums, in unsigned 64-bit words.
    constexpr uint64_t word = kWord, bias = kBias;
    uint64_t sq[9][4];
    alignas(32) double num[2][4], f[4];
    alignas(32) int64_t numWord[2][4];
    for (int32_t i = 0; i < 4; ++i) {
      const DistLane& l = set[i < count ? i : 0];
      const auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
      const int64_t t = l.top, d = l.bottom, a = l.A;
      const uint64_t row[9] = {3 * bias,
                                u(2 * (t - a)) + bias + 2 * word,
                                3 * bias - 2 * word - u(2 * d),
                                u(l.flag ? l.outer : l.negA) + bias,
                                u(l.flag ? l.A : l.negA) + bias,
                                u(t) + word,
                                u(1 - 2 * t) + bias - word,
                                u(2 * d) + bias + word,
                                bias - u(2 * a + 2)};
      for (int k = 0; k < 9; ++k) sq[k][i] = row[k];
      numWord[0][i] = t * t - 1;
      numWord[1][i] = -(d * d);
      num[0][i] = static_cast<double>(numWord[0][i]);
      num[1][i] = static_cast<double>(numWord[1][i]);
      f[i] = static_cast<double>(l.F) * 0x1p-32;
    }
    __m256i* const to[9] = {&square.toE, &square.toAbove,    &square.toBelow,    &square.low1,     &square.low2,
                            &square.top, &square.earlyAbove, &square.earlyBelow, &square.toBetween};
    for (int k = 0; k < 9; ++k) *to[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sq[k]));
    square.wordAbove = _mm256_load_si256(reinterpret_cast<const __m256i*>(numWord[0]));
    square.wordBelow = _mm256_load_si256(reinterpret_cast<const __m256i*>(numWord[1]));
    square.range = _mm256_set1_epi64x(static_cast<int64_t>((uint64_t{1} << 30) - bias));
    square.numAbove = _mm256_load_pd(num[0]);
    square.numBelow = _mm256_load_pd(num[1]);
    square.f = _mm256_load_pd(f);
    square.fOffset = _mm256_mul_pd(square.f, _mm256_set1_pd(-0x1.8p52));  // exact: |F| < 2^31
  }

  // a where the mask is clear, b where it is set (all ones).
  KT_SET_TARGET KT_SET_INLINE static __m256i pick(__m256i a, __m256i b, __m256i mask) {
    return _mm256_ternarylogic_epi64(a, b, mask, 0xD8);
  }

  // The truncated quotient of d * ex by den, from a q within one of it:
  // up where q is one short, down where it is one over, by the remainder.
  KT_SET_TARGET KT_SET_INLINE static __m256i corrected(__m256i q, __m256i d, __m256i ex, __m256i den) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi64x(1);
    const __m256i r = _mm256_sub_epi64(_mm256_mul_epi32(d, ex), _mm256_mul_epi32(q, den));
    const __mmask8 negative = _mm256_movepi64_mask(ex);
    const __mmask8 up = (~negative & _mm256_cmpge_epi64_mask(r, den)) | (negative & _mm256_cmpgt_epi64_mask(r, zero));
    const __mmask8 down = (~negative & _mm256_cmplt_epi64_mask(r, zero)) |
                          (negative & _mm256_cmple_epi64_mask(r, _mm256_sub_epi64(zero, den)));
    return _mm256_mask_sub_epi64(_mm256_mask_add_epi64(q, up, q, one), down, q, one);
  }

  // The square form's step, b the bias's bits (see step). With m = |excess|
  // and den = D + m, trunc(D m / den) = D - 1 - T, T = floor((D^2 - 1) / den),
  // and the removed part e - y is the excess' sign times m - D + 1 + T. With
  // 0 <= A < 2^30 the lower bound never exceeds A, and den comes from e by
  // region without the clamp: e - A + D above A, low - e + D below low, D
  // between. The quotient, rounded down, and the removed part's bits sum to
  // the removed part with the floor taken; the multiply-add's rounding takes
  // the product's.
  //
  // Checked (widths from 2^26 on, whose D^2 a double rounds): the quotient
  // of the rounded D^2 - 1 is then within far less than one of the true
  // one, but for the samples between the thresholds, where the removed
  // part is exactly 0 while (D^2 - 1) / D lies within 1 / D of an integer:
  // a mask made from the bias alone, off the recurrence, gives them 0. The
  // floor every other quotient gives, T', is checked against the exact
  // numerator N off the recurrence: 0 <= N - T' den < den, else the step
  // counts as out of range (the pass stops there), which happens only where
  // N / den lies within a few 2^-24 of an integer.
  template <bool Checked>
  KT_SET_TARGET KT_SET_INLINE __m256i squareStep(__m256i xh, __m256i& b, __m256i& range) const {
    const Square& k = square;
    const __m256i bits = b;
    __m256i toE = _mm256_add_epi64(xh, k.toE), toAbove = _mm256_add_epi64(xh, k.toAbove);
    __m256i toBelow = _mm256_add_epi64(xh, k.toBelow);
    // Each one subtraction from the bias: summed otherwise, the recurrence
    // would take two.
    __asm__("" : "+v"(toE), "+v"(toAbove), "+v"(toBelow));
    // Unsigned halvings: the differences lie above 2^63 or near 2^52.
    const __m256i e = _mm256_srli_epi64(_mm256_sub_epi64(toE, bits), 1);
    const __m256i low = _mm256_max_epi64(k.low1, _mm256_min_epi64(bits, k.low2));
    const __m256i below = _mm256_cmpgt_epi64(low, e);
    const __m256i above = _mm256_max_epi64(_mm256_srli_epi64(_mm256_sub_epi64(toAbove, bits), 1), k.top);
    const __m256i den = pick(above, _mm256_sub_epi64(low, _mm256_srli_epi64(_mm256_sub_epi64(toBelow, bits), 1)), below);
    range = _mm256_ternarylogic_epi64(range, _mm256_add_epi64(bits, k.range),
                                      _mm256_sub_epi64(den, _mm256_set1_epi64x(kWord)), 0xFE);
    const __m256d num = _mm256_blendv_pd(k.numAbove, k.numBelow, _mm256_castsi256_pd(below));
    const __m256d q = _mm256_div_pd(num, _mm256_sub_pd(_mm256_castsi256_pd(den), _mm256_set1_pd(0x1p52)));
    const __m256i early = pick(_mm256_add_epi64(den, k.earlyAbove), _mm256_sub_epi64(k.earlyBelow, den), below);
    __m256d removed;
    if constexpr (Checked) {
      // e <= A exactly where b > x/2 - 2A - 2 (between where not below too):
      // the removed part moves where e > A or below.
      const __m256i threshold = _mm256_add_epi64(xh, k.toBetween);
      const __mmask8 moves = _mm256_cmpge_epi64_mask(threshold, bits) | _mm256_movepi64_mask(below);
      removed = _mm256_mask_add_pd(_mm256_castsi256_pd(_mm256_set1_epi64x(kBias)), moves, _mm256_castsi256_pd(early), q);
    } else {
      removed = _mm256_add_pd(_mm256_castsi256_pd(early), q);
    }
    b = _mm256_castpd_si256(_mm256_fmadd_pd(removed, k.f, _mm256_add_pd(_mm256_castsi256_pd(bits), k.fOffset)));
    if constexpr (Checked) {
      // T' from the bits of the removed part less those of its start (between
      // the thresholds the true T = -start); den below 2^31, so
      // 0 <= rem < den when rem and den - 1 - rem both are.
      const __m256i t = _mm256_sub_epi64(_mm256_castpd_si256(removed), early);
      const __m256i d = _mm256_sub_epi64(den, _mm256_set1_epi64x(kWord));
      const __m256i rem = _mm256_sub_epi64(pick(k.wordAbove, k.wordBelow, below), _mm256_mullo_epi64(t, d));
      range = _mm256_ternarylogic_epi64(range, rem, _mm256_sub_epi64(_mm256_sub_epi64(d, _mm256_set1_epi64x(1)), rem), 0xFE);
    }
    // y = e - (e - y).
    return _mm256_slli_epi32(_mm256_sub_epi64(e, _mm256_castpd_si256(removed)), 2);
  }

  // One sample of every lane: xh is x >> 1, b the bias, both 64-bit (the
  // square forms: its bits). Returns the output words (in the low words of
  // the slots). The checks that keep the 64-bit arithmetic equal to the
  // 32-bit one collect in range: any bit from 31 up set there ends the pass.
  template <int Form>
  KT_SET_TARGET KT_SET_INLINE __m256i step(__m256i xh, __m256i& b, __m256i& range) const {
    if constexpr (Form == kCorrected) {
      return integerStep(xh, b, range);
    } else {
      return squareStep<Form == kSquareCorrected>(xh, b, range);
    }
  }

  // The general form, on 64-bit integers.
  KT_SET_TARGET KT_SET_INLINE __m256i integerStep(__m256i xh, __m256i& b, __m256i& range) const {
    const __m256i inRange = _mm256_add_epi64(b, biasOffset);
    const __m256i e = _mm256_srai_epi64(_mm256_sub_epi64(xh, b), 1);
    // 32-bit minima and maxima of sign-extended words give sign-extended words.
    const __m256i low = _mm256_max_epi32(l1, _mm256_min_epi32(b, l2));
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
    const __m256i q = corrected(_mm256_cvttpd_epi64(qd), d, ex, den);
    b = _mm256_add_epi64(b, _mm256_srai_epi64(_mm256_mul_epi32(_mm256_sub_epi64(ex, q), F), 32));
    return _mm256_slli_epi32(_mm256_add_epi32(c, q), 2);
  }

  // Four samples of every lane (rows[s]: sample s of each lane, as 32-bit
  // words). False, with bias as it was, when the 64-bit arithmetic may have
  // left the 32-bit one; with Always the bias moves on all the same.
  template <int Form, bool Always = false>
  KT_SET_TARGET KT_SET_INLINE bool group(const __m128i rows[4], __m256i& bias, __m256i y[4]) const {
    __m256i b = bias, range = _mm256_setzero_si256();
    for (int s = 0; s < 4; ++s) y[s] = step<Form>(_mm256_cvtepi32_epi64(_mm_srai_epi32(rows[s], 1)), b, range);
    const bool exact = _mm256_testz_si256(range, _mm256_set1_epi64x(~int64_t{0x7FFFFFFF}));
    if (exact || Always) bias = b;
    return exact;
  }

  using Bias = __m256i;
  using Out = __m256i;
  // The bias as a form holds it: the square forms' are the bits of 1.5 * 2^52 + b.
  template <int Form>
  KT_SET_TARGET KT_SET_INLINE static Bias biasOf(const int32_t (&w)[4]) {
    const __m256i b = slots(w);
    return floors<Form> ? _mm256_add_epi64(b, _mm256_set1_epi64x(kBias)) : b;
  }
  template <int Form>
  KT_SET_TARGET KT_SET_INLINE static __m128i packedBias(Bias b) {
    return packed(floors<Form> ? _mm256_sub_epi64(b, _mm256_set1_epi64x(kBias)) : b);
  }
  // Whether a form runs under KT_FloorRounding: the square forms.
  template <int Form>
  static constexpr bool floors = Form != kCorrected;
  KT_SET_TARGET KT_SET_INLINE static __m128i packedOut(Out y) { return packed(y); }
  KT_SET_TARGET KT_SET_INLINE static __m256i slotsOut(Out y) { return y; }

  // The square forms need a threshold in [0, 2^30), so that the lower bound
  // never exceeds it (the plug-in's shapers). Widths below 2^26 leave D^2
  // exact in a double; wider ones check each quotient (kSquareCorrected).
  // Other lanes take the general form.
  static int formFor(const DistLane* set, int32_t count) {
    bool square = true, narrow = true;
    for (int32_t i = 0; i < count; ++i) {
      square = square && set[i].thresholdFits();
      narrow = narrow && set[i].squareExact();
    }
    return !square ? kCorrected : narrow ? kSquare : kSquareCorrected;
  }
  // Calls f with the form as a constant, for the forms this set has.
  template <class F>
  static auto withForm(int form, F&& f) {
    return form == kSquare            ? f(std::integral_constant<int, kSquare>{})
           : form == kSquareCorrected ? f(std::integral_constant<int, kSquareCorrected>{})
                                      : f(std::integral_constant<int, kCorrected>{});
  }
};

#else
// Four lanes in the 32-bit words of 128-bit vectors; the knee division in
// double precision on 256-bit vectors.

// The four lanes' settings in vectors, and four samples of every lane.
struct Shaper {
  __m128i A, l1, l2, top, bottom, F, fOdd;
  // For the square form: the divisor above A less e, and by region what
  // the removed part starts from; D^2 - 1 above, 1 - D^2 below.
  __m128i topLessA, removedTop, removedBottom;
  __m256d topSquare, negBottomSquare;

  KT_SET_TARGET Shaper(const DistLane* set, int32_t count) {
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
  KT_SET_TARGET KT_SET_INLINE static __m128i remainders(__m128i q, __m128i d, __m128i ex, __m128i den) {
    return _mm_sub_epi64(_mm_mul_epi32(d, ex), _mm_mul_epi32(q, den));
  }

  // Per 64-bit half, from the remainder r, the divisor and the sign of the
  // numerator: up where the quotient is one short (r >= den, or r > 0 for a
  // negative numerator), down where it is one over (r < 0, or r <= -den).
  KT_SET_TARGET KT_SET_INLINE static void steps(__m128i r, __m128i den, __m128i negative, __m128i& up, __m128i& down) {
    const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi32(-1);
    const __m128i below = _mm_cmpgt_epi64(zero, r), above = _mm_cmpgt_epi64(r, zero);
    const __m128i reaches = _mm_andnot_si128(_mm_cmpgt_epi64(den, r), all);
    const __m128i falls = _mm_andnot_si128(_mm_cmpgt_epi64(r, _mm_sub_epi64(zero, den)), all);
    up = _mm_or_si128(_mm_andnot_si128(negative, reaches), _mm_and_si128(negative, above));
    down = _mm_or_si128(_mm_andnot_si128(negative, below), _mm_and_si128(negative, falls));
  }

  // The truncated quotient of the exact products d * ex by den (positive),
  // from a q within one of it, corrected by its remainder as KT_divide does.
  KT_SET_TARGET KT_SET_INLINE static __m128i corrected(__m128i q, __m128i d, __m128i ex, __m128i den) {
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
  // decides; bias is then left as it was, but with Always.
  template <int Form, bool Always = false>
  KT_SET_TARGET KT_SET_INLINE bool group(const __m128i rows[4], __m128i& bias, __m128i y[4]) const {
    constexpr bool Wide = Form == kCorrected;
    const __m128i zero = _mm_setzero_si128();
    __m128i b = bias, bad = zero;
    for (int s = 0; s < 4; ++s) {
      const __m128i e = _mm_srai_epi32(_mm_sub_epi32(_mm_srai_epi32(rows[s], 1), b), 1);
      const __m128i low = _mm_max_epi32(l1, _mm_min_epi32(b, l2));
      if constexpr (Form == kSquare) {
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
    const bool exact = _mm_movemask_ps(_mm_castsi128_ps(bad)) == 0;
    if (exact || Always) bias = b;
    return exact;
  }

  using Bias = __m128i;
  using Out = __m128i;
  template <int Form>
  KT_SET_TARGET KT_SET_INLINE static Bias biasOf(const int32_t (&w)[4]) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
  }
  template <int Form>
  KT_SET_TARGET KT_SET_INLINE static __m128i packedBias(Bias b) { return b; }
  template <int Form>
  static constexpr bool floors = false;
  KT_SET_TARGET KT_SET_INLINE static __m128i packedOut(Out y) { return y; }
  KT_SET_TARGET KT_SET_INLINE static __m256i slotsOut(Out y) { return _mm256_cvtepi32_epi64(y); }

  // The square form for the plug-in's shapers; the product divided for
  // narrow knees, corrected by its remainder for wide ones.
  static int formFor(const DistLane* set, int32_t count) {
    bool square = true, wide = false;
    for (int32_t i = 0; i < count; ++i) {
      square = square && set[i].squareFits();
      wide = wide || set[i].wide();
    }
    return square ? kSquare : wide ? kCorrected : kProduct;
  }
  template <class F>
  static auto withForm(int form, F&& f) {
    return form == kSquare    ? f(std::integral_constant<int, kSquare>{})
           : form == kProduct ? f(std::integral_constant<int, kProduct>{})
                              : f(std::integral_constant<int, kCorrected>{});
  }
};

#endif

// The shaper alone over `count` lanes (at most four); returns the samples it
// ran, whole groups of four, stopping where a divisor wrapped.
template <int Form>
KT_SET_TARGET int32_t shaperLanes(KT_DistLane* lanes, const DistLane* set, int32_t count, int32_t n) {
  const int32_t whole = n & ~3;
  alignas(16) int32_t start[4] = {};
  const int32_t* in[4];
  for (int32_t i = 0; i < 4; ++i) {
    in[i] = lanes[i < count ? i : 0].in;
    start[i] = lanes[i < count ? i : 0].bias;
  }
  const Shaper v(set, count);
  const KT_FloorRounding rounding(Shaper::template floors<Form>);
  typename Shaper::Bias bias = Shaper::template biasOf<Form>(start);
  int32_t t = 0;
  for (; t < whole; t += 4) {
    __m128i rows[4];
    for (int i = 0; i < 4; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + t));
    KT_transpose4(rows);
    typename Shaper::Out y[4];
    if (!v.template group<Form>(rows, bias, y)) [[unlikely]] break;
    __m128i out[4];
    for (int s = 0; s < 4; ++s) out[s] = Shaper::packedOut(y[s]);
    KT_transpose4(out);
    for (int32_t i = 0; i < count; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[i].out + t), out[i]);
  }
  alignas(16) int32_t ends[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ends), Shaper::template packedBias<Form>(bias));
  for (int32_t i = 0; i < count; ++i) lanes[i].bias = ends[i];
  return t;
}

// The shaper's recurrence alone over `count` lanes (at most four): `steps`
// steps, whole groups of four, through each lane's n input samples (n a
// multiple of four, repeated as needed), the outputs dropped, so that each
// group waits for the last one's biases and nothing else is left to run.
// The biases go on where the 64-bit forms would stop: the chain stays whole.
template <int Form>
KT_SET_TARGET void chainLanes(KT_DistLane* lanes, const DistLane* set, int32_t count, int32_t n, int64_t steps) {
  alignas(16) int32_t start[4] = {};
  const int32_t* in[4];
  for (int32_t i = 0; i < 4; ++i) {
    in[i] = lanes[i < count ? i : 0].in;
    start[i] = lanes[i < count ? i : 0].bias;
  }
  const Shaper v(set, count);
  const KT_FloorRounding rounding(Shaper::template floors<Form>);
  typename Shaper::Bias bias = Shaper::template biasOf<Form>(start);
  int32_t t = 0;
  for (int64_t s = 0; s < steps; s += 4) {
    __m128i rows[4];
    for (int i = 0; i < 4; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + t));
    KT_transpose4(rows);
    typename Shaper::Out y[4];
    v.template group<Form, true>(rows, bias, y);
    t = t + 4 < n ? t + 4 : 0;
  }
  alignas(16) int32_t ends[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ends), Shaper::template packedBias<Form>(bias));
  for (int32_t i = 0; i < count; ++i) lanes[i].bias = ends[i];
}

}  // namespace KT_SET
}  // namespace kt_dist
