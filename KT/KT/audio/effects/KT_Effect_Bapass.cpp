#include "KT/KT/audio/effects/KT_Effect_Bapass.h"

#include <algorithm>
#include <bit>

#include "KT/KT/audio/kernels/KT_Kernels.h"
#include "KT/KT/audio/kernels/KT_Simd.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"

namespace {

using Kernel = void (*)(const int32_t* in, int32_t* out, int32_t n, int32_t c1, int32_t c2, int32_t c3,
                        KT_BapassState& state);

// The same arithmetic as KT_bapass_step, arranged so that the loop-carried
// dependency is one multiplication, one shift and one add. The loop
// carries w = -y1 (mod 2^32). With u = w read as unsigned, y1 = -u + 2^32*j
// where j = 1 exactly when u > 2^31 (y1 > 0), so
//   Q(y1, c1) = bits 31..62 of u*(-c1), plus 2*j*c1,
// and the new w = -v = (2*w - rest + 4*j*c1) + 2*(bits 31..62 of u*(-c1)),
// where everything in the bracket is ready before the product.
template <int M>
void kernel(const int32_t* in, int32_t* out, int32_t n, int32_t c1, int32_t c2, int32_t c3, KT_BapassState& state) {
  const uint64_t negC1 = static_cast<uint64_t>(-static_cast<int64_t>(c1));
  const uint32_t fourC1 = 4u * static_cast<uint32_t>(c1);
  // x2, y2 the words two samples back; x1, y1 one back; w = -y1.
  int32_t x1 = state.x1, x2 = state.x2, y1 = state.y1, y2 = state.y2;
  uint32_t w = 0u - static_cast<uint32_t>(y1);
  const auto step = [&](int32_t x, int32_t xBack2, int32_t yBack2) {
    const uint32_t negRest = KT_opaque(static_cast<uint32_t>(yBack2) - static_cast<uint32_t>(KT_q31(yBack2, c2)) -
                                       static_cast<uint32_t>(KT_q31(KT_sub(x, xBack2), c3)));
    const uint32_t bracket = KT_opaque(negRest + 2u * w + (w > 0x80000000u ? fourC1 : 0u));
    w = bracket + 2u * static_cast<uint32_t>((w * negC1) >> 31);
    return KT_neg(KT_wrap(w));
  };
  // Two samples per pass, so that the state words need no moving.
  int32_t k = 0;
  for (; k + 2 <= n; k += 2) {
    const int32_t xa = in[k], xb = in[k + 1];
    const int32_t va = step(xa, x2, y2);
    KT_put<M>(out + k, va);
    const int32_t vb = step(xb, x1, y1);
    KT_put<M>(out + k + 1, vb);
    x2 = xa;
    x1 = xb;
    y2 = va;
    y1 = vb;
  }
  if (k < n) {
    const int32_t x = in[k];
    const int32_t v = step(x, x2, y2);
    KT_put<M>(out + k, v);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = v;
  }
  state = {x1, x2, y1, y2};
}

constexpr Kernel kernels[KT_MODES] = {kernel<0>, kernel<1>, kernel<2>, kernel<3>, kernel<4>, kernel<5>};

constexpr double twoPi = 6.283185307179586;

void run_step(KT_BapassLane* lanes, int32_t count, int32_t n) {
  for (int32_t i = 0; i < count; ++i) {
    KT_BapassLane& l = lanes[i];
    for (int32_t k = 0; k < n; ++k) KT_put_mode(l.mode, l.out + k, KT_bapass_step(l.in[k], l.state, l.c1, l.c2, l.c3));
  }
}

void run_pairs(KT_BapassLane* lanes, int32_t count, int32_t n) {
  if (n <= 0) return;
  for (int32_t i = 0; i < count; ++i) {
    KT_BapassLane& l = lanes[i];
    kernels[l.mode](l.in, l.out, n, l.c1, l.c2, l.c3, l.state);
  }
}

#ifdef KT_AVX2
// Up to eight filters, one per lane, over the whole groups of eight
// samples; returns how many samples it ran. Mode is the output mode of
// every lane, or -1 when they differ. The lanes' recurrences overlap,
// and the products of eight filters take two multiplications. Lanes beyond
// count read lane 0's input and are dropped.
template <int Mode>
KT_TARGET_AVX2 int32_t lanes8(KT_BapassLane* lanes, int32_t count, int32_t n) {
  const int32_t whole = n & ~7;
  alignas(32) int32_t c1[8] = {}, c2[8] = {}, c3[8] = {}, x1[8] = {}, x2[8] = {}, y1[8] = {}, y2[8] = {};
  const int32_t* in[8];
  bool shared = true;
  for (int32_t i = 0; i < 8; ++i) {
    in[i] = lanes[i < count ? i : 0].in;
    shared = shared && in[i] == in[0];
    if (i >= count) continue;
    const KT_BapassLane& l = lanes[i];
    c1[i] = l.c1;
    c2[i] = l.c2;
    c3[i] = l.c3;
    x1[i] = l.state.x1;
    x2[i] = l.state.x2;
    y1[i] = l.state.y1;
    y2[i] = l.state.y2;
  }
#define KT_LOAD(p) _mm256_load_si256(reinterpret_cast<const __m256i*>(p))
  const __m256i k1 = KT_LOAD(c1), k2 = KT_LOAD(c2), k3 = KT_LOAD(c3);
  const __m256i k1o = _mm256_srli_epi64(k1, 32), k2o = _mm256_srli_epi64(k2, 32), k3o = _mm256_srli_epi64(k3, 32);
  __m256i vx1 = KT_LOAD(x1), vx2 = KT_LOAD(x2), vy1 = KT_LOAD(y1), vy2 = KT_LOAD(y2);
#undef KT_LOAD
  for (int32_t t = 0; t < whole; t += 8) {
    __m256i rows[8];
    if (shared) {
      for (int32_t s = 0; s < 8; ++s) rows[s] = _mm256_set1_epi32(in[0][t + s]);
    } else {
      for (int32_t i = 0; i < 8; ++i) rows[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[i] + t));
      KT_transpose8(rows);
    }
    for (int32_t s = 0; s < 8; ++s) {
      const __m256i x = rows[s];
      const __m256i rest = _mm256_add_epi32(_mm256_sub_epi32(KT_q31_x8(_mm256_sub_epi32(x, vx2), k3, k3o), vy2),
                                            KT_q31_x8(vy2, k2, k2o));
      const __m256i v =
          _mm256_add_epi32(rest, _mm256_slli_epi32(_mm256_sub_epi32(vy1, KT_q31_x8(vy1, k1, k1o)), 1));
      vx2 = vx1;
      vx1 = x;
      vy2 = vy1;
      vy1 = v;
      rows[s] = v;
    }
    KT_transpose8(rows);
    for (int32_t i = 0; i < count; ++i) KT_put_x8(Mode >= 0 ? Mode : lanes[i].mode, lanes[i].out + t, rows[i]);
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(x1), vx1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(x2), vx2);
  _mm256_store_si256(reinterpret_cast<__m256i*>(y1), vy1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(y2), vy2);
  for (int32_t i = 0; i < count; ++i) lanes[i].state = {x1[i], x2[i], y1[i], y2[i]};
  return whole;
}

