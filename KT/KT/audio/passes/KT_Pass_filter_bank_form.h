// One instruction set's form of the filter bank pass. Its unit, and the
// units of passes that take the bank along, include this file once per set,
// between KT_Set_begin.h and KT_Set_end.h, at file scope; it opens
// kt_bank::KT_SET.
//
// A vector holds four filters, one in the low word of each 64-bit slot, so
// that one multiplication forms the four 64-bit products of a Q31 or 8.24
// product; the high words carry nothing of use and are never read.
//
// Everything but run is forced inline: a vector returned from a call would
// cost a store and a load per sample, and is not passed alike by every ABI.

#include <utility>

#include "KT/KT/audio/passes/KT_Pass_filter_bank.h"

namespace kt_bank {
namespace KT_SET {

#include "KT/KT/audio/kernels/KT_Slot_ops_form.h"

// Two samples' slot vectors in one, a's low words in the even words and
// b's in the odd ones: a0 b0 a1 b1 | a2 b2 a3 b3. Pairing them as they come
// keeps fewer vectors alive across the samples.
KT_SET_TARGET KT_SET_INLINE __m256i slot_pair(__m256i a, __m256i b) {
  return _mm256_blend_epi32(a, _mm256_slli_epi64(b, 32), 0xAA);
}

// The slot sums of four samples, in sample order, from the pairs of
// samples 0 and 1 and of samples 2 and 3.
KT_SET_TARGET KT_SET_INLINE __m128i pair_sums(__m256i p01, __m256i p23) {
  // a0+a2 b0+b2 a1+a3 b1+b3 | the same of the second pair.
  const __m256i c = _mm256_add_epi32(_mm256_permute2x128_si256(p01, p23, 0x20), _mm256_permute2x128_si256(p01, p23, 0x31));
  // s0 s1 s0 s1 | s2 s3 s2 s3.
  const __m256i e = _mm256_add_epi32(c, _mm256_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(e, _MM_SHUFFLE(3, 1, 2, 0)));
}

// One sample of vector I's filters for the input difference d = x - x2 (in
// every slot): y2 becomes the new output. Returns the gains' products.
// Vector 0 holds the lanes whose gains can saturate, and with SaturateAll
// every one.
template <int I, bool SaturateAll>
KT_SET_TARGET KT_SET_INLINE __m256i vector_step(const Bank& b, __m256i d, __m256i y1, __m256i& y2) {
  // c1 and c2 are held less 2^31: Q(y, c - 2^31) = Q(y, c) - y, exactly.
  const __m256i rest = _mm256_add_epi32(product<31>(d, words(b.vector[I].c3)), product<31>(y2, words(b.vector[I].c2)));
  const __m256i q1 = product<31>(y1, words(b.vector[I].c1));
  y2 = _mm256_sub_epi32(rest, _mm256_add_epi32(q1, q1));
  if constexpr (I == 0 || SaturateAll) {
    return product_saturated(y2, words(b.vector[I].k));
  } else {
    return product<24>(y2, words(b.vector[I].k));
  }
}

// One sample of every filter: y2[i] becomes the new output, so the caller
// swaps the roles of the two arrays from sample to sample. Returns the
// gains' slot sums.
template <bool SaturateAll, int... I>
KT_SET_TARGET KT_SET_INLINE __m256i step(const Bank& b, __m256i d, const __m256i* y1, __m256i* y2,
                                           std::integer_sequence<int, I...>) {
  __m256i sum = _mm256_setzero_si256();
  ((sum = _mm256_add_epi32(sum, vector_step<I, SaturateAll>(b, d, y1[I], y2[I]))), ...);
  return sum;
}

template <int V, bool SaturateAll>
KT_SET_TARGET void run(Bank& b) {
  constexpr auto vectors = std::make_integer_sequence<int, V>();
  __m256i y1[V], y2[V];
#pragma GCC unroll 8
  for (int i = 0; i < V; ++i) {
    y1[i] = words(b.vector[i].y1);
    y2[i] = words(b.vector[i].y2);
  }
  const int32_t* in = b.in;
  int32_t* sum = b.sum;
  int32_t* last = b.last;
  alignas(32) int32_t d[kSpan];
  for (int32_t start = 0; start < b.n; start += kSpan) {
    const int32_t len = b.n - start < kSpan ? b.n - start : kSpan;
    // The input differences x - x2, which every filter shares.
    int32_t k = 0;
    for (; k < len && start + k < 2; ++k) d[k] = KT_sub(in[start + k], start + k == 0 ? b.x2 : b.x1);
    for (; k < len; ++k) d[k] = KT_sub(in[start + k], in[start + k - 2]);
    for (k = 0; k + 4 <= len; k += 4) {
      int32_t* const s = sum + start + k;
      int32_t* const t = last + start + k;
      const __m256i a0 = step<SaturateAll>(b, _mm256_set1_epi32(d[k]), y1, y2, vectors);
      _mm_storeu_si32(t, _mm256_castsi256_si128(y2[0]));
      const __m256i p01 = slot_pair(a0, step<SaturateAll>(b, _mm256_set1_epi32(d[k + 1]), y2, y1, vectors));
      _mm_storeu_si32(t + 1, _mm256_castsi256_si128(y1[0]));
      const __m256i a2 = step<SaturateAll>(b, _mm256_set1_epi32(d[k + 2]), y1, y2, vectors);
      _mm_storeu_si32(t + 2, _mm256_castsi256_si128(y2[0]));
      const __m256i p23 = slot_pair(a2, step<SaturateAll>(b, _mm256_set1_epi32(d[k + 3]), y2, y1, vectors));
      _mm_storeu_si32(t + 3, _mm256_castsi256_si128(y1[0]));
      __m128i total = pair_sums(p01, p23);
      if (b.addFirst) total = _mm_add_epi32(total, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(s), total);
    }
    // The block's last samples, one by one.
    for (; k < len; ++k) {
      const __m256i a = step<SaturateAll>(b, _mm256_set1_epi32(d[k]), y1, y2, vectors);
      const int32_t j = start + k;
      last[j] = _mm256_cvtsi256_si32(y2[0]);
      sum[j] = b.addFirst ? KT_add(sum[j], slot_sum(a)) : slot_sum(a);
#pragma GCC unroll 8
      for (int i = 0; i < V; ++i) std::swap(y1[i], y2[i]);
    }
  }
#pragma GCC unroll 8
  for (int i = 0; i < V; ++i) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.vector[i].y1), y1[i]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.vector[i].y2), y2[i]);
  }
}

