#include "KT/KT/audio/effects/KT_Fourier_Transform.h"

#include <cmath>
#include <new>

#include "KT/KT_diagnostic.h"
#include "KT/KT_interp.h"

namespace {

constexpr double pi = 3.141592653589793;

const char* const directionNames[] = {"forward", "backward"};
const char* const windowNames[] = {"none", "sin"};

// The butterflies of one kernel; Forward halves a on the way.
template <bool Forward>
void kernel(int32_t* data, int32_t s) {
  const KT_Fourier_Transform::Twiddle* tw = KT_Fourier_Transform::twiddles();
  const int32_t n = int32_t{1} << (s + 1);
  for (int32_t st = 0; st <= s; ++st) {
    const int32_t h = int32_t{1} << st;
    for (int32_t j = 0; j < h; ++j) {
      // Spans above 2048 reuse the coarser twiddles of the table.
      const int32_t k = st <= 11 ? j << (11 - st) : j >> (st - 11);
      const int32_t c = tw[k].c, sn = tw[k].s;
      for (int32_t a = j; a < n; a += 2 * h) {
        int32_t* pa = data + 2 * a;
        int32_t* pb = data + 2 * (a + h);
        const int32_t tr = KT_sub(KT_high(pb[0], c), KT_high(pb[1], sn));
        const int32_t ti = KT_add(KT_high(pb[0], sn), KT_high(pb[1], c));
        if constexpr (Forward) {
          const int32_t ra = pa[0] >> 1, ia = pa[1] >> 1;
          pa[0] = KT_add(ra, tr);
          pb[0] = KT_sub(ra, tr);
          pa[1] = KT_add(ia, ti);
          pb[1] = KT_sub(ia, ti);
        } else {
          const int32_t ra = pa[0], ia = pa[1];
          pa[0] = KT_add(ra, KT_shl(tr, 1));
          pb[0] = KT_sub(ra, KT_shl(tr, 1));
          pa[1] = KT_add(ia, KT_shl(ti, 1));
          pb[1] = KT_sub(ia, KT_shl(ti, 1));
        }
      }
    }
  }
}

// A private buffer of `length` words, made as a command would make it (so
// that "w" hands out an object the language can address).
KT_Buffer* make_buffer(int32_t length) {
  KT_Object* b = nullptr;
  if (KT_exec("KT_Buffer -l %i", &b, length) != KT_OK) return nullptr;
  return dynamic_cast<KT_Buffer*>(b);
}

}  // namespace

void KT_fft_forward(int32_t* data, int32_t s) { kernel<true>(data, s); }
void KT_fft_backward(int32_t* data, int32_t s) { kernel<false>(data, s); }

const KT_Fourier_Transform::Twiddle* KT_Fourier_Transform::twiddles() {
  static const Twiddle* const table = [] {
    static Twiddle t[twiddleCount];
    for (int32_t k = 0; k < twiddleCount; ++k) {
      const double angle = k * pi / twiddleCount;
      t[k] = {static_cast<int32_t>(std::cos(angle) * 2147483647.0), static_cast<int32_t>(std::sin(angle) * 2147483647.0)};
    }
    return t;
  }();
  return table;
}

KT_Fourier_Transform::KT_Fourier_Transform() { twiddles(); }

KT_Fourier_Transform::~KT_Fourier_Transform() {
  delete ring;
  delete spectrum;
}

int32_t KT_Fourier_Transform::size() const {
  const int32_t e = s.load();
  return e < 0 ? 0 : int32_t{2} << e;
}

int32_t KT_Fourier_Transform::readySize() const {
  const int32_t n = size();
  // The spectrum is reachable through "w", so its storage may have changed.
  if (n == 0 || !ring || !spectrum || ring->capacity != n || spectrum->capacity < 2 * n) return 0;
  return n;
}

bool KT_Fourier_Transform::setExponent(int32_t e) {
  if (e < 0 || e > maxExponent) {
    KT_diagnostic("s %d refused: the transform size 2^(s+1) runs from 2 (s 0) to 65536 (s %d); s stays %d", e,
                  maxExponent, s.load());
    return false;
  }
  const int32_t n = int32_t{2} << e;
  std::vector<uint32_t> reversed;
  std::vector<double> shape;
  try {
    reversed.resize(static_cast<std::size_t>(n));
    shape.resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    KT_diagnostic("s %d refused: out of memory; s stays %d", e, s.load());
    return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    uint32_t r = 0;
    for (int32_t bit = 0; bit <= e; ++bit) r |= ((static_cast<uint32_t>(i) >> bit) & 1u) << (e - bit);
    reversed[static_cast<std::size_t>(i)] = r;
    const double sine = std::sin(i * pi / n);
    shape[static_cast<std::size_t>(i)] = sine * sine;
  }
  // Without buffers of the new size the transform stays off.
  s.store(-1);
  if (!ring) ring = make_buffer(n);
  if (ring && ring->capacity != n) ring->setLength(n);
  if (!spectrum) spectrum = make_buffer(2 * n);
  if (spectrum && spectrum->capacity != 2 * n) spectrum->setLength(2 * n);
  if (!ring || !spectrum || ring->capacity != n || spectrum->capacity != 2 * n) {
    KT_diagnostic("s %d: out of memory for the transform's buffers; the transform is off until s is given again", e);
    return false;
  }
  ring->position %= n;
  reversed_.swap(reversed);
  shape_.swap(shape);
  s.store(e);
  return true;
}

