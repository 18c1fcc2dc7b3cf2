#include "KT/KT/audio/effects/KT_Effect_Onepole.h"
#include "KT/KT_convert.h"

#include <algorithm>
#include <cstring>

#include "KT/KT/audio/kernels/KT_Kernels.h"
#include "KT/KT/audio/kernels/KT_Onepole_step.h"
#include "KT/KT/audio/kernels/KT_Simd.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"

namespace {

using LopassKernel = void (*)(const int32_t* in, int32_t* out, int32_t n, uint32_t c, int32_t& state);

using OnepoleStep = KT_OnepoleStep;

template <int M>
void lopass_kernel(const int32_t* in, int32_t* out, int32_t n, uint32_t c, int32_t& state) {
  const OnepoleStep step(c);
  uint32_t y = static_cast<uint32_t>(state);
  for (int32_t k = 0; k < n; ++k) {
    y = step(in[k], y);
    KT_put<M>(out + k, KT_wrap(y));
  }
  state = KT_wrap(y);
}

constexpr LopassKernel lopass_kernels[KT_MODES] = {
    lopass_kernel<0>, lopass_kernel<1>, lopass_kernel<2>, lopass_kernel<3>, lopass_kernel<4>, lopass_kernel<5>,
};

void run_step(KT_LopassLane* lanes, int32_t count, int32_t n) {
  for (int32_t i = 0; i < count; ++i) {
    KT_LopassLane& l = lanes[i];
    for (int32_t k = 0; k < n; ++k) {
      l.state = KT_onepole_step(l.in[k], l.state, l.c);
      KT_put_mode(l.mode, l.out + k, l.state);
    }
  }
}

void run_chain(KT_LopassLane* lanes, int32_t count, int32_t n) {
  if (n <= 0) return;
  for (int32_t i = 0; i < count; ++i) lopass_kernels[lanes[i].mode](lanes[i].in, lanes[i].out, n, lanes[i].c, lanes[i].state);
}

#ifdef KT_AVX2
// Up to eight low-passes, one per lane, over the whole groups of eight
// samples; returns how many samples it ran. Mode is the output mode of
// every lane, or -1 when they differ. Lanes beyond count read lane
// 0's input and are dropped.
template <int Mode>
KT_TARGET_AVX2 int32_t lanes8(KT_LopassLane* lanes, int32_t count, int32_t n) {
  const int32_t whole = n & ~7;
  alignas(32) int32_t cs[8] = {}, halves[8] = {}, ys[8] = {};
  const int32_t* in[8];
  for (int32_t i = 0; i < 8; ++i) {
    in[i] = lanes[i < count ? i : 0].in;
    if (i >= count) continue;
    cs[i] = static_cast<int32_t>(lanes[i].c);
    halves[i] = static_cast<int32_t>(lanes[i].c >> 1);
    ys[i] = lanes[i].state;
  }
  const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(cs));
  const __m256i cOdd = _mm256_srli_epi64(c, 32);
  const __m256i half = _mm256_load_si256(reinterpret_cast<const __m256i*>(halves));
  const __m256i offset = _mm256_set1_epi32(INT32_MIN);
  __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(ys));
  for (int32_t t = 0; t < whole; t += 8) {
    __m256i rows[8];
    for (int32_t i = 0; i < 8; ++i) rows[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[i] + t));
    KT_transpose8(rows);
    for (int32_t s = 0; s < 8; ++s) {
      // The high words of the unsigned products (x - y + 2^31) * c.
      const __m256i base = _mm256_sub_epi32(y, half);
      const __m256i e = _mm256_sub_epi32(_mm256_xor_si256(rows[s], offset), y);
      const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(e, c), 32);
      const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(e, 32), cOdd);
      y = _mm256_add_epi32(base, _mm256_blend_epi32(even, odd, 0xAA));
      rows[s] = y;
    }
    KT_transpose8(rows);
    for (int32_t i = 0; i < count; ++i) KT_put_x8(Mode >= 0 ? Mode : lanes[i].mode, lanes[i].out + t, rows[i]);
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y);
  for (int32_t i = 0; i < count; ++i) lanes[i].state = ys[i];
  return whole;
}

