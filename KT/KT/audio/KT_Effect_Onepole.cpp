#include "KT/KT/audio/KT_Effect_Onepole.h"
#include "KT/KT_convert.h"

#include <cstring>

namespace {

using LopassKernel = void (*)(const int32_t* in, int32_t* out, int32_t n, uint32_t c, int32_t& state);

// KT_onepole_step with its terms ordered for a short loop-carried
// dependency: x + 2^31 and y - c/2 are formed beside the chain, which is
// then one subtraction, the product, its shift and one add.
class OnepoleStep {
 public:
  explicit OnepoleStep(uint32_t c) : c_(c), half_(c >> 1) {}
  uint32_t operator()(int32_t x, uint32_t y) const {
    const uint32_t offsetInput = KT_opaque(static_cast<uint32_t>(x) ^ 0x80000000u);
    const uint32_t base = KT_opaque(y - half_);
    return base + static_cast<uint32_t>((static_cast<uint64_t>(offsetInput - y) * c_) >> 32);
  }

 private:
  uint64_t c_;
  uint32_t half_;
};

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
  lopass_kernels[mode.load()](b.in, b.out, b.n, coefficient.load(), state);
}

void KT_Effect_Hipass::process() {
  const Block b = ioBlock(input.load(), output.load());
  if (b.n == 0) return;
  hipass_kernel(b.in, b.out, b.n, coefficient.load(), state);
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
