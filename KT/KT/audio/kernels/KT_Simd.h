// The one place where kernels and passes choose their form. The build
// assumes no more than SSE2 on x86; the wider forms are compiled per
// function (GCC and Clang) and run when the processor has their
// instructions and the level limit allows them. Every choice asks
// KT_simd_allows (or KT_Forms::pick) when it runs, so a limit set by a test
// holds for every kernel from the next block on.
#pragma once

#include <atomic>
#include <cstdint>

// Instruction set levels: what the processor has, unless lowered (tests
// hold each form against the plain path that way).
enum : int32_t {
  KT_SIMD_SSE2 = 0,
  KT_SIMD_AVX2 = 1,
  KT_SIMD_AVX512 = 2,
  KT_SIMD_AVX512_IFMA = 3,  // with the 52-bit integer multiply-add
  KT_SIMD_BEST = KT_SIMD_AVX512_IFMA,
};
int32_t KT_simd_level();
void KT_simd_limit(int32_t level);

// The form a kernel or pass ran in: plain C++, or the instruction set its
// vector code uses.
enum KT_Isa : uint8_t {
  KT_ISA_PLAIN,
  KT_ISA_SSE2,
  KT_ISA_AVX2,
  KT_ISA_AVX512,
  KT_ISA_AVX512_IFMA,
  KT_ISAS,
};
extern const char* const KT_isa_names[KT_ISAS];  // "plain", "sse2", "avx2", "avx512", "avx512-ifma"

// The level an instruction set needs; plain code and SSE2 run everywhere.
constexpr int32_t KT_isa_level(KT_Isa isa) { return isa <= KT_ISA_SSE2 ? KT_SIMD_SSE2 : static_cast<int32_t>(isa) - 1; }

// Whether a form in `isa` may run now: compiled into this build, offered by
// the processor and within the limit.
inline bool KT_simd_allows(KT_Isa isa) { return KT_isa_level(isa) <= KT_simd_level(); }

// A kernel's or pass's forms, best last; entries without a run function
// stand for a level the kernel has no form of its own for.
template <class Fn, int N>
struct KT_Forms {
  struct Form {
    KT_Isa isa;
    Fn run;
  };
  Form form[N];

  // The best form the current level allows; null when none does.
  const Form* pick() const {
    const int32_t level = KT_simd_level();
    for (int i = N - 1; i >= 0; --i) {
      if (form[i].run && KT_isa_level(form[i].isa) <= level) return &form[i];
    }
    return nullptr;
  }
};

// What the kernels with more than one form and the fused passes ran, for
// tools that show it (ventrix bench --forms).
enum KT_Unit : int32_t {
  KT_UNIT_BAPASS,
  KT_UNIT_LOPASS,
  KT_UNIT_DIST,
  KT_UNIT_OVERSAM,
  KT_UNIT_KOEF,
  KT_UNIT_INPUT_STAGE,  // the first fused pass
  KT_UNIT_BANDS,
  KT_UNIT_BAND_CHAIN,
  KT_UNIT_BAND_END,
  KT_UNIT_FILTER_BANK,
  KT_UNIT_OUTPUT_STAGE,
  KT_UNITS,
};
extern const char* const KT_unit_names[KT_UNITS];
constexpr bool KT_unit_is_pass(int32_t unit) { return unit >= KT_UNIT_INPUT_STAGE; }

// Samples by unit and form, kept by each pipe. Only the thread that runs
// the pipe adds, so an addition is a plain load and store; other threads
// read whenever they like, and clear while the pipe is not processing.
struct KT_Form_counts {
  // Kernels: samples in each form. Passes: lane samples of their first
  // stage that the pass ran in each form, and in `without` those that the
  // effects ran on their own where the pass suits the stages but was not
  // taken (no form at the level, a block the group could not run as one,
  // settings the pass does not take).
  // And in `carried` the samples of a pass that another pass ran in its
  // own loop (counted in `samples` too).
  std::atomic<uint64_t> samples[KT_UNITS][KT_ISAS] = {};
  std::atomic<uint64_t> without[KT_UNITS] = {};
  std::atomic<uint64_t> carried[KT_UNITS] = {};

  void add(KT_Unit unit, KT_Isa isa, int64_t n) { bump(samples[unit][isa], n); }
  void addWithout(KT_Unit unit, int64_t n) { bump(without[unit], n); }
  void addCarried(KT_Unit unit, int64_t n) { bump(carried[unit], n); }
  void clear() {
    for (auto& row : samples) {
      for (auto& c : row) c.store(0, std::memory_order_relaxed);
    }
    for (auto& c : without) c.store(0, std::memory_order_relaxed);
    for (auto& c : carried) c.store(0, std::memory_order_relaxed);
  }

 private:
  static void bump(std::atomic<uint64_t>& c, int64_t n) {
    if (n > 0) c.store(c.load(std::memory_order_relaxed) + static_cast<uint64_t>(n), std::memory_order_relaxed);
  }
};

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define KT_AVX2 1
#define KT_TARGET_AVX2 __attribute__((target("avx2")))
#endif

