#include "KT/KT/audio/effects/KT_Effect_Freqmul.h"

#include <cstring>

#include "KT/KT_convert.h"
#include "KT/KT_diagnostic.h"

namespace {

// Ring state carried across blocks, kept in locals while a block runs.
struct RingState {
  int32_t* ring;
  uint32_t mask;
  uint32_t write, periodStart;
  int32_t previous;
};

// The reading side: n samples, k ring samples apart, starting `lag`
// samples behind the read position.
using ReadKernel = void (*)(const int32_t* ring, uint32_t mask, int32_t* out, int32_t n, uint32_t& read, uint32_t lag,
                            int32_t k);

template <int M>
void read_kernel(const int32_t* ring, uint32_t mask, int32_t* out, int32_t n, uint32_t& read, uint32_t lag,
                 int32_t k) {
  const uint32_t step = static_cast<uint32_t>(k);
  uint32_t r = (read - lag) & mask;
  for (int32_t m = 0; m < n; ++m) {
    if constexpr (M == KT_MODE_SET || M == KT_MODE_ADD) KT_put<M>(out + m, ring[r]);
    r = (r + step) & mask;
  }
  read = (read + static_cast<uint32_t>(n) * step) & mask;
}

// Nefreqmul writes in "set", adds in "add" and leaves the output alone in
// the other modes (its read position still moves on).
constexpr ReadKernel nefreqmul_read_kernels[KT_MODES] = {
    read_kernel<KT_MODE_SET>, read_kernel<KT_MODE_ADD>, read_kernel<-1>,
    read_kernel<-1>,          read_kernel<-1>,          read_kernel<-1>,
};

void freqmul_write(const int32_t* x, int32_t n, int32_t k, RingState& s) {
  int32_t* ring = s.ring;
  const uint32_t mask = s.mask;
  uint32_t w = s.write, start = s.periodStart;
  int32_t previous = s.previous;
  for (int32_t t = 0; t < n; ++t) {
    const int32_t v = x[t];
    w = (w + 1u) & mask;
    if (previous < 0 && v >= 0) {
      // The period just completed is repeated k - 1 more times.
      const uint32_t length = (w - start) & mask;
      for (int32_t copy = 1; copy < k; ++copy) {
        for (uint32_t i = 0; i < length; ++i) {
          ring[w] = ring[(start + i) & mask];
          w = (w + 1u) & mask;
        }
      }
      start = w;
    }
    ring[w] = v;
    previous = v;
  }
  s.write = w;
  s.periodStart = start;
  s.previous = previous;
}

struct NefreqmulSettings {
  int32_t k;
  double rand, stab, longest;  // longest: a period longer than this always ends
};

void nefreqmul_write(const int32_t* x, int32_t n, const NefreqmulSettings& p, double& average, RingState& s) {
  int32_t* ring = s.ring;
  const uint32_t mask = s.mask;
  uint32_t w = s.write, start = s.periodStart;
  int32_t previous = s.previous;
  for (int32_t t = 0; t < n; ++t) {
    const int32_t v = x[t];
    w = (w + 1u) & mask;
    const bool crossing = previous < 0 && v >= 0;
    const double rise = static_cast<float>(KT_sub(v, previous));
    bool stands = crossing;
    const uint32_t length = (w - start) & mask;
    if (crossing && average > 0.1) {
      const double ratio = rise / average;
      stands = (ratio <= 1.0 && ratio >= p.rand) || length > p.longest;
    }
    if (stands) {
      const uint32_t h = w;
      const double offset = static_cast<double>(v) + static_cast<double>(previous);
      const double len = length;
      for (int32_t j = 0; j + 2 <= p.k; ++j) {
        const bool last = j == p.k - 2;
        for (uint32_t i = 0; i < length; ++i) {
          const int32_t forward = ring[(start + i) & mask];
          int32_t value = forward;
          if (j % 2 == 0) {
            // A time-reversed, inverted copy, offset so that it starts
            // where the crossing is; the last copy fades into the forward one.
            const double reversed = offset - ring[(h - 1u - i) & mask];
            const double di = i;
            value = KT_truncate_int32(last ? (di * forward + (len - di) * reversed) / len
                                           : reversed - offset * di / len);
          }
          ring[w] = value;
          w = (w + 1u) & mask;
        }
      }
      start = w;
      average = (1.0 - p.stab) * rise + p.stab * average;
    }
    ring[w] = v;
    previous = v;
  }
  s.write = w;
  s.periodStart = start;
  s.previous = previous;
}

}  // namespace

