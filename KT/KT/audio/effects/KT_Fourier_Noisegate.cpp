#include "KT/KT/audio/effects/KT_Fourier_Noisegate.h"

#include <bit>
#include <cmath>

#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_convert.h"
#include "KT/KT_diagnostic.h"
#include "KT/KT_interp.h"

namespace {

// Scales the partition spectra back: 2^10 / (2^31 - 1).
const double kappa = static_cast<double>(1024.0L / 2147483647.0L);

template <class T>
T* make(const char* command, KT_Buffer* buffer) {
  KT_Object* o = nullptr;
  if (KT_exec(command, &o, buffer) != KT_OK) return nullptr;
  return dynamic_cast<T*>(o);
}

KT_Buffer* make_buffer(int32_t length) {
  KT_Object* o = nullptr;
  if (KT_exec("KT_Buffer -l %i", &o, length) != KT_OK) return nullptr;
  return dynamic_cast<KT_Buffer*>(o);
}

// The gate runs its inner effects itself, so no pipe runs them as well.
void leave_pipe(KT_Effect* e) {
  if (!e || !e->pipe) return;
  e->pipe->effects.remove(&e->link);
  e->pipe = nullptr;
}

KT_Buffer* buffer_argument(KT_value v) {
  return v.type == KT_TYPE_OBJECT ? dynamic_cast<KT_Buffer*>(v.asObject()) : nullptr;
}

bool holds(const KT_Buffer* b, int32_t words) { return b && b->mainHalf && b->capacity >= words; }

}  // namespace

KT_Fourier_Noisegate::KT_Fourier_Noisegate() {
  floor = make_buffer(0);
  gains = make_buffer(0);
  delayed = make_buffer(0);
  impulse = make<KT_Fourier_Transform>("KT_Fourier_Transform -i %o -d backward -s 5", gains);
  KT_Buffer* response = impulse ? impulse->spectrum : nullptr;
  firstPart = make<KT_Fourier_Transform>("KT_Fourier_Transform -i %o", response);
  secondPart = make<KT_Fourier_Transform>("KT_Fourier_Transform -i %o", response);
  analysis = make<KT_Fourier_Transform>("KT_Fourier_Transform -s 5 -win sin -i %o", nullptr);
  delayedSpectrum = make<KT_Fourier_Transform>("KT_Fourier_Transform -s 5 -i %o", delayed);
  // One group writing the signal, delayed by one tap, to `delayed`. The
  // queries of "g" and "d" reply with the new group and tap.
  KT_Object* line = nullptr;
  KT_Object* group = nullptr;
  KT_Object* tap = nullptr;
  KT_exec("KT_Effect_Deline -g -ga 1 -go %o -d -da 1 -dt %i", &line, &group, delayed, &tap, delaySamples);
  delay = dynamic_cast<KT_Effect*>(line);
  for (KT_Effect* e : {static_cast<KT_Effect*>(impulse), static_cast<KT_Effect*>(firstPart),
                       static_cast<KT_Effect*>(secondPart), static_cast<KT_Effect*>(analysis),
                       static_cast<KT_Effect*>(delayedSpectrum), delay}) {
    leave_pipe(e);
  }
}

KT_Fourier_Noisegate::~KT_Fourier_Noisegate() {
  delete analysis;
  delete delayedSpectrum;
  delete impulse;
  delete firstPart;
  delete secondPart;
  delete delay;
  delete delayed;
  delete floor;
  delete gains;
  // Outputs given through "o1" and "o2" belong to whoever made them.
  delete made_[0];
  if (made_[1] != made_[0]) delete made_[1];
}

