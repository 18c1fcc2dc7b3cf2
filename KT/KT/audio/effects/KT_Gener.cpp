#include "KT/KT/audio/effects/KT_Gener.h"

#include <cmath>
#include <limits>

#include "KT/KT_convert.h"

namespace {

// The output samples of a generator's block; n is 0 when it is skipped.
struct Out {
  int32_t* samples;
  int32_t n;
};

Out block_of(KT_Effect& e, KT_Buffer* output) {
  if (!output) return {nullptr, 0};
  const int32_t n = output->usableLength();
  int32_t* out = e.activeSamples(output);
  return {out, out ? n : 0};
}

}  // namespace

int32_t KT_Gener_White::next() {
  uint32_t x = state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state = x;
  return static_cast<int32_t>(x >> 17);
}

void KT_Gener_White::process() {
  const Out o = block_of(*this, output.load());
  for (int32_t k = o.n - 1; k >= 0; --k) o.samples[k] = next() * 65536 - KT_SAMPLE_ONE;
}

int32_t KT_Gener_Exp::value(int32_t count, int32_t clock, double begin, double time) {
  // t = count / clock; a clock of 0 gives NaN at count 0 and +inf later, as
  // the division would.
  double t;
  if (clock != 0) {
    t = static_cast<double>(count) / clock;
  } else {
    t = count == 0 ? std::numeric_limits<double>::quiet_NaN()
                   : std::copysign(std::numeric_limits<double>::infinity(), static_cast<double>(count));
  }
  // NaN is not beyond begin.
  if (!(t > begin)) return level;
  const double x = -(t - begin);
  // A time of 0 makes the decay immediate (x / 0 is -inf); a negative time
  // grows, and saturates in the conversion.
  const double v = std::exp(time != 0.0 ? x / time : -std::numeric_limits<double>::infinity());
  return KT_truncate_int32(v * level);
}

void KT_Gener_Exp::process() {
  const Out o = block_of(*this, output.load());
  if (o.n == 0) return;
  const int32_t clk = clock.load();
  const double b = begin.load(), tc = time.load();
  int32_t c = counter.load();
  for (int32_t k = 0; k < o.n; ++k) {
    o.samples[k] = value(c, clk, b, tc);
    // The count stops at its end (over 12 hours at 48 kHz) rather than
    // wrapping back into the constant phase.
    if (c != INT32_MAX) ++c;
  }
  counter.store(c);
}

KT_value KT_Gener_Exp::m_beg(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Gener_Exp>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->begin.store(static_cast<float>(v.asNumber()));
  return KT_value::ofReal(self->begin.load());
}

KT_value KT_Gener_Exp::m_time(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Gener_Exp>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->time.store(static_cast<float>(v.asNumber()));
  return KT_value::ofReal(self->time.load());
}

const KT_Descriptor KT_Gener_descriptor[] = {
    KT_Option::create(nullptr),
    KT_Option::end(KT_Effect_descriptor),
};

const KT_Descriptor KT_Gener_White_descriptor[] = {
    KT_Option::create(&KT_create<KT_Gener_White>),
    KT_Option::option("o", &KT_buffer_option<KT_Gener_White, &KT_Gener_White::output>),
    KT_Option::end(KT_Gener_descriptor),
};

const KT_Descriptor KT_Gener_Exp_descriptor[] = {
    KT_Option::create(&KT_create<KT_Gener_Exp>),
    KT_Option::option("beg", &KT_Gener_Exp::m_beg),
    KT_Option::option("time", &KT_Gener_Exp::m_time),
    KT_Option::option("o", &KT_buffer_option<KT_Gener_Exp, &KT_Gener_Exp::output>),
    KT_Option::end(KT_Gener_descriptor),
};
