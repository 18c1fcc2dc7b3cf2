#include "KT/KT/audio/effects/KT_Effect_Ampdet.h"

namespace {

using Kernel = void (*)(const int32_t* x, int32_t* out, int32_t* rect, int32_t n, int32_t attack, int32_t release,
                        int32_t& envelope);

template <int M, bool Rect>
void kernel(const int32_t* x, int32_t* out, int32_t* rect, int32_t n, int32_t attack, int32_t release,
            int32_t& envelope) {
  int32_t env = envelope;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t r = KT_abs(x[k]);
    if constexpr (Rect) rect[k] = r;
    env = KT_ampdet_step(r, env, attack, release);
    KT_put<M>(out + k, env);
  }
  envelope = env;
}

constexpr Kernel kernels[2][KT_MODES] = {
    {kernel<0, false>, kernel<1, false>, kernel<2, false>, kernel<3, false>, kernel<4, false>, kernel<5, false>},
    {kernel<0, true>, kernel<1, true>, kernel<2, true>, kernel<3, true>, kernel<4, true>, kernel<5, true>},
};

void rectify(const int32_t* x, int32_t* rect, int32_t n) {
  for (int32_t k = 0; k < n; ++k) rect[k] = KT_abs(x[k]);
}

}  // namespace

bool KT_Effect_Ampdet::describe(KT_Lane& lane) const {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  KT_Buffer* a = rectified.load();
  if (!i || !o || (a && !a->mainHalf)) return false;
  const int32_t m = mode.load();
  if (!KT_describe_io(lane, i, o, KT_block_length(i, o, a), m, m == KT_MODE_SET)) return false;
  if (a) {
    lane.ports = 3;
    lane.buffers[2] = a;
    lane.access[2] = lane.n == a->usableLength() ? KT_ACCESS_WRITE : KT_ACCESS_MODIFY;
  }
  return true;
}

void KT_Effect_Ampdet::processLane(const KT_Lane& lane) {
  int32_t* rect = lane.ports == 3 ? lane.arrays[2] : nullptr;
  kernels[rect ? 1 : 0][lane.mode](lane.arrays[0], lane.arrays[1], rect, lane.n, attack.load(), release.load(), envelope);
}

int32_t KT_Effect_Ampdet::coefficientFor(float f, int32_t current) const {
  const int32_t clk = clock.load();
  if (clk == 0) return current;
  if (f == 0.0f) return 0x7FFFFFFF;
  const double fp = static_cast<double>(f) * 3.141592653589793;
  return KT_coefficient(static_cast<double>(f) * 6746518852.261009 / (fp + clk * 0.5));
}

void KT_Effect_Ampdet::clockChanged() {
  attack.store(coefficientFor(attackFrequency, attack.load()));
  release.store(coefficientFor(releaseFrequency, release.load()));
}

void KT_Effect_Ampdet::process() {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  KT_Buffer* a = rectified.load();
  if (!i || (!o && !a)) return;
  const int32_t n = KT_block_length(i, o, a);
  int32_t* rect = activeSamples(a);
  int32_t* out = activeSamples(o);
  const int32_t* x = activeSamples(i);
  if (!x || n <= 0 || (a && !rect) || (o && !out)) return;
  if (!out) {
    rectify(x, rect, n);
    return;
  }
  kernels[rect ? 1 : 0][mode.load()](x, out, rect, n, attack.load(), release.load(), envelope);
}

KT_value KT_Effect_Ampdet::m_f1(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Ampdet>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->attackFrequency = static_cast<float>(v.asNumber());
    self->attack.store(self->coefficientFor(self->attackFrequency, self->attack.load()));
  }
  return KT_value::ofReal(self->attackFrequency);
}

KT_value KT_Effect_Ampdet::m_f2(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Ampdet>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->releaseFrequency = static_cast<float>(v.asNumber());
    self->release.store(self->coefficientFor(self->releaseFrequency, self->release.load()));
  }
  return KT_value::ofReal(self->releaseFrequency);
}

const KT_Descriptor KT_Effect_Ampdet_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Ampdet>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Ampdet, &KT_Effect_Ampdet::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Ampdet, &KT_Effect_Ampdet::output>),
    KT_Option::option("a", &KT_buffer_option<KT_Effect_Ampdet, &KT_Effect_Ampdet::rectified>),
    KT_Option::option("f1", &KT_Effect_Ampdet::m_f1),
    KT_Option::option("f2", &KT_Effect_Ampdet::m_f2),
    KT_Option::end(KT_Effect_descriptor),
};