const char* KT_Effect_Freqmul_Ring::className() const {
  return dynamic_cast<const KT_Effect_Nefreqmul*>(this) ? "KT_Effect_Nefreqmul" : "KT_Effect_Freqmul";
}

KT_Effect::Block KT_Effect_Freqmul_Ring::mainHalves() const {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  if (!i || !o || !i->mainHalf || !o->mainHalf) return {};
  const int32_t n = KT_block_length(i, o);
  if (n <= 0) return {};
  return {i->mainHalf, o->mainHalf, n};
}

void KT_Effect_Freqmul::process() {
  const Block b = mainHalves();
  if (b.n == 0) return;
  const int32_t factor = k.load();
  RingState s{ring.get(), ringMask, writePosition, periodStart, previous};
  freqmul_write(b.in, b.n, factor, s);
  writePosition = s.write;
  periodStart = s.periodStart;
  previous = s.previous;
  const int64_t lag = KT_truncate_int64(static_cast<double>(clock.load()) * lagTime + static_cast<double>(b.n) * factor);
  read_kernel<KT_MODE_SET>(ring.get(), ringMask, b.out, b.n, readPosition, static_cast<uint32_t>(lag), factor);
}

void KT_Effect_Nefreqmul::process() {
  const Block b = mainHalves();
  if (b.n == 0) return;
  const double longest = static_cast<double>(clock.load()) * lagTime;
  const NefreqmulSettings p{k.load(), rand.load(), stab.load(), longest};
  RingState s{ring.get(), ringMask, writePosition, periodStart, previous};
  nefreqmul_write(b.in, b.n, p, averageSlope, s);
  writePosition = s.write;
  periodStart = s.periodStart;
  previous = s.previous;
  const int64_t lag = KT_truncate_int64(longest * p.k);
  nefreqmul_read_kernels[mode.load()](ring.get(), ringMask, b.out, b.n, readPosition, static_cast<uint32_t>(lag), p.k);
}

void KT_Effect_Nefreqmul::reset() {
  std::memset(ring.get(), 0, sizeof(int32_t) * static_cast<std::size_t>(ringSize));
  averageSlope = 0.0;
}

KT_value KT_Effect_Freqmul_Ring::m_k(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Freqmul_Ring>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    // k below 1 would run the period copy about 2^32 times.
    const int32_t factor = KT_int_argument(v);
    if (factor < 1 || factor > self->maxFactor()) {
      KT_diagnostic("%s -k: %d is not a factor from 1 to %d; k is unchanged", self->className(), factor,
                    self->maxFactor());
    } else {
      self->k.store(factor);
    }
  }
  return KT_value::ofInt(self->k.load());
}

namespace {

KT_value real_option(KT_Object* o, KT_value v, KT_Relaxed<double> KT_Effect_Nefreqmul::*field) {
  auto* self = KT_subject<KT_Effect_Nefreqmul>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) (self->*field).store(v.asNumber());
  return KT_value::ofReal(static_cast<float>((self->*field).load()));
}

}  // namespace

KT_value KT_Effect_Nefreqmul::m_rand(KT_Object* o, KT_value v) { return real_option(o, v, &KT_Effect_Nefreqmul::rand); }

KT_value KT_Effect_Nefreqmul::m_stab(KT_Object* o, KT_value v) { return real_option(o, v, &KT_Effect_Nefreqmul::stab); }

const KT_Descriptor KT_Effect_Freqmul_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Freqmul>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Freqmul_Ring, &KT_Effect_Freqmul_Ring::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Freqmul_Ring, &KT_Effect_Freqmul_Ring::output>),
    KT_Option::option("k", &KT_Effect_Freqmul_Ring::m_k),
    KT_Option::end(KT_Effect_descriptor),
};

const KT_Descriptor KT_Effect_Nefreqmul_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Nefreqmul>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Freqmul_Ring, &KT_Effect_Freqmul_Ring::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Freqmul_Ring, &KT_Effect_Freqmul_Ring::output>),
    KT_Option::option("k", &KT_Effect_Freqmul_Ring::m_k),
    KT_Option::option("rand", &KT_Effect_Nefreqmul::m_rand),
    KT_Option::option("stab", &KT_Effect_Nefreqmul::m_stab),
    KT_Option::end(KT_Effect_descriptor),
};