// Up to four filters in the low words of 64-bit slots: one multiplication
// per product for all four, fewer instructions than eight lanes when only
// a few are filled. Short: every c1 and c2 is 0 or more, and they are held
// less 2^31; Q(y, c - 2^31) = Q(y, c) - y exactly, which leaves one
// subtraction after the product that waits on y1.
template <int Mode, bool Short>
KT_TARGET_AVX2 int32_t lanes4(KT_BapassLane* lanes, int32_t count, int32_t n) {
  const int32_t whole = n & ~3;
  alignas(16) int32_t w[7][4] = {};
  const int32_t* in[4];
  bool shared = true;
  for (int32_t i = 0; i < 4; ++i) {
    in[i] = lanes[i < count ? i : 0].in;
    shared = shared && in[i] == in[0];
    if (i >= count) continue;
    const KT_BapassLane& l = lanes[i];
    const int32_t f[7] = {Short ? KT_add(l.c1, INT32_MIN) : l.c1, Short ? KT_add(l.c2, INT32_MIN) : l.c2, l.c3,
                          l.state.x1, l.state.x2, l.state.y1, l.state.y2};
    for (int k = 0; k < 7; ++k) w[k][i] = f[k];
  }
#define KT_WORDS(k) KT_slots(_mm_load_si128(reinterpret_cast<const __m128i*>(w[k])))
  const __m256i k1 = KT_WORDS(0), k2 = KT_WORDS(1), k3 = KT_WORDS(2);
  __m256i vx1 = KT_WORDS(3), vx2 = KT_WORDS(4), vy1 = KT_WORDS(5), vy2 = KT_WORDS(6);
#undef KT_WORDS
  for (int32_t t = 0; t < whole; t += 4) {
    __m128i rows[4];
    if (shared) {
      for (int32_t s = 0; s < 4; ++s) rows[s] = _mm_set1_epi32(in[0][t + s]);
    } else {
      for (int32_t i = 0; i < 4; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + t));
      KT_transpose4(rows);
    }
    for (int32_t s = 0; s < 4; ++s) {
      const __m256i x = KT_slots(rows[s]);
      const __m256i q3 = _mm256_srli_epi64(_mm256_mul_epi32(_mm256_sub_epi32(x, vx2), k3), 31);
      const __m256i q2 = _mm256_srli_epi64(_mm256_mul_epi32(vy2, k2), 31);
      const __m256i q1 = _mm256_srli_epi64(_mm256_mul_epi32(vy1, k1), 31);
      __m256i v;
      if constexpr (Short) {
        v = _mm256_sub_epi32(_mm256_add_epi32(q3, q2), _mm256_add_epi32(q1, q1));
      } else {
        const __m256i rest = _mm256_add_epi32(_mm256_sub_epi32(q3, vy2), q2);
        v = _mm256_add_epi32(rest, _mm256_slli_epi32(_mm256_sub_epi32(vy1, q1), 1));
      }
      vx2 = vx1;
      vx1 = x;
      vy2 = vy1;
      vy1 = v;
      rows[s] = KT_packed(v);
    }
    KT_transpose4(rows);
    for (int32_t i = 0; i < count; ++i) KT_put_x4(Mode >= 0 ? Mode : lanes[i].mode, lanes[i].out + t, rows[i]);
  }
  alignas(16) int32_t x1[4], x2[4], y1[4], y2[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(x1), KT_packed(vx1));
  _mm_store_si128(reinterpret_cast<__m128i*>(x2), KT_packed(vx2));
  _mm_store_si128(reinterpret_cast<__m128i*>(y1), KT_packed(vy1));
  _mm_store_si128(reinterpret_cast<__m128i*>(y2), KT_packed(vy2));
  for (int32_t i = 0; i < count; ++i) lanes[i].state = {x1[i], x2[i], y1[i], y2[i]};
  return whole;
}