// One sample of vector I of the bank, its outputs kept in the record, for
// the passes that take the bank along in their loops and spread its vectors
// over their own steps: d is every filter's input difference x - x2.
// Returns the gains' products.
template <int I, bool SaturateAll>
KT_SET_TARGET KT_SET_INLINE __m256i vectorFrame(Bank& b, __m256i d) {
  const __m256i y1 = words(b.vector[I].y1);
  __m256i y2 = words(b.vector[I].y2);
  const __m256i products = vector_step<I, SaturateAll>(b, d, y1, y2);
  _mm256_store_si256(reinterpret_cast<__m256i*>(b.vector[I].y1), y2);
  _mm256_store_si256(reinterpret_cast<__m256i*>(b.vector[I].y2), y1);
  return products;
}

// One sample of the bank, its vectors' outputs kept in the record: d is
// every filter's input difference x - x2. Returns the gains' sum; last gets
// the last filter's output.
template <int V, bool SaturateAll>
KT_SET_TARGET KT_SET_INLINE int32_t frame(Bank& b, int32_t d, int32_t& last) {
  __m256i y1[V], y2[V];
#pragma GCC unroll 8
  for (int i = 0; i < V; ++i) {
    y1[i] = words(b.vector[i].y1);
    y2[i] = words(b.vector[i].y2);
  }
  const __m256i sum = step<SaturateAll>(b, _mm256_set1_epi32(d), y1, y2, std::make_integer_sequence<int, V>());
#pragma GCC unroll 8
  for (int i = 0; i < V; ++i) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.vector[i].y1), y2[i]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.vector[i].y2), y1[i]);
  }
  last = _mm256_cvtsi256_si32(y2[0]);
  return slot_sum(sum);
}

// By vector count less one, and whether every vector's gains can saturate.
constexpr Run runs[kMaxVectors][2] = {
    {run<1, false>, run<1, true>}, {run<2, false>, run<2, true>}, {run<3, false>, run<3, true>},
    {run<4, false>, run<4, true>}, {run<5, false>, run<5, true>},
};

}  // namespace KT_SET
}  // namespace kt_bank
