#include "KT/KT/audio/effects/KT_Effect_Arith.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KT_ARITH_SSE2 1
#endif
#include "KT/KT/audio/kernels/KT_Simd.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"

const char* const KT_operation_names[KT_OPERATIONS] = {"add", "sub", "mul", "div"};

namespace {

// The operations; Oper and Koef differ in "add" and in what counts as a
// negative operand for "div".
template <int Op, bool Koef>
inline int32_t apply(int32_t a, int32_t b) {
  if constexpr (Op == KT_OPER_ADD) {
    if constexpr (Koef) {
      return KT_add(a, b);
    } else {
      return KT_add_saturated(a, b);
    }
  } else if constexpr (Op == KT_OPER_SUB) {
    return KT_sub(a, b);
  } else if constexpr (Op == KT_OPER_MUL) {
    return KT_mul824(a, b);
  } else {
    return KT_quotient824<Koef>(a, b);
  }
}

using CopyKernel = void (*)(const int32_t* src, int32_t* dst, int32_t m, std::ptrdiff_t is, std::ptrdiff_t os);

template <int M>
void copy_kernel(const int32_t* src, int32_t* dst, int32_t m, std::ptrdiff_t is, std::ptrdiff_t os) {
  // Arrays that overlap keep the plain order: a write may feed a later read.
  const int32_t* srcEnd = src + (m - 1) * is;
  const int32_t* dstEnd = dst + (m - 1) * os;
  if (dstEnd < src || srcEnd < dst) {
    // Unit strides: a loop the compiler vectorises. Other strides (the
    // plug-in's decimation by 8): four independent loads, then four stores.
    if (is == 1 && os == 1) {
      for (int32_t j = 0; j < m; ++j) KT_put<M>(dst + j, src[j]);
      return;
    }
    int32_t j = 0;
    for (const int32_t* s = src; j + 4 <= m; j += 4, s += 4 * is) {
      const int32_t a = s[0], b = s[is], c = s[2 * is], d = s[3 * is];
      int32_t* o = dst + j * os;
      KT_put<M>(o, a);
      KT_put<M>(o + os, b);
      KT_put<M>(o + 2 * os, c);
      KT_put<M>(o + 3 * os, d);
    }
    for (; j < m; ++j) KT_put<M>(dst + j * os, src[j * is]);
    return;
  }
  for (int32_t j = 0; j < m; ++j) KT_put<M>(dst + j * os, src[j * is]);
}

constexpr CopyKernel copy_kernels[KT_MODES] = {copy_kernel<0>, copy_kernel<1>, copy_kernel<2>,
                                               copy_kernel<3>, copy_kernel<4>, copy_kernel<5>};

#ifdef KT_ARITH_SSE2
// Four 8.24 products at once. SSE2 multiplies unsigned 32-bit lanes into
// 64 bits; the signed high words follow by subtracting b where a < 0 and a
// where b < 0. The shifted product fits 32 bits exactly when bits 23..31 of
// the high word agree; otherwise it saturates to the product's sign.
inline __m128i mul824_x4(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  const __m128i e = _mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 2, 0));  // lo0 lo2 hi0 hi2
  const __m128i o = _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 2, 0));   // lo1 lo3 hi1 hi3
  const __m128i lo = _mm_unpacklo_epi32(e, o);
  const __m128i correction = _mm_add_epi32(_mm_and_si128(_mm_srai_epi32(a, 31), b), _mm_and_si128(_mm_srai_epi32(b, 31), a));
  const __m128i hi = _mm_sub_epi32(_mm_unpackhi_epi32(e, o), correction);
  const __m128i shifted = _mm_or_si128(_mm_srli_epi32(lo, 24), _mm_slli_epi32(hi, 8));
  const __m128i sign = _mm_srai_epi32(hi, 31);
  const __m128i fits = _mm_cmpeq_epi32(_mm_srai_epi32(hi, 23), sign);
  const __m128i saturated = _mm_xor_si128(sign, _mm_set1_epi32(0x7FFFFFFF));
  return _mm_or_si128(_mm_and_si128(fits, shifted), _mm_andnot_si128(fits, saturated));
}