void run_lanes8(KT_BapassLane* lanes, int32_t count, int32_t n) {
  for (int32_t first = 0; first < count; first += 8) {
    const int32_t c = std::min<int32_t>(8, count - first);
    // The plug-in's groups run every lane in "set" or every lane in "sub".
    bool same = true;
    for (int32_t i = first + 1; i < first + c; ++i) same = same && lanes[i].mode == lanes[first].mode;
    const int32_t mode = same ? lanes[first].mode : -1;
    bool unsignedFeedback = true;
    for (int32_t i = first; i < first + c; ++i) unsignedFeedback = unsignedFeedback && lanes[i].c1 >= 0 && lanes[i].c2 >= 0;
    const auto four = unsignedFeedback ? (mode == KT_MODE_SET   ? lanes4<KT_MODE_SET, true>
                                          : mode == KT_MODE_SUB ? lanes4<KT_MODE_SUB, true>
                                                                : lanes4<-1, true>)
                                       : (mode == KT_MODE_SET   ? lanes4<KT_MODE_SET, false>
                                          : mode == KT_MODE_SUB ? lanes4<KT_MODE_SUB, false>
                                                                : lanes4<-1, false>);
    const auto eight = mode == KT_MODE_SET ? lanes8<KT_MODE_SET> : lanes8<-1>;
    const int32_t done = c > 4 ? eight(lanes + first, c, n) : c > 1 ? four(lanes + first, c, n) : 0;
    for (int32_t i = first; i < first + c; ++i) {
      KT_BapassLane tail = lanes[i];
      tail.in += done;
      tail.out += done;
      run_pairs(&tail, 1, n - done);
      lanes[i].state = tail.state;
    }
  }
}
#endif

}  // namespace

void KT_Effect_Bapass::updateCoefficients() {
  const int32_t clk = clock.load();
  if (q == 0.0f || q == 1.0f || frequency == 0.0f || clk == 0) return;
  const double fs = clk;
  // The coefficient words hold (2G + 1) / D below 2 and 2G / D below 1 only
  // while w1 * w2 < 2 fs^2 and w2 - w1 < 2 fs. A centre above that (a fixed
  // frequency at a low rate) would wrap them into an unstable filter, so it
  // is taken down to the highest centre the rate holds, with some room.
  double f = frequency;
  const double qd = q;
  if (qd > 0.0 && qd < 1.0) {
    constexpr double kRoom = 0.9;
    const double byProduct = fs * 1.4142135623730951 / twoPi;
    const double byWidth = fs / (0.5 * twoPi * (1.0 / qd - qd));
    const double limit = kRoom * (byProduct < byWidth ? byProduct : byWidth);
    if (f > limit) f = limit;
  }
  const double w1 = twoPi * (f * static_cast<double>(q));
  const double w2 = twoPi * (f / static_cast<double>(q));
  const double g = (w2 - w1) / (w2 * w1);
  const double h = 1.0 / (w2 * w1);
  const double G = fs * g * 0.5;
  const double H = fs * h * fs;
  const double D = G + H;
  c1.store(KT_coefficient((2.0 * G + 1.0) / D * 1073741824.0));
  c2.store(KT_coefficient(2.0 * G / D * 2147483648.0));
  c3.store(KT_coefficient(G / D * 2147483648.0));
}

