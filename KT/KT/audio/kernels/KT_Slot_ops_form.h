// Operations on vectors of four 64-bit slots that hold one 32-bit word each
// in their low halves, shared by the forms of the passes that work so. A
// form header includes this file inside its set's namespace, with the set
// open (KT_Set_begin.h). No include guard: it is included once per form.

KT_SET_TARGET KT_SET_INLINE __m256i words(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }

// The low word of (a * c) >> S in each slot.
template <int S>
KT_SET_TARGET KT_SET_INLINE __m256i product(__m256i a, __m256i c) {
  return _mm256_srli_epi64(_mm256_mul_epi32(a, c), S);
}

// The 8.24 product in each slot: the 64-bit product saturates outside
// [-2^55, 2^55), where its shifted value leaves 32 bits.
KT_SET_TARGET KT_SET_INLINE __m256i product_saturated(__m256i v, __m256i k) {
  const __m256i p = _mm256_mul_epi32(v, k);
#if KT_SET_WIDE
  const __m256i r = _mm256_srai_epi64(p, 24);
  return _mm256_min_epi64(_mm256_max_epi64(r, _mm256_set1_epi64x(INT32_MIN)), _mm256_set1_epi64x(INT32_MAX));
#else
  constexpr int64_t limit = int64_t{1} << 55;
  const __m256i r = _mm256_srli_epi64(p, 24);
  const __m256i high = _mm256_blendv_epi8(r, _mm256_set1_epi64x(INT32_MAX), _mm256_cmpgt_epi64(p, _mm256_set1_epi64x(limit - 1)));
  return _mm256_blendv_epi8(high, _mm256_set1_epi64x(0x80000000), _mm256_cmpgt_epi64(_mm256_set1_epi64x(-limit), p));
#endif
}

// The wrapping sum of the slots' low words.
KT_SET_TARGET KT_SET_INLINE int32_t slot_sum(__m256i a) {
  const __m128i h = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  return _mm_cvtsi128_si32(_mm_add_epi32(h, _mm_unpackhi_epi64(h, h)));
}

// One sample of a band-pass filter in each slot, as it writes in "set": d is
// the input difference x - x2, y1 and y2 the outputs before. Returns the
// output.
KT_SET_TARGET KT_SET_INLINE __m256i bapass_slots(__m256i d, __m256i y1, __m256i y2, __m256i c1, __m256i c2, __m256i c3) {
  const __m256i rest = _mm256_add_epi32(_mm256_sub_epi32(product<31>(d, c3), y2), product<31>(y2, c2));
  return _mm256_add_epi32(rest, _mm256_slli_epi32(_mm256_sub_epi32(y1, product<31>(y1, c1)), 1));
}