template <int M>
inline void put_x4(int32_t* out, __m128i v) {
  __m128i* p = reinterpret_cast<__m128i*>(out);
  if constexpr (M == KT_MODE_SET) {
    _mm_storeu_si128(p, v);
  } else {
    const __m128i d = _mm_loadu_si128(p);
    const __m128i zero = _mm_setzero_si128();
    __m128i w;
    if constexpr (M == KT_MODE_ADD) {
      w = _mm_add_epi32(d, v);
    } else if constexpr (M == KT_MODE_SUB) {
      w = _mm_sub_epi32(d, v);
    } else if constexpr (M == KT_MODE_STN) {
      w = _mm_sub_epi32(zero, v);
    } else if constexpr (M == KT_MODE_ADN) {
      w = _mm_sub_epi32(zero, _mm_add_epi32(d, v));
    } else {
      w = _mm_sub_epi32(v, d);
    }
    _mm_storeu_si128(p, w);
  }
}
#endif

#ifdef KT_AVX2
// Gains run eight samples at a time on processors with AVX2.
// Eight 8.24 products of signed lanes: the even and odd lanes' 64-bit
// products give bits 24..55 (the shifted value) and bits 32..63, whose top
// nine bits agree exactly when the shifted product fits 32 bits.
KT_TARGET_AVX2 inline __m256i mul824_x8(__m256i a, __m256i b) {
  const __m256i even = _mm256_mul_epi32(a, b);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
  const __m256i shifted = _mm256_blend_epi32(_mm256_srli_epi64(even, 24), _mm256_slli_epi64(odd, 8), 0xAA);
  const __m256i hi = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
  const __m256i sign = _mm256_srai_epi32(hi, 31);
  const __m256i fits = _mm256_cmpeq_epi32(_mm256_srai_epi32(hi, 23), sign);
  const __m256i saturated = _mm256_xor_si256(sign, _mm256_set1_epi32(0x7FFFFFFF));
  return _mm256_blendv_epi8(saturated, shifted, fits);
}

template <int M>
KT_TARGET_AVX2 inline void put_x8(int32_t* out, __m256i v) {
  __m256i* p = reinterpret_cast<__m256i*>(out);
  if constexpr (M == KT_MODE_SET) {
    _mm256_storeu_si256(p, v);
  } else {
    const __m256i d = _mm256_loadu_si256(p);
    const __m256i zero = _mm256_setzero_si256();
    __m256i w;
    if constexpr (M == KT_MODE_ADD) {
      w = _mm256_add_epi32(d, v);
    } else if constexpr (M == KT_MODE_SUB) {
      w = _mm256_sub_epi32(d, v);
    } else if constexpr (M == KT_MODE_STN) {
      w = _mm256_sub_epi32(zero, v);
    } else if constexpr (M == KT_MODE_ADN) {
      w = _mm256_sub_epi32(zero, _mm256_add_epi32(d, v));
    } else {
      w = _mm256_sub_epi32(v, d);
    }
    _mm256_storeu_si256(p, w);
  }
}

// Returns how many samples it has done (a multiple of eight).
template <int M>
KT_TARGET_AVX2 int32_t koef_mul_x8(const int32_t* x, int32_t* dst, int32_t n, int32_t kw) {
  const __m256i vk = _mm256_set1_epi32(kw);
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    put_x8<M>(dst + k, mul824_x8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k)), vk));
  }
  return k;
}
#endif

// Products run four samples at a time where SSE2 is available. Each output
// depends only on the inputs at its own index, so this is safe in place.
using OperKernel = void (*)(const int32_t* a, const int32_t* b, int32_t* dst, int32_t n);

template <int Op, int M>
void oper_kernel(const int32_t* a, const int32_t* b, int32_t* dst, int32_t n) {
  int32_t k = 0;
#ifdef KT_ARITH_SSE2
  if constexpr (Op == KT_OPER_MUL) {
    for (; k + 4 <= n; k += 4) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
      put_x4<M>(dst + k, mul824_x4(va, vb));
    }
  }
