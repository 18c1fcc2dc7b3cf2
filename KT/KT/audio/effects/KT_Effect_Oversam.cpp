#include "KT/KT/audio/effects/KT_Effect_Oversam.h"
#include "KT/KT_convert.h"

#include <algorithm>

#include "KT/KT/audio/kernels/KT_Simd.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"

// Within a group of eight the blend (8 - a)(a*s0 + p0) + a(p1 - (8 - a)*s1)
// is the polynomial 8*p0 + a*(8*s0 - p0 + p1 - 8*s1) + a^2*(s1 - s0); the
// two are equal modulo 2^32, and the second costs fewer multiplications.
#ifdef KT_AVX2
// The same for whole groups of eight, each written as one vector of
// 8*p0 + a*b + a^2*c for a = 0..7; returns the outputs written.
KT_TARGET_AVX2 int32_t oversam_avx2(const int32_t* in, int32_t* out, int32_t n, KT_OversamState& state) {
  KT_OversamState s = state;
  const __m256i a = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i a2 = _mm256_setr_epi32(0, 1, 4, 9, 16, 25, 36, 49);
  int32_t base = 0;
  for (int32_t j = 0; base + 8 <= n; base += 8, ++j) {
    s.slope0 = s.slope1;
    s.p0 = s.p1;
    s.p1 = s.p2;
    s.p2 = in[j] / 8;
    s.slope1 = KT_sub(s.p2, s.p0) / 2 / 8;
    const uint32_t p0 = static_cast<uint32_t>(s.p0), p1 = static_cast<uint32_t>(s.p1);
    const uint32_t s0 = static_cast<uint32_t>(s.slope0), s1 = static_cast<uint32_t>(s.slope1);
    const uint32_t b = 8u * s0 - p0 + p1 - 8u * s1, c = s1 - s0;
    const __m256i v = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(8u * p0)),
                                       _mm256_add_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(static_cast<int32_t>(b))),
                                                        _mm256_mullo_epi32(a2, _mm256_set1_epi32(static_cast<int32_t>(c)))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + base), v);
  }
  state = s;
  return base;
}
#endif

KT_Isa KT_oversam_kernel(const int32_t* in, int32_t* out, int32_t n, KT_OversamState& state) {
  KT_Isa isa = KT_ISA_PLAIN;
#ifdef KT_AVX2
  if (KT_simd_allows(KT_ISA_AVX2)) {
    const int32_t done = oversam_avx2(in, out, n, state);
    if (done == n) return KT_ISA_AVX2;
    // What is left is a tail shorter than eight.
    if (done > 0) isa = KT_ISA_AVX2;
    in += done / 8;
    out += done;
    n -= done;
  }
#endif
  KT_OversamState s = state;
  for (int32_t base = 0, j = 0; base < n; base += 8, ++j) {
    s.slope0 = s.slope1;
    s.p0 = s.p1;
    s.p1 = s.p2;
    s.p2 = in[j] / 8;
    s.slope1 = KT_sub(s.p2, s.p0) / 2 / 8;
    const uint32_t p0 = static_cast<uint32_t>(s.p0), p1 = static_cast<uint32_t>(s.p1);
    const uint32_t s0 = static_cast<uint32_t>(s.slope0), s1 = static_cast<uint32_t>(s.slope1);
    const uint32_t a0 = 8u * p0, b = 8u * s0 - p0 + p1 - 8u * s1, c = s1 - s0;
    int32_t* o = out + base;
    if (n - base >= 8) {
      // Successive values differ by b + (2a + 1)c: adds instead of products.
      uint32_t v = a0, step = b + c;
      for (int a = 0; a < 8; ++a, v += step, step += 2u * c) o[a] = KT_wrap(v);
    } else {
      for (uint32_t a = 0; a < static_cast<uint32_t>(n - base); ++a) o[a] = KT_wrap(a0 + a * b + a * a * c);
    }
  }
  state = s;
  return isa;
}

void KT_Effect_Oversam::process() {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  if (!i || !o) return;
  const int32_t* in = activeSamples(i);
  int32_t* out = activeSamples(o);
  if (!in || !out) return;
  // The output's own length drives the loop; it never reads past the
  // input's block nor writes past the output's storage.
  const int64_t limit = static_cast<int64_t>(i->usableLength()) * 8;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>({o->requestedLength.load(), o->capacity, limit}));
  if (n <= 0) return;
  tally(KT_UNIT_OVERSAM, KT_oversam_kernel(in, out, n, state), n);
}

bool KT_Effect_Oversam::describe(KT_Lane& lane) const {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  if (!i || !o) return false;
  const int64_t limit = static_cast<int64_t>(i->usableLength()) * 8;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>({o->requestedLength.load(), o->capacity, limit}));
  return KT_describe_io(lane, i, o, n, KT_MODE_SET, true);
}

void KT_Effect_Oversam::processLane(const KT_Lane& lane) {
  tally(KT_UNIT_OVERSAM, KT_oversam_kernel(lane.arrays[0], lane.arrays[1], lane.n, state), lane.n);
}

KT_value KT_Effect_Oversam::m_k(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Oversam>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->factor = KT_int_argument(v);
  return KT_value::ofInt(self->factor);
}

const KT_Descriptor KT_Effect_Oversam_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Oversam>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Oversam, &KT_Effect_Oversam::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Oversam, &KT_Effect_Oversam::output>),
    KT_Option::option("k", &KT_Effect_Oversam::m_k),
    KT_Option::end(KT_Effect_descriptor),
};
