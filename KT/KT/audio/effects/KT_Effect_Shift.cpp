#include "KT/KT/audio/effects/KT_Effect_Shift.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "KT/KT_convert.h"
#include "KT/KT_diagnostic.h"

namespace {

constexpr uint32_t ringMask = KT_Effect_Shifter::ringLength - 1;
constexpr double pi = 3.141592653589793;

struct Tap {
  uint32_t i0, i1;
  int32_t f;  // fraction toward i1, with the sign of the delay
};

// The ring index of the sample written q samples ago sits q after w; the
// indices wrap, so any delay stays inside the ring.
Tap locate(int32_t w, int64_t delay) {
  const int64_t q = delay / KT_Effect_Shifter::unit;
  const auto f = static_cast<int32_t>(delay % KT_Effect_Shifter::unit);
  const uint32_t i0 = static_cast<uint32_t>(static_cast<uint64_t>(w + q)) & ringMask;
  return {i0, (i0 + 1) & ringMask, f};
}

double squared_sine(double x) {
  const double s = std::sin(x);
  return s * s;
}

}  // namespace

int32_t KT_shift_read(const int32_t* ring, int32_t w, int64_t delay) {
  const Tap t = locate(w, delay);
  const int64_t sum = static_cast<int64_t>(ring[t.i1]) * t.f +
                      static_cast<int64_t>(ring[t.i0]) * (KT_Effect_Shifter::unit - t.f);
  return KT_wrap(static_cast<uint32_t>(static_cast<uint64_t>(sum >> 14)));
}

int32_t KT_nshift_read(const int32_t* ring, int32_t w, int64_t delay) {
  const Tap t = locate(w, delay);
  const uint32_t a = static_cast<uint32_t>(t.f) * static_cast<uint32_t>(ring[t.i1] >> 14);
  const uint32_t b = static_cast<uint32_t>(KT_Effect_Shifter::unit - t.f) * static_cast<uint32_t>(ring[t.i0] >> 14);
  return KT_wrap(a + b);
}

uint32_t KT_Effect_Shifter::windowFor(int32_t clock) {
  return static_cast<uint32_t>(KT_coefficient(static_cast<double>(clock) * 8388608.0 / 48000.0));
}

void KT_Effect_Shifter::clockChanged() { window.store(windowFor(clock.load())); }

void KT_Effect_Shifter::reset() {
  std::memset(inputRing, 0, sizeof inputRing);
  std::memset(outputRing, 0, sizeof outputRing);
}

template <bool CancelComb>
void KT_Effect_Shifter::run() {
  const Block b = ioBlock(input.load(), output.load());
  if (b.n == 0) return;
  const int32_t s = shift.load();
  const uint32_t win = window.load();
  const double windowReal = win;
  // A window of 0 (clock 0) leaves the weights undefined: they become NaN,
  // as 0/0 would, and the output 0.
  const double twoWindows = 2.0 * windowReal;
  const auto angle = [&](double delay) {
    return win != 0 ? pi * delay / twoWindows : std::numeric_limits<double>::quiet_NaN();
  };
  // One window measured in output time; s = 16384 (ratio 0) is refused by
  // "s", and a huge quotient saturates.
  const int64_t outputDelay = KT_truncate_int64(windowReal / (1.0 - s / static_cast<double>(unit)));
  int32_t w = writePosition;
  int32_t p = phase.load();
  for (int32_t k = 0; k < b.n; ++k) {
    w = static_cast<int32_t>(static_cast<uint32_t>(w - 1) & ringMask);
    inputRing[w] = b.in[k];
    p = KT_add(p, s);
    if (p < 0) {
      p = KT_wrap(static_cast<uint32_t>(p) + win);
    } else if (static_cast<uint32_t>(p) >= win) {
      p = KT_wrap(static_cast<uint32_t>(p) - win);
    }
    const double c1 = squared_sine(angle(p));
    const double c2 = squared_sine(angle(p + windowReal));
    const int64_t delay2 = static_cast<int64_t>(p) + win;
    if constexpr (!CancelComb) {
      const double tap1 = KT_nshift_read(inputRing, w, p);
      const double tap2 = KT_nshift_read(inputRing, w, delay2);
      b.out[k] = KT_truncate_int32(tap1 * c1 + tap2 * c2);
    } else {
      const double tap1 = KT_shift_read(inputRing, w, p);
      const double tap2 = KT_shift_read(inputRing, w, delay2);
      double y = tap1 * c1 + tap2 * c2;
      double ratio, gain;
      if (c1 < c2) {
        ratio = c1 / c2;
        gain = 1.0 / c2;
      } else {
        ratio = c2 / c1;
        gain = 1.0 / c1;
      }
      y = gain * y - ratio * KT_shift_read(outputRing, w, outputDelay);
      const int32_t v = KT_truncate_int32(y);
      outputRing[w] = v;
      b.out[k] = v;
    }
  }
  writePosition = w;
  phase.store(p);
}

void KT_Effect_Nshift::process() { run<false>(); }
void KT_Effect_Shift::process() { run<true>(); }

const char* KT_Effect_Shift::refusal(int32_t s) const {
  return s == unit ? "a shift of 16384 gives the pitch ratio 0, whose window in output time is infinite" : nullptr;
}

KT_value KT_Effect_Shifter::m_s(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Shifter>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    const int32_t s = KT_int_argument(v);
    if (const char* why = self->refusal(s)) {
      KT_diagnostic("s %d refused: %s; the shift stays %d", s, why, self->shift.load());
    } else {
      self->shift.store(s);
    }
  }
  return KT_value::ofInt(self->shift.load());
}

KT_value KT_Effect_Shifter::m_p(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Shifter>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->phase.store(KT_int_argument(v));
  return KT_value::ofInt(self->phase.load());
}

#define KT_SHIFTER_DESCRIPTOR(cls)                                                       \
  const KT_Descriptor cls##_descriptor[] = {                                             \
      KT_Option::create(&KT_create<cls>),                                                \
      KT_Option::option("i", &KT_buffer_option<KT_Effect_Shifter, &KT_Effect_Shifter::input>),  \
      KT_Option::option("o", &KT_buffer_option<KT_Effect_Shifter, &KT_Effect_Shifter::output>), \
      KT_Option::option("s", &KT_Effect_Shifter::m_s),                                   \
      KT_Option::option("p", &KT_Effect_Shifter::m_p),                                   \
      KT_Option::end(KT_Effect_descriptor),                                              \
  };

KT_SHIFTER_DESCRIPTOR(KT_Effect_Shift)
KT_SHIFTER_DESCRIPTOR(KT_Effect_Nshift)