// Up to four low-passes in the low words of 64-bit slots: one
// multiplication for all four products.
template <int Mode>
KT_TARGET_AVX2 int32_t lanes4(KT_LopassLane* lanes, int32_t count, int32_t n) {
  const int32_t whole = n & ~3;
  alignas(16) int32_t w[3][4] = {};
  const int32_t* in[4];
  for (int32_t i = 0; i < 4; ++i) {
    in[i] = lanes[i < count ? i : 0].in;
    if (i >= count) continue;
    w[0][i] = static_cast<int32_t>(lanes[i].c);
    w[1][i] = static_cast<int32_t>(lanes[i].c >> 1);
    w[2][i] = lanes[i].state;
  }
  // The coefficient zero-extended: the products are unsigned.
  const __m256i c = _mm256_cvtepu32_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(w[0])));
  const __m256i half = KT_slots(_mm_load_si128(reinterpret_cast<const __m128i*>(w[1])));
  const __m256i offset = _mm256_set1_epi32(INT32_MIN);
  __m256i y = KT_slots(_mm_load_si128(reinterpret_cast<const __m128i*>(w[2])));
  for (int32_t t = 0; t < whole; t += 4) {
    __m128i rows[4];
    for (int32_t i = 0; i < 4; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i] + t));
    KT_transpose4(rows);
    for (int32_t s = 0; s < 4; ++s) {
      const __m256i base = _mm256_sub_epi32(y, half);
      const __m256i e = _mm256_sub_epi32(_mm256_xor_si256(KT_slots(rows[s]), offset), y);
      y = _mm256_add_epi32(base, _mm256_srli_epi64(_mm256_mul_epu32(e, c), 32));
      rows[s] = KT_packed(y);
    }
    KT_transpose4(rows);
    for (int32_t i = 0; i < count; ++i) KT_put_x4(Mode >= 0 ? Mode : lanes[i].mode, lanes[i].out + t, rows[i]);
  }
  alignas(16) int32_t ys[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ys), KT_packed(y));
  for (int32_t i = 0; i < count; ++i) lanes[i].state = ys[i];
  return whole;
}

void run_lanes8(KT_LopassLane* lanes, int32_t count, int32_t n) {
  for (int32_t first = 0; first < count; first += 8) {
    const int32_t c = std::min<int32_t>(8, count - first);
    // Lanes that share a mode (the plug-in's all run in "set") get it fixed.
    bool same = true;
    for (int32_t i = first + 1; i < first + c; ++i) same = same && lanes[i].mode == lanes[first].mode;
    const bool set = same && lanes[first].mode == KT_MODE_SET;
    const int32_t done = c > 4   ? (set ? lanes8<KT_MODE_SET> : lanes8<-1>)(lanes + first, c, n)
                         : c > 1 ? (set ? lanes4<KT_MODE_SET> : lanes4<-1>)(lanes + first, c, n)
                                 : 0;
    for (int32_t i = first; i < first + c; ++i) {
      KT_LopassLane tail = lanes[i];
      tail.in += done;
      tail.out += done;
      run_chain(&tail, 1, n - done);
      lanes[i].state = tail.state;
    }
  }
}
#endif

void hipass_kernel(const int32_t* in, int32_t* out, int32_t n, uint32_t c, int32_t& state) {
  const OnepoleStep step(c);
  uint32_t y = static_cast<uint32_t>(state);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t x = in[k];
    y = step(x, y);
    out[k] = KT_wrap(static_cast<uint32_t>(x) - y);
  }
  state = KT_wrap(y);
}

}  // namespace

void KT_Effect_Zero::process() {
  KT_Buffer* o = output.load();
  if (!o) return;
  int32_t n = o->usableLength();
  int32_t* out = activeSamples(o);
  if (!out || n <= 0) return;
  std::memset(out, 0, sizeof(int32_t) * static_cast<std::size_t>(n));
}

// The fraction a = 2 pi f / (2 pi f + fs) by which the backward-difference
// one-pole low-pass with corner f moves toward its input at each sample,
// as a word of 32 fractional bits: c = 2^32 a, computed as
// f pi 2^32 / (f pi + fs / 2). Below 2^32 for every positive f and fs.
void KT_Effect_Onepole::updateCoefficient() {
  constexpr double kPi = 3.141592653589793;
  constexpr double kPiTimes2To32 = kPi * 0x1p32;  // 13493037704.522018, exact: a power of two
  const int32_t fs = clock.load();
  if (frequency == 0 || fs == 0) return;
  const double f = frequency;
  coefficient.store(static_cast<uint32_t>(KT_coefficient(f * kPiTimes2To32 / (f * kPi + fs * 0.5))));
}

