// One instruction set's form of the band end pass. KT_Pass_band_end.cpp
// includes this file once per set, between KT_Set_begin.h and KT_Set_end.h,
// after the Pass record with kSlots and kSpan.
//
// A vector holds four bands, one in the low word of each 64-bit slot, so
// that one multiplication forms the four 64-bit products of a Q31 or 8.24
// product; the high words carry nothing of use and are never read.

namespace KT_SET {

#include "KT/KT/audio/kernels/KT_Slot_ops_form.h"

// Slot 0's words of four samples, in sample order.
KT_SET_TARGET KT_SET_INLINE __m128i first_slots(__m256i a, __m256i b, __m256i c, __m256i e) {
  const __m128i ab = _mm_unpacklo_epi32(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b));
  const __m128i ce = _mm_unpacklo_epi32(_mm256_castsi256_si128(c), _mm256_castsi256_si128(e));
  return _mm_unpacklo_epi64(ab, ce);
}

// The slot sums of four samples a, b, c, e, in sample order.
KT_SET_TARGET KT_SET_INLINE __m128i slot_sums(__m256i a, __m256i b, __m256i c, __m256i e) {
  // a0 b0 a1 b1 | a2 b2 a3 b3, and the same of c and e.
  const __m256i ab = _mm256_blend_epi32(a, _mm256_slli_epi64(b, 32), 0xAA);
  const __m256i ce = _mm256_blend_epi32(c, _mm256_slli_epi64(e, 32), 0xAA);
  const __m256i h = _mm256_add_epi32(_mm256_permute2x128_si256(ab, ce, 0x20), _mm256_permute2x128_si256(ab, ce, 0x31));
  // sa sb sa sb | sc se sc se.
  const __m256i s = _mm256_add_epi32(h, _mm256_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(s, _MM_SHUFFLE(3, 1, 2, 0)));
}

// The slots' input differences x - x2 of sample x, which becomes x1 as x1
// becomes x2.
KT_SET_TARGET KT_SET_INLINE __m256i difference(__m128i x, __m128i& x1, __m128i& x2) {
  const __m128i d = _mm_sub_epi32(x, x2);
  x2 = x1;
  x1 = x;
  return _mm256_cvtepi32_epi64(d);
}

// One sample of every band's filter for the input differences d = x - x2:
// returns the output, which becomes y1 as y1 becomes y2. Short: c1 and c2
// are held less 2^31, and Q(y, c - 2^31) = Q(y, c) - y exactly, which
// leaves one subtraction after the product that waits on y1.
template <bool Short>
KT_SET_TARGET KT_SET_INLINE __m256i step(__m256i d, __m256i y1, __m256i y2, __m256i c1, __m256i c2, __m256i c3) {
  const __m256i q1 = product<31>(y1, c1);
  if constexpr (Short) {
    const __m256i rest = _mm256_add_epi32(product<31>(d, c3), product<31>(y2, c2));
    return _mm256_sub_epi32(rest, _mm256_add_epi32(q1, q1));
  } else {
    const __m256i rest = _mm256_add_epi32(_mm256_sub_epi32(product<31>(d, c3), y2), product<31>(y2, c2));
    return _mm256_add_epi32(rest, _mm256_slli_epi32(_mm256_sub_epi32(y1, q1), 1));
  }
}

template <bool Short>
KT_SET_TARGET void run(Pass& p) {
  const __m256i c1 = words(p.c1), c2 = words(p.c2), c3 = words(p.c3), k = words(p.k);
  __m256i y1 = words(p.y1), y2 = words(p.y2);
  __m128i x1 = _mm_load_si128(reinterpret_cast<const __m128i*>(p.x1));
  __m128i x2 = _mm_load_si128(reinterpret_cast<const __m128i*>(p.x2));
  // Each band's decimated input, a span at a time, row by row: the strided
  // loads run as a plain copy does, ahead of the recurrences, and four rows
  // of four samples transpose into the slots of four samples. Rows of
  // unused slots stay 0.
  alignas(16) int32_t rows[kSlots][kSpan];
  for (int32_t s = p.count; s < kSlots; ++s) std::memset(rows[s], 0, sizeof(rows[s]));
  for (int32_t start = 0; start < p.n; start += kSpan) {
    const int32_t len = p.n - start < kSpan ? p.n - start : kSpan;
    for (int32_t s = 0; s < p.count; ++s) {
      const std::ptrdiff_t stride = p.stride[s];
      const int32_t* in = p.in[s] + start * stride;
      int32_t* row = rows[s];
      int32_t j = 0;
      for (; j + 4 <= len; j += 4, in += 4 * stride) {
        const int32_t a = in[0], b = in[stride], c = in[2 * stride], e = in[3 * stride];
        row[j] = a;
        row[j + 1] = b;
        row[j + 2] = c;
        row[j + 3] = e;
      }
      for (; j < len; ++j, in += stride) row[j] = in[0];
    }
    int32_t* const sum = p.sum + start;
    int32_t* const last = p.last + start;
    int32_t j = 0;
    for (; j + 4 <= len; j += 4) {
      __m128i x[kSlots];
      for (int32_t s = 0; s < kSlots; ++s) x[s] = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[s] + j));
      KT_transpose4(x);
      const __m256i v0 = step<Short>(difference(x[0], x1, x2), y1, y2, c1, c2, c3);
      const __m256i v1 = step<Short>(difference(x[1], x1, x2), v0, y1, c1, c2, c3);
      const __m256i v2 = step<Short>(difference(x[2], x1, x2), v1, v0, c1, c2, c3);
      const __m256i v3 = step<Short>(difference(x[3], x1, x2), v2, v1, c1, c2, c3);
      y2 = v2;
      y1 = v3;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(last + j), first_slots(v0, v1, v2, v3));
      __m128i* const o = reinterpret_cast<__m128i*>(sum + j);
      const __m128i total = slot_sums(product_saturated(v0, k), product_saturated(v1, k), product_saturated(v2, k),
                                      product_saturated(v3, k));
      _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), total));
    }
    for (; j < len; ++j) {
      const __m128i x = _mm_setr_epi32(rows[0][j], rows[1][j], rows[2][j], rows[3][j]);
      const __m256i v = step<Short>(difference(x, x1, x2), y1, y2, c1, c2, c3);
      y2 = y1;
      y1 = v;
      last[j] = _mm256_cvtsi256_si32(v);
      sum[j] = KT_add(sum[j], slot_sum(product_saturated(v, k)));
    }
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(p.y1), y1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(p.y2), y2);
  _mm_store_si128(reinterpret_cast<__m128i*>(p.x1), x1);
  _mm_store_si128(reinterpret_cast<__m128i*>(p.x2), x2);
}

// By whether the coefficients are held less 2^31.
constexpr Run runs[2] = {run<false>, run<true>};

}  // namespace KT_SET