bool KT_Fourier_Noisegate::setInputLength(int32_t length) {
  if (!floor || !gains) return false;
  const int32_t bits = length > 0 ? std::bit_width(static_cast<uint32_t>(length)) : 0;
  const int32_t e = bits - 3;
  if (length <= 0 || !std::has_single_bit(static_cast<uint32_t>(length)) || e < 0 || length / 2 > maxSize) {
    KT_diagnostic("i refused: a spectrum of %d words; the gate takes 2N words, N a power of two from 2 to %d; "
                  "the input stays as it was",
                  length, maxSize);
    return false;
  }
  size.store(0);
  const int32_t n = length / 2;
  floor->setLength(length / 4 + 1);
  gains->setLength(length);
  bool ok = floor->capacity == n / 2 + 1 && gains->capacity == length;
  for (KT_Fourier_Transform* t : {impulse, firstPart, secondPart, analysis, delayedSpectrum}) {
    ok = t && t->setExponent(e) && ok;
  }
  if (!ok) {
    KT_diagnostic("i: out of memory for a gate of size %d; the gate is off until i is given again", n);
    return false;
  }
  for (int32_t j = 0; j < n; ++j) {
    gains->mainHalf[2 * j] = unityGain;
    gains->mainHalf[2 * j + 1] = 0;
  }
  size.store(n);
  return true;
}

void KT_Fourier_Noisegate::filter(const int32_t* x, int32_t* out, int32_t n) const {
  const int32_t* y = delayedSpectrum->spectrum->mainHalf;
  const int32_t* p = firstPart->spectrum->mainHalf;
  const int32_t* q = secondPart->spectrum->mainHalf;
  for (int32_t j = 0; j < n; ++j) {
    const double xr = x[2 * j], xi = x[2 * j + 1];
    const double yr = y[2 * j], yi = y[2 * j + 1];
    const double pr = p[2 * j] * kappa, pi = -p[2 * j + 1] * kappa;
    const double qr = q[2 * j] * kappa, qi = -q[2 * j + 1] * kappa;
    const double tr = (yr * qr - yi * qi) + (xr * pr - xi * pi);
    const double ti = (yr * qi + yi * qr) + (xr * pi + xi * pr);
    // Overloads saturate rather than wrap.
    out[2 * j] = KT_truncate_int32(tr);
    out[2 * j + 1] = KT_truncate_int32(ti);
  }
}

void KT_Fourier_Noisegate::process() {
  const int32_t n = size.load();
  KT_Buffer* in = input.load();
  // Nothing to filter without an input, a signal or a size; every inner
  // buffer is checked too, since "w" hands the floor out.
  if (n == 0 || !holds(in, 2 * n) || !signal.load() || !holds(floor, n / 2 + 1) || !holds(gains, 2 * n)) return;
  for (const KT_Fourier_Transform* t : {impulse, firstPart, secondPart, analysis, delayedSpectrum}) {
    if (!t || t->readySize() != n) return;
  }
  if (!delay) return;

  if (!delay->prepared.load()) delay->prepare();
  if (delay->prepared.load()) delay->process();
  delayedSpectrum->process();
  // The output with the previous block's filter.
  KT_Buffer* out1 = o1.load();
  if (holds(out1, 2 * n)) filter(in->mainHalf, out1->mainHalf, n);

  analysis->process();
  const int32_t bins = n / 2 + 1;
  const int32_t* a = analysis->spectrum->mainHalf;
  int32_t* fl = floor->mainHalf;
  int32_t* g = gains->mainHalf;
  const bool follow = adapt.load() != 0;
  for (int32_t j = 0; j < bins; ++j) {
    const double re = a[2 * j], im = a[2 * j + 1];
    double m = std::sqrt(re * re + im * im);
    const double f = fl[j];
    if (follow) fl[j] = KT_truncate_int32((m - f) * 0.1 + f);
    if (m < f) m = f;
    const double gain = m != 0 ? (m - f) / m : 1.0;
    // A floor written from outside can be negative and push the gain past 1.
    const int32_t word = KT_truncate_int32(gain * 2147483647.0 * 0x1p-10);
    g[2 * j] = word;
    g[2 * j + 1] = 0;
    if (j != 0) {
      g[2 * (n - j)] = word;
      g[2 * (n - j) + 1] = 0;
    }
  }

  // The impulse response, then its real parts split into two halves, each
  // followed by N/2 zeros: r[0..N/2-1] in words 0..N-1, r[N/2..N-1] in N..2N-1.
  int32_t* w = impulse->spectrum->mainHalf;
  impulse->transform(g, 2 * n, w);
  for (int32_t k = 0; k < n; ++k) {
    if (k < n / 2) {
      w[k] = w[2 * k];
      w[n + k] = w[n + 2 * k];
    } else {
      w[k] = 0;
      w[n + k] = 0;
    }
  }
  firstPart->transform(w, n, firstPart->spectrum->mainHalf);
  secondPart->transform(w + n, n, secondPart->spectrum->mainHalf);

  KT_Buffer* out2 = o2.load();
  if (holds(out2, 2 * n)) filter(in->mainHalf, out2->mainHalf, n);
}