void KT_Effect_Lopass::process() {
  const Block b = ioBlock(input.load(), output.load());
  if (b.n == 0) return;
  tally(KT_UNIT_LOPASS, KT_ISA_PLAIN, b.n);
  lopass_kernels[mode.load()](b.in, b.out, b.n, coefficient.load(), state);
}

void KT_Effect_Hipass::process() {
  const Block b = ioBlock(input.load(), output.load());
  if (b.n == 0) return;
  hipass_kernel(b.in, b.out, b.n, coefficient.load(), state);
}

bool KT_Effect_Zero::describe(KT_Lane& lane) const {
  KT_Buffer* o = output.load();
  if (!o || !o->mainHalf) return false;
  lane.n = o->usableLength();
  lane.ports = 1;
  lane.buffers[0] = o;
  lane.access[0] = KT_ACCESS_WRITE;
  return lane.n > 0;
}

void KT_Effect_Zero::processLane(const KT_Lane& lane) {
  std::memset(lane.arrays[0], 0, sizeof(int32_t) * static_cast<std::size_t>(lane.n));
}

bool KT_Effect_Lopass::describe(KT_Lane& lane) const {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  if (!i || !o) return false;
  const int32_t m = mode.load();
  return KT_describe_io(lane, i, o, KT_block_length(i, o), m, m == KT_MODE_SET);
}

void KT_Effect_Lopass::processLane(const KT_Lane& lane) {
  tally(KT_UNIT_LOPASS, KT_ISA_PLAIN, lane.n);
  lopass_kernels[lane.mode](lane.arrays[0], lane.arrays[1], lane.n, coefficient.load(), state);
}

const KT_LopassVariant KT_lopass_variants[] = {
    {"step", KT_ISA_PLAIN, run_step},
    {"chain", KT_ISA_PLAIN, run_chain},
#ifdef KT_AVX2
    {"lanes-avx2", KT_ISA_AVX2, run_lanes8},
#endif
};
const int32_t KT_lopass_variant_count = sizeof(KT_lopass_variants) / sizeof(KT_lopass_variants[0]);

void KT_Effect_Lopass::processGroup(KT_Lane* lanes, int32_t count, bool independent) {
  KT_LopassLane run[KT_MAX_GROUP_LANES];
  const int32_t n = lanes[0].n;
  bool even = independent && count <= KT_MAX_GROUP_LANES;
  for (int32_t i = 0; i < count && even; ++i) {
    even = lanes[i].n == n;
    const auto* f = static_cast<const KT_Effect_Lopass*>(lanes[i].effect);
    run[i] = {lanes[i].arrays[0], lanes[i].arrays[1], lanes[i].mode, f->coefficient.load(), f->state};
  }
  if (!even) {
    KT_Effect::processGroup(lanes, count, independent);
    return;
  }
  const KT_LopassVariant& form = KT_lopass_form();
  tally(KT_UNIT_LOPASS, form.isa, int64_t{n} * count);
  form.run(run, count, n);
  for (int32_t i = 0; i < count; ++i) static_cast<KT_Effect_Lopass*>(lanes[i].effect)->state = run[i].state;
}

bool KT_Effect_Hipass::describe(KT_Lane& lane) const {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  if (!i || !o) return false;
  return KT_describe_io(lane, i, o, KT_block_length(i, o), KT_MODE_SET, true);
}

void KT_Effect_Hipass::processLane(const KT_Lane& lane) {
  hipass_kernel(lane.arrays[0], lane.arrays[1], lane.n, coefficient.load(), state);
}

KT_value KT_Effect_Onepole::m_f(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Onepole>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->frequency = KT_int_argument(v);
    self->updateCoefficient();
  }
  return KT_value::ofInt(self->frequency);
}

const KT_Descriptor KT_Effect_Zero_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Zero>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Zero, &KT_Effect_Zero::output>),
    KT_Option::end(KT_Effect_descriptor),
};

const KT_Descriptor KT_Effect_Hipass_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Hipass>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Onepole, &KT_Effect_Onepole::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Onepole, &KT_Effect_Onepole::output>),
    KT_Option::option("f", &KT_Effect_Onepole::m_f),
    KT_Option::end(KT_Effect_descriptor),
};

const KT_Descriptor KT_Effect_Lopass_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Lopass>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Onepole, &KT_Effect_Onepole::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Onepole, &KT_Effect_Onepole::output>),
    KT_Option::option("f", &KT_Effect_Onepole::m_f),
    KT_Option::end(KT_Effect_descriptor),
};