#endif
  for (; k < n; ++k) KT_put<M>(dst + k, apply<Op, false>(a[k], b[k]));
}

using KoefKernel = void (*)(const int32_t* x, int32_t* dst, int32_t n, int32_t kw);

template <int Op, int M>
void koef_kernel(const int32_t* x, int32_t* dst, int32_t n, int32_t kw) {
  int32_t k = 0;
#ifdef KT_ARITH_SSE2
  if constexpr (Op == KT_OPER_MUL) {
#ifdef KT_AVX2
    if (KT_simd_allows(KT_ISA_AVX2)) k = koef_mul_x8<M>(x, dst, n, kw);
#endif
    const __m128i vk = _mm_set1_epi32(kw);
    for (; k + 4 <= n; k += 4) {
      put_x4<M>(dst + k, mul824_x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)), vk));
    }
  }
#endif
  for (; k < n; ++k) KT_put<M>(dst + k, apply<Op, true>(x[k], kw));
}

// The form koef_kernel runs an operation over n samples in.
KT_Isa koef_isa(int32_t operation, int32_t n) {
  if (operation != KT_OPER_MUL) return KT_ISA_PLAIN;
#ifdef KT_AVX2
  if (n >= 8 && KT_simd_allows(KT_ISA_AVX2)) return KT_ISA_AVX2;
#endif
#ifdef KT_ARITH_SSE2
  if (n >= 4) return KT_ISA_SSE2;
#endif
  return KT_ISA_PLAIN;
}

// Tables indexed by operation * 6 + mode.
template <std::size_t... I>
constexpr auto oper_table(std::index_sequence<I...>) {
  return std::array<OperKernel, sizeof...(I)>{oper_kernel<I / KT_MODES, I % KT_MODES>...};
}
template <std::size_t... I>
constexpr auto koef_table(std::index_sequence<I...>) {
  return std::array<KoefKernel, sizeof...(I)>{koef_kernel<I / KT_MODES, I % KT_MODES>...};
}
constexpr auto oper_kernels = oper_table(std::make_index_sequence<KT_OPERATIONS * KT_MODES>());
constexpr auto koef_kernels = koef_table(std::make_index_sequence<KT_OPERATIONS * KT_MODES>());

}  // namespace

void KT_Effect_Copy::process() {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  if (!i || !o) return;
  const int32_t* src = activeSamples(i);
  int32_t* dst = activeSamples(o);
  const int32_t m0 = mode.load();
  if (!src || !dst || (src == dst && m0 == KT_MODE_SET)) return;
  // Strides below 1 would divide by zero or walk backwards out of the buffers.
  const int32_t is = std::max(inputStride.load(), 1);
  const int32_t os = std::max(outputStride.load(), 1);
  int32_t m = i->usableLength() / is;
  m = std::min(m, (o->capacity - 1) / os + 1);
  if (m <= 0) return;
  copy_kernels[m0](src, dst, m, is, os);
}

void KT_Effect_Oper::process() {
  KT_Buffer* ia = input1.load();
  KT_Buffer* ib = input2.load();
  KT_Buffer* o = output.load();
  if (!ia || !ib || !o) return;
  const int32_t n = KT_block_length(ia, ib, o);
  int32_t* dst = activeSamples(o);
  const int32_t* b = activeSamples(ib);
  const int32_t* a = activeSamples(ia);
  if (!a || !b || !dst || n <= 0) return;
  oper_kernels[static_cast<std::size_t>(operation.load() * KT_MODES + mode.load())](a, b, dst, n);
}

void KT_Effect_Koef::process() {
  const Block b = ioBlock(input.load(), output.load());
  if (b.n == 0) return;
  const int32_t op = operation.load();
  tally(KT_UNIT_KOEF, koef_isa(op, b.n), b.n);
  koef_kernels[static_cast<std::size_t>(op * KT_MODES + mode.load())](b.in, b.out, b.n, k.load());
}