#if defined(KT_AVX2) && defined(__x86_64__)
// The AVX-512 forms work on 256-bit vectors: they want the 32 registers,
// the 64-bit shifts, minima and conversions and the mask registers (and the
// fused multiply-add, which every processor with them has), not the wider
// vectors (whose clock penalty some processors pay). Only the 64-bit
// build has them; with eight registers they would gain nothing.
#define KT_AVX512 1
#define KT_TARGET_AVX512 __attribute__((target("avx2,fma,avx512f,avx512vl,avx512dq,avx512bw")))
#define KT_TARGET_AVX512_IFMA __attribute__((target("avx2,fma,avx512f,avx512vl,avx512dq,avx512bw,avx512ifma")))
#endif

#ifdef KT_AVX2
// Eight lanes of eight samples: rows[i] holds lane i's samples t..t+7 on
// entry and, on return, sample t+i of every lane (and the other way round).
KT_TARGET_AVX2 inline void KT_transpose8(__m256i rows[8]) {
  const __m256i a0 = _mm256_unpacklo_epi32(rows[0], rows[1]), a1 = _mm256_unpackhi_epi32(rows[0], rows[1]);
  const __m256i a2 = _mm256_unpacklo_epi32(rows[2], rows[3]), a3 = _mm256_unpackhi_epi32(rows[2], rows[3]);
  const __m256i a4 = _mm256_unpacklo_epi32(rows[4], rows[5]), a5 = _mm256_unpackhi_epi32(rows[4], rows[5]);
  const __m256i a6 = _mm256_unpacklo_epi32(rows[6], rows[7]), a7 = _mm256_unpackhi_epi32(rows[6], rows[7]);
  const __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
  rows[0] = _mm256_permute2x128_si256(b0, b4, 0x20);
  rows[1] = _mm256_permute2x128_si256(b1, b5, 0x20);
  rows[2] = _mm256_permute2x128_si256(b2, b6, 0x20);
  rows[3] = _mm256_permute2x128_si256(b3, b7, 0x20);
  rows[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
  rows[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
  rows[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
  rows[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

// Q31 products of eight signed lanes: low 32 bits of (a * c) >> 31. cOdd is
// c shifted right by 32 in each 64-bit half, worked out once.
KT_TARGET_AVX2 inline __m256i KT_q31_x8(__m256i a, __m256i c, __m256i cOdd) {
  const __m256i even = _mm256_mul_epi32(a, c);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), cOdd);
  return _mm256_blend_epi32(_mm256_srli_epi64(even, 31), _mm256_slli_epi64(odd, 1), 0xAA);
}

// Writes v over eight words by output mode.
KT_TARGET_AVX2 inline void KT_put_x8(int32_t mode, int32_t* out, __m256i v) {
  __m256i* p = reinterpret_cast<__m256i*>(out);
  if (mode == 0) {
    _mm256_storeu_si256(p, v);
    return;
  }
  const __m256i d = _mm256_loadu_si256(p);
  const __m256i zero = _mm256_setzero_si256();
  __m256i w;
  switch (mode) {
    case 1: w = _mm256_add_epi32(d, v); break;
    case 2: w = _mm256_sub_epi32(d, v); break;
    case 3: w = _mm256_sub_epi32(zero, v); break;
    case 4: w = _mm256_sub_epi32(zero, _mm256_add_epi32(d, v)); break;
    default: w = _mm256_sub_epi32(v, d); break;
  }
  _mm256_storeu_si256(p, w);
}
#endif

#ifdef KT_AVX2
// Four lanes of four samples, transposed in place as KT_transpose8 does.
KT_TARGET_AVX2 inline void KT_transpose4(__m128i r[4]) {
  const __m128i a0 = _mm_unpacklo_epi32(r[0], r[1]), a1 = _mm_unpackhi_epi32(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi32(r[2], r[3]), a3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(a0, a2);
  r[1] = _mm_unpackhi_epi64(a0, a2);
  r[2] = _mm_unpacklo_epi64(a1, a3);
  r[3] = _mm_unpackhi_epi64(a1, a3);
}

// Four lanes held in the low words of 64-bit slots, so that one signed or
// unsigned multiplication forms all four 64-bit products; and back.
KT_TARGET_AVX2 inline __m256i KT_slots(__m128i v) { return _mm256_cvtepi32_epi64(v); }
KT_TARGET_AVX2 inline __m128i KT_packed(__m256i v) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// Writes v over four words by output mode.
KT_TARGET_AVX2 inline void KT_put_x4(int32_t mode, int32_t* out, __m128i v) {
  __m128i* p = reinterpret_cast<__m128i*>(out);
  if (mode == 0) {
    _mm_storeu_si128(p, v);
    return;
  }
  const __m128i d = _mm_loadu_si128(p);
  const __m128i zero = _mm_setzero_si128();
  __m128i w;
  switch (mode) {
    case 1: w = _mm_add_epi32(d, v); break;
    case 2: w = _mm_sub_epi32(d, v); break;
    case 3: w = _mm_sub_epi32(zero, v); break;
    case 4: w = _mm_sub_epi32(zero, _mm_add_epi32(d, v)); break;
    default: w = _mm_sub_epi32(v, d); break;
  }
  _mm_storeu_si128(p, w);
}
#endif
