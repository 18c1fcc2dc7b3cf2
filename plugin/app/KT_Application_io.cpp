#include "plugin/app/KT_Application_io.h"

#include <cstring>

#include "KT/KT/audio/pipe/KT_Sample.h"
#include "KT/KT/audio/kernels/KT_Simd.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define KT_IO_SSE2 1
#endif

namespace {

constexpr float kScaleIn = static_cast<float>(KT_SAMPLE_ONE);
constexpr float kScaleOut = 1.0f / static_cast<float>(KT_SAMPLE_ONE);

// minps and maxps return their second operand when either is NaN: the
// upper limit first (1 < x ? 1 : x keeps a NaN), then the lower one
// (x > -1 ? x : -1 turns it into -1), as the scalar tests do.
//
// A denormal input becomes the word 0 whatever is done with it (it is far
// below 2^-30), but a multiplication that meets one takes a microcode assist
// of about a hundred cycles: such lanes are cleared first, with integer
// operations, so that silence fading out costs what full scale costs.
#ifdef KT_IO_SSE2
inline __m128 without_denormals(__m128 x) {
  const __m128i bits = _mm_castps_si128(x);
  const __m128i exponent = _mm_and_si128(bits, _mm_set1_epi32(0x7F800000));
  return _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpeq_epi32(exponent, _mm_setzero_si128()), bits));
}

int32_t from_floats_sse2(const float* in, int32_t* out, int32_t n) {
  const __m128 hi = _mm_set1_ps(1.0f), lo = _mm_set1_ps(-1.0f), scale = _mm_set1_ps(kScaleIn);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_max_ps(_mm_min_ps(hi, without_denormals(_mm_loadu_ps(in + i))), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_cvttps_epi32(_mm_mul_ps(x, scale)));
  }
  return i;
}

int32_t to_floats_sse2(const int32_t* in, float* out0, float* out1, int32_t n) {
  const __m128 scale = _mm_set1_ps(kScaleOut);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 y = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))), scale);
    if (out0) _mm_storeu_ps(out0 + i, y);
    if (out1) _mm_storeu_ps(out1 + i, y);
  }
  return i;
}
#endif

#ifdef KT_AVX2
KT_TARGET_AVX2 inline __m256 without_denormals(__m256 x) {
  const __m256i bits = _mm256_castps_si256(x);
  const __m256i exponent = _mm256_and_si256(bits, _mm256_set1_epi32(0x7F800000));
  return _mm256_castsi256_ps(_mm256_andnot_si256(_mm256_cmpeq_epi32(exponent, _mm256_setzero_si256()), bits));
}

KT_TARGET_AVX2 int32_t from_floats_avx2(const float* in, int32_t* out, int32_t n) {
  const __m256 hi = _mm256_set1_ps(1.0f), lo = _mm256_set1_ps(-1.0f), scale = _mm256_set1_ps(kScaleIn);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_max_ps(_mm256_min_ps(hi, without_denormals(_mm256_loadu_ps(in + i))), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvttps_epi32(_mm256_mul_ps(x, scale)));
  }
  return i;
}

KT_TARGET_AVX2 int32_t to_floats_avx2(const int32_t* in, float* out0, float* out1, int32_t n) {
  const __m256 scale = _mm256_set1_ps(kScaleOut);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 y =
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i))), scale);
    if (out0) _mm256_storeu_ps(out0 + i, y);
    if (out1) _mm256_storeu_ps(out1 + i, y);
  }
  return i;
}
#endif

}  // namespace

void KT_samples_from_floats(const float* in, int32_t* out, int32_t n) {
  if (n <= 0) return;
  if (!in) {
    std::memset(out, 0, sizeof(int32_t) * static_cast<std::size_t>(n));
    return;
  }
  int32_t i = 0;
#ifdef KT_AVX2
  if (KT_simd_allows(KT_ISA_AVX2)) i = from_floats_avx2(in, out, n);
#endif
#ifdef KT_IO_SSE2
  i += from_floats_sse2(in + i, out + i, n - i);
  if (i < n) {
    // The last words through the vector too, which takes no assist.
    float rest[4] = {};
    int32_t words[4];
    std::memcpy(rest, in + i, sizeof(float) * static_cast<std::size_t>(n - i));
    from_floats_sse2(rest, words, 4);
    std::memcpy(out + i, words, sizeof(int32_t) * static_cast<std::size_t>(n - i));
    return;
  }
#endif
  for (; i < n; ++i) out[i] = KT_sample_from_float(in[i]);
}

void KT_floats_from_samples(const int32_t* in, float* out0, float* out1, int32_t n) {
  if (n <= 0 || (!out0 && !out1)) return;
  int32_t i = 0;
#ifdef KT_AVX2
  if (KT_simd_allows(KT_ISA_AVX2)) i = to_floats_avx2(in, out0, out1, n);
#endif
#ifdef KT_IO_SSE2
  i += to_floats_sse2(in + i, out0 ? out0 + i : nullptr, out1 ? out1 + i : nullptr, n - i);
#endif
  for (; i < n; ++i) {
    const float y = KT_sample_to_float(in[i]);
    if (out0) out0[i] = y;
    if (out1) out1[i] = y;
  }
}