bool KT_Effect_Copy::describe(KT_Lane& lane) const {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  const int32_t m0 = mode.load();
  // Copying onto itself in "set" mode does nothing; the plain path says so.
  if (!i || !o || i == o) return false;
  const int32_t is = std::max(inputStride.load(), 1);
  const int32_t os = std::max(outputStride.load(), 1);
  const int32_t m = std::min(i->usableLength() / is, (o->capacity - 1) / os + 1);
  if (!KT_describe_io(lane, i, o, m, m0, m0 == KT_MODE_SET && os == 1)) return false;
  lane.settings[0] = is;
  lane.settings[1] = os;
  return true;
}

void KT_Effect_Copy::processLane(const KT_Lane& lane) {
  copy_kernels[lane.mode](lane.arrays[0], lane.arrays[1], lane.n, lane.settings[0], lane.settings[1]);
}

bool KT_Effect_Koef::describe(KT_Lane& lane) const {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  if (!i || !o) return false;
  const int32_t m = mode.load();
  if (!KT_describe_io(lane, i, o, KT_block_length(i, o), m, m == KT_MODE_SET)) return false;
  // Operation and mode in one index.
  lane.mode = operation.load() * KT_MODES + m;
  return true;
}

void KT_Effect_Koef::processLane(const KT_Lane& lane) {
  tally(KT_UNIT_KOEF, koef_isa(lane.mode / KT_MODES, lane.n), lane.n);
  koef_kernels[static_cast<std::size_t>(lane.mode)](lane.arrays[0], lane.arrays[1], lane.n, k.load());
}

KT_value KT_Effect_Copy::m_is(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Copy>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->inputStride.store(v.asInt());
    KT_lane_changed();
  }
  return KT_value::ofInt(self->inputStride.load());
}

KT_value KT_Effect_Copy::m_os(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Copy>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->outputStride.store(v.asInt());
    KT_lane_changed();
  }
  return KT_value::ofInt(self->outputStride.load());
}

namespace {
template <class T>
KT_value operation_option(KT_Object* o, KT_value v) {
  auto* self = KT_subject<T>(o);
  if (!self) return KT_EMPTY;
  int i = KT_name_index(v, KT_operation_names, KT_OPERATIONS);
  if (i >= 0) {
    self->operation.store(i);
    KT_lane_changed();
  }
  return KT_value::ofString(KT_operation_names[self->operation.load()]);
}
}  // namespace

KT_value KT_Effect_Oper::m_oper(KT_Object* o, KT_value v) { return operation_option<KT_Effect_Oper>(o, v); }
KT_value KT_Effect_Koef::m_oper(KT_Object* o, KT_value v) { return operation_option<KT_Effect_Koef>(o, v); }

KT_value KT_Effect_Koef::m_k(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Koef>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setK(std::bit_cast<float>(static_cast<uint32_t>(v.value)));
  return KT_value::ofInt(self->k.load());
}

void KT_Effect_Koef::setK(float real) { k.store(KT_coefficient(static_cast<double>(real) * (1.0 / 127) * 2147483648.0)); }

const KT_Descriptor KT_Effect_Copy_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Copy>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Copy, &KT_Effect_Copy::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Copy, &KT_Effect_Copy::output>),
    KT_Option::option("is", &KT_Effect_Copy::m_is),
    KT_Option::option("os", &KT_Effect_Copy::m_os),
    KT_Option::end(KT_Effect_descriptor),
};

const KT_Descriptor KT_Effect_Oper_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Oper>),
    KT_Option::option("i1", &KT_buffer_option<KT_Effect_Oper, &KT_Effect_Oper::input1>),
    KT_Option::option("i2", &KT_buffer_option<KT_Effect_Oper, &KT_Effect_Oper::input2>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Oper, &KT_Effect_Oper::output>),
    KT_Option::option("oper", &KT_Effect_Oper::m_oper),
    KT_Option::end(KT_Effect_descriptor),
};

const KT_Descriptor KT_Effect_Koef_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Koef>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Koef, &KT_Effect_Koef::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Koef, &KT_Effect_Koef::output>),
    KT_Option::option("oper", &KT_Effect_Koef::m_oper),
    KT_Option::option("k", &KT_Effect_Koef::m_k),
    KT_Option::end(KT_Effect_descriptor),
};