void KT_Effect_Bapass::process() {
  const Block b = ioBlock(input.load(), output.load());
  if (b.n == 0) return;
  KT_BapassState s{x1, x2, y1, y2};
  tally(KT_UNIT_BAPASS, KT_ISA_PLAIN, b.n);
  kernels[mode.load()](b.in, b.out, b.n, c1.load(), c2.load(), c3.load(), s);
  x1 = s.x1;
  x2 = s.x2;
  y1 = s.y1;
  y2 = s.y2;
}

bool KT_Effect_Bapass::describe(KT_Lane& lane) const {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  if (!i || !o) return false;
  const int32_t m = mode.load();
  return KT_describe_io(lane, i, o, KT_block_length(i, o), m, m == KT_MODE_SET);
}

const KT_BapassVariant KT_bapass_variants[] = {
    {"step", KT_ISA_PLAIN, run_step},
    {"pairs", KT_ISA_PLAIN, run_pairs},
#ifdef KT_AVX2
    {"lanes-avx2", KT_ISA_AVX2, run_lanes8},
#endif
};
const int32_t KT_bapass_variant_count = sizeof(KT_bapass_variants) / sizeof(KT_bapass_variants[0]);

void KT_Effect_Bapass::processGroup(KT_Lane* lanes, int32_t count, bool independent) {
  KT_BapassLane run[KT_MAX_GROUP_LANES];
  const int32_t n = lanes[0].n;
  bool even = independent && count <= KT_MAX_GROUP_LANES;
  for (int32_t i = 0; i < count && even; ++i) {
    even = lanes[i].n == n;
    const auto* f = static_cast<const KT_Effect_Bapass*>(lanes[i].effect);
    run[i] = {lanes[i].arrays[0], lanes[i].arrays[1], lanes[i].mode, f->c1.load(), f->c2.load(), f->c3.load(),
              {f->x1, f->x2, f->y1, f->y2}};
  }
  if (!even) {
    KT_Effect::processGroup(lanes, count, independent);
    return;
  }
  const KT_BapassVariant& form = KT_bapass_form();
  tally(KT_UNIT_BAPASS, form.isa, int64_t{n} * count);
  form.run(run, count, n);
  for (int32_t i = 0; i < count; ++i) {
    auto* f = static_cast<KT_Effect_Bapass*>(lanes[i].effect);
    f->x1 = run[i].state.x1;
    f->x2 = run[i].state.x2;
    f->y1 = run[i].state.y1;
    f->y2 = run[i].state.y2;
  }
}

void KT_Effect_Bapass::processLane(const KT_Lane& lane) {
  KT_BapassState s{x1, x2, y1, y2};
  tally(KT_UNIT_BAPASS, KT_ISA_PLAIN, lane.n);
  kernels[lane.mode](lane.arrays[0], lane.arrays[1], lane.n, c1.load(), c2.load(), c3.load(), s);
  x1 = s.x1;
  x2 = s.x2;
  y1 = s.y1;
  y2 = s.y2;
}

KT_value KT_Effect_Bapass::m_f(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Bapass>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setFrequency(static_cast<float>(v.asNumber()));
  return KT_value::ofReal(self->frequency);
}

KT_value KT_Effect_Bapass::m_q(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Bapass>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setQ(std::bit_cast<float>(static_cast<uint32_t>(v.value)));
  return KT_value::ofReal(self->q);
}

void KT_Effect_Bapass::setFrequency(float f) {
  frequency = f;
  updateCoefficients();
}

void KT_Effect_Bapass::setQ(float ratio) {
  q = ratio;
  updateCoefficients();
}

const KT_Descriptor KT_Effect_Bapass_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Bapass>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Bapass, &KT_Effect_Bapass::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Bapass, &KT_Effect_Bapass::output>),
    KT_Option::option("f", &KT_Effect_Bapass::m_f),
    KT_Option::option("q", &KT_Effect_Bapass::m_q),
    KT_Option::end(KT_Effect_descriptor),
};

