#include "KT/KT/audio/KT_Effect_Bapass.h"

#include <bit>

namespace {

using Kernel = void (*)(const int32_t* in, int32_t* out, int32_t n, int32_t c1, int32_t c2, int32_t c3,
                        KT_BapassState& state);

template <int M>
void kernel(const int32_t* in, int32_t* out, int32_t n, int32_t c1, int32_t c2, int32_t c3, KT_BapassState& state) {
  KT_BapassState s = state;
  for (int32_t k = 0; k < n; ++k) KT_put<M>(out + k, KT_bapass_step(in[k], s, c1, c2, c3));
  state = s;
}

constexpr Kernel kernels[KT_MODES] = {kernel<0>, kernel<1>, kernel<2>, kernel<3>, kernel<4>, kernel<5>};

constexpr double twoPi = 6.283185307179586;

}  // namespace

void KT_Effect_Bapass::updateCoefficients() {
  const int32_t clk = clock.load();
  if (q == 0.0f || q == 1.0f || frequency == 0.0f || clk == 0) return;
  const double fs = clk;
  const double w1 = twoPi * (static_cast<double>(frequency) * static_cast<double>(q));
  const double w2 = twoPi * (static_cast<double>(frequency) / static_cast<double>(q));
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
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  if (!i || !o) return;
  const int32_t n = KT_block_length(i, o);
  int32_t* out = activeSamples(o);
  const int32_t* in = activeSamples(i);
  if (!in || !out || n <= 0) return;
  KT_BapassState s{x1, x2, y1, y2};
  kernels[mode.load()](in, out, n, c1.load(), c2.load(), c3.load(), s);
  x1 = s.x1;
  x2 = s.x2;
  y1 = s.y1;
  y2 = s.y2;
}

KT_value KT_Effect_Bapass::m_f(KT_Object* o, KT_value v) {
  auto* self = dynamic_cast<KT_Effect_Bapass*>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->frequency = static_cast<float>(v.asNumber());
    self->updateCoefficients();
  }
  return KT_value::ofReal(self->frequency);
}

KT_value KT_Effect_Bapass::m_q(KT_Object* o, KT_value v) {
  auto* self = dynamic_cast<KT_Effect_Bapass*>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->q = std::bit_cast<float>(static_cast<uint32_t>(v.value));
    self->updateCoefficients();
  }
  return KT_value::ofReal(self->q);
}

const KT_Descriptor KT_Effect_Bapass_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Bapass>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Bapass, &KT_Effect_Bapass::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Bapass, &KT_Effect_Bapass::output>),
    KT_Option::option("f", &KT_Effect_Bapass::m_f),
    KT_Option::option("q", &KT_Effect_Bapass::m_q),
    KT_Option::end(KT_Effect_descriptor),
};
