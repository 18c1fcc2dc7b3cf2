#include "KT/KT/audio/KT_Effect_Dist.h"

namespace {

template <bool Flag>
void kernel(const int32_t* in, int32_t* out, int32_t n, const KT_DistParams p, int32_t& state) {
  int32_t bias = state;
  for (int32_t k = 0; k < n; ++k) out[k] = KT_dist_step<Flag>(in[k], bias, p);
  state = bias;
}

}  // namespace

void KT_Effect_Dist::updateThresholds() {
  const int32_t lw = level.load();
  const int32_t a = KT_coefficient(lw * (1.0 - s));
  threshold.store(a);
  kneeHalfWidth.store(KT_sub(lw, a) / 2);
}

void KT_Effect_Dist::updateFeedback() {
  const int32_t clk = clock.load();
  if (clk == 0) return;
  feedback.store(KT_coefficient(static_cast<double>(k) * 48000 / clk * 2147483647));
}

void KT_Effect_Dist::process() {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  if (!i || !o) return;
  const int32_t n = KT_block_length(i, o);
  int32_t* out = activeSamples(o);
  const int32_t* in = activeSamples(i);
  if (!in || !out || n <= 0) return;
  const KT_DistParams p{threshold.load(), kneeHalfWidth.load(), feedback.load(), kneeShift};
  if (asymmetry.load() & 1) {
    kernel<true>(in, out, n, p, bias);
  } else {
    kernel<false>(in, out, n, p, bias);
  }
}

namespace {
KT_Effect_Dist* of(KT_Object* o) { return dynamic_cast<KT_Effect_Dist*>(o); }
}  // namespace

KT_value KT_Effect_Dist::m_d(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = of(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->level.store(KT_coefficient(v.asNumber() * 536870912.0));
    self->updateThresholds();
  }
  return KT_value::ofReal(static_cast<float>(self->level.load() * (1.0 / 1073741824.0)));
}

KT_value KT_Effect_Dist::m_s(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = of(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->s = v.asNumber();
    self->updateThresholds();
  }
  return KT_value::ofReal(static_cast<float>(self->s));
}

KT_value KT_Effect_Dist::m_k(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = of(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->k = static_cast<float>(v.asNumber());
    self->updateFeedback();
  }
  return KT_value::ofReal(self->k);
}

KT_value KT_Effect_Dist::m_l(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = of(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->asymmetry.store(v.asInt());
  return KT_value::ofInt(self->asymmetry.load());
}

const KT_Descriptor KT_Effect_Dist_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Dist>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Dist, &KT_Effect_Dist::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Dist, &KT_Effect_Dist::output>),
    KT_Option::option("d", &KT_Effect_Dist::m_d),
    KT_Option::option("s", &KT_Effect_Dist::m_s),
    KT_Option::option("k", &KT_Effect_Dist::m_k),
    KT_Option::option("l", &KT_Effect_Dist::m_l),
    KT_Option::end(KT_Effect_descriptor),
};