void KT_Fourier_Transform::transform(const int32_t* in, int32_t n, int32_t* out) {
  const int32_t e = s.load();
  const int32_t size = int32_t{2} << e;
  const uint32_t* rev = reversed_.data();
  if (!backward.load()) {
    int32_t* r = ring->mainHalf;
    const uint32_t mask = static_cast<uint32_t>(size) - 1;
    // Only the newest N samples stay in the ring: older ones are skipped,
    // with the position moved on as if they had been written.
    const int32_t skipped = n > size ? n - size : 0;
    uint32_t position = (static_cast<uint32_t>(ring->position) + static_cast<uint32_t>(skipped)) & mask;
    for (int32_t c = skipped; c < n; ++c) {
      r[position] = in[c];
      position = (position + 1) & mask;
    }
    ring->position = static_cast<int32_t>(position);
    const bool shaped = window.load() == 1;
    for (int32_t i = 0; i < size; ++i) {
      double x = r[(position + static_cast<uint32_t>(i)) & mask];
      // |x| <= 2^31 and the window <= 1: the product converts exactly.
      if (shaped) x *= shape_[static_cast<std::size_t>(i)];
      out[2 * rev[i]] = static_cast<int32_t>(x);
      out[2 * rev[i] + 1] = 0;
    }
    KT_fft_forward(out, e);
  } else {
    for (int32_t i = 0; i < size; ++i) {
      out[2 * rev[i]] = in[2 * i];
      out[2 * rev[i] + 1] = in[2 * i + 1];
    }
    KT_fft_backward(out, e);
  }
}

void KT_Fourier_Transform::process() {
  const int32_t n = readySize();
  KT_Buffer* source = input.load();
  // Without a size or an input there is nothing to transform.
  if (n == 0 || !source) return;
  const int32_t* in = activeSamples(source);
  int32_t* out = activeSamples(spectrum);
  if (!in || !out) return;
  if (backward.load()) {
    if (source->capacity < 2 * n) return;
    transform(in, 2 * n, out);
  } else {
    transform(in, source->usableLength(), out);
  }
}

namespace {
KT_Fourier_Transform* of(KT_Object* o) { return KT_subject<KT_Fourier_Transform>(o); }
}  // namespace

KT_value KT_Fourier_Transform::m_w(KT_Object* o, KT_value) {
  KT_Fourier_Transform* self = of(o);
  if (!self) return KT_EMPTY;
  return KT_value::ofObject(self->spectrum);
}

KT_value KT_Fourier_Transform::m_d(KT_Object* o, KT_value v) {
  KT_Fourier_Transform* self = of(o);
  if (!self) return KT_EMPTY;
  const int i = KT_name_index(v, directionNames, 2);
  if (i >= 0) self->backward.store(static_cast<uint8_t>(i));
  return KT_value::ofString(directionNames[self->backward.load()]);
}

KT_value KT_Fourier_Transform::m_win(KT_Object* o, KT_value v) {
  KT_Fourier_Transform* self = of(o);
  if (!self) return KT_EMPTY;
  const int i = KT_name_index(v, windowNames, 2);
  if (i >= 0) self->window.store(i);
  return KT_value::ofString(windowNames[self->window.load() == 1 ? 1 : 0]);
}

KT_value KT_Fourier_Transform::m_s(KT_Object* o, KT_value v) {
  KT_Fourier_Transform* self = of(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setExponent(KT_int_argument(v));
  return KT_value::ofInt(self->s.load());
}

const KT_Descriptor KT_Fourier_Transform_descriptor[] = {
    KT_Option::create(&KT_create<KT_Fourier_Transform>),
    KT_Option::option("i", &KT_buffer_option<KT_Fourier_Transform, &KT_Fourier_Transform::input>),
    KT_Option::option("w", &KT_Fourier_Transform::m_w),
    KT_Option::option("d", &KT_Fourier_Transform::m_d),
    KT_Option::option("win", &KT_Fourier_Transform::m_win),
    KT_Option::option("s", &KT_Fourier_Transform::m_s),
    KT_Option::option("delete", &KT_Object::m_delete),
    KT_Option::end(KT_Effect_descriptor),
};