void KT_Fourier_Noisegate::reset() {
  if (delay) delay->reset();
}

namespace {
KT_Fourier_Noisegate* of(KT_Object* o) { return KT_subject<KT_Fourier_Noisegate>(o); }
}  // namespace

KT_value KT_Fourier_Noisegate::m_i(KT_Object* o, KT_value v) {
  KT_Fourier_Noisegate* self = of(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    KT_Buffer* b = buffer_argument(v);
    if (!b) {
      self->input.store(nullptr);
      self->size.store(0);
    } else if (self->setInputLength(b->resolvedLength())) {
      self->input.store(b);
    }
  }
  return KT_value::ofObject(self->input.load());
}

KT_value KT_Fourier_Noisegate::output(int index, KT_value v) {
  KT_Relaxed<KT_Buffer*>& slot = index == 0 ? o1 : o2;
  if (v.given()) {
    slot.store(buffer_argument(v));
  } else if (!slot.load()) {
    KT_Buffer* in = input.load();
    if (!in) {
      KT_diagnostic("o%d: no output made: its length is the input's, and the gate has no input yet", index + 1);
      return KT_value::ofObject(nullptr);
    }
    const int32_t length = in->resolvedLength();
    // A query after the output was replaced takes back the one made before.
    KT_Buffer*& made = made_[index];
    if (!made) {
      made = make_buffer(length);
    } else if (made->capacity != length || made->requestedLength.load() != length) {
      made->setLength(length);
    }
    slot.store(made);
  }
  return KT_value::ofObject(slot.load());
}

KT_value KT_Fourier_Noisegate::m_o1(KT_Object* o, KT_value v) {
  KT_Fourier_Noisegate* self = of(o);
  return self ? self->output(0, v) : KT_EMPTY;
}

KT_value KT_Fourier_Noisegate::m_o2(KT_Object* o, KT_value v) {
  KT_Fourier_Noisegate* self = of(o);
  return self ? self->output(1, v) : KT_EMPTY;
}

KT_value KT_Fourier_Noisegate::m_s(KT_Object* o, KT_value v) {
  KT_Fourier_Noisegate* self = of(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    KT_Buffer* b = buffer_argument(v);
    self->signal.store(b);
    if (self->analysis) self->analysis->input.store(b);
    if (self->delay) KT_exec("%o -i %o", self->delay, b);
    if (!self->delayed) return KT_value::ofObject(b);
    self->delayed->setLength(b ? b->requestedLength.load() : 0);
    if (b && b->capacity > 0 && !self->delayed->mainHalf) {
      KT_diagnostic("s: the delayed signal has no storage (it follows the block length, and no pipe is current)");
    }
  }
  return KT_value::ofObject(self->signal.load());
}

KT_value KT_Fourier_Noisegate::m_a(KT_Object* o, KT_value v) {
  KT_Fourier_Noisegate* self = of(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->adapt.store(static_cast<uint32_t>(v.value) != 0 ? 1 : 0);
  return KT_value::ofInt(self->adapt.load());
}

KT_value KT_Fourier_Noisegate::m_w(KT_Object* o, KT_value) {
  KT_Fourier_Noisegate* self = of(o);
  if (!self) return KT_EMPTY;
  return KT_value::ofObject(self->floor);
}

const KT_Descriptor KT_Fourier_Noisegate_descriptor[] = {
    KT_Option::create(&KT_create<KT_Fourier_Noisegate>),
    KT_Option::option("i", &KT_Fourier_Noisegate::m_i),
    KT_Option::option("o1", &KT_Fourier_Noisegate::m_o1),
    KT_Option::option("o2", &KT_Fourier_Noisegate::m_o2),
    KT_Option::option("s", &KT_Fourier_Noisegate::m_s),
    KT_Option::option("a", &KT_Fourier_Noisegate::m_a),
    KT_Option::option("w", &KT_Fourier_Noisegate::m_w),
    KT_Option::option("delete", &KT_Object::m_delete),
    KT_Option::end(KT_Effect_descriptor),
};
