#include "KT/KT/audio/KT_Effect_Ampdet.h"

#include <typeinfo>

#include "KT/KT/audio/KT_Effect_Bapass.h"
#include "KT/KT/audio/KT_Effect_Onepole.h"
#include "KT/KT/audio/KT_Onepole_step.h"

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

// The input stage's four recurrences in one loop, each sample through all of
// them in chain order: what the plain path does block by block, since each
// effect reads only the sample it writes at. The detector writes in "set".
struct InputStage {
  const int32_t* x;
  int32_t* envelopeOut;
  int32_t* rect;  // or null
  int32_t* t;     // the low-pass output that the band-pass cuts into
  int32_t* out;   // the high-pass output
  int32_t n;
};

template <bool Rect>
void input_stage(const InputStage& io, int32_t attack, int32_t release, int32_t& envelope, uint32_t lowC,
                 int32_t& low, KT_Effect_Bapass& band, uint32_t highC, int32_t& high) {
  const KT_OnepoleStep lowStep(lowC), highStep(highC);
  const int32_t c1 = band.c1.load(), c2 = band.c2.load(), c3 = band.c3.load();
  KT_BapassState b{band.x1, band.x2, band.y1, band.y2};
  int32_t env = envelope;
  uint32_t yl = static_cast<uint32_t>(low), yh = static_cast<uint32_t>(high);
  // Locals: the stores below could otherwise alias io and force reloads.
  const int32_t* const in = io.x;
  int32_t *const envelopeOut = io.envelopeOut, *const rect = io.rect, *const t = io.t, *const out = io.out;
  const int32_t n = io.n;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t x = in[k];
    const int32_t r = KT_abs(x);
    if constexpr (Rect) rect[k] = r;
    env = KT_ampdet_step(r, env, attack, release);
    envelopeOut[k] = env;
    yl = lowStep(x, yl);
    const int32_t cut = KT_sub(KT_wrap(yl), KT_bapass_step(x, b, c1, c2, c3));
    t[k] = cut;
    yh = highStep(cut, yh);
    out[k] = KT_wrap(static_cast<uint32_t>(cut) - yh);
  }
  envelope = env;
  low = KT_wrap(yl);
  band.x1 = b.x1;
  band.x2 = b.x2;
  band.y1 = b.y1;
  band.y2 = b.y2;
  high = KT_wrap(yh);
}

// What memo holds on the detector's lane once the run has been looked at.
constexpr uint32_t kMemoFused = 1, kMemoPlain = 2;

bool touches(const KT_Lane& lane, const int32_t* array) {
  for (int32_t p = 0; p < lane.ports; ++p) {
    if (lane.arrays[p] == array) return true;
  }
  return false;
}

// Whether the four lanes can run as one pass this block: the wiring of the
// input stage, the modes the pass writes, one length, and a detector whose
// outputs no other member reads.
bool fusable(KT_Lane* const* stages) {
  const KT_Lane &d = stages[0][0], &l = stages[1][0], &b = stages[2][0], &h = stages[3][0];
  if (typeid(*l.effect) != typeid(KT_Effect_Lopass) || typeid(*b.effect) != typeid(KT_Effect_Bapass) ||
      typeid(*h.effect) != typeid(KT_Effect_Hipass)) {
    return false;
  }
  const int32_t* x = d.arrays[0];
  const int32_t* t = l.arrays[1];
  if (d.mode != KT_MODE_SET || l.mode != KT_MODE_SET || b.mode != KT_MODE_SUB) return false;
  if (l.n != d.n || b.n != d.n || h.n != d.n) return false;
  if (l.arrays[0] != x || b.arrays[0] != x || b.arrays[1] != t || h.arrays[0] != t || t == x) return false;
  for (int32_t p = 1; p < d.ports; ++p) {
    const int32_t* w = d.arrays[p];
    if (w == x || touches(l, w) || touches(b, w) || touches(h, w)) return false;
  }
  return d.ports < 3 || d.arrays[1] != d.arrays[2];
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

int32_t KT_Effect_Ampdet::fusedRun(const KT_Lane* lanes, int32_t count) const {
  if (count < 4) return 0;
  const KT_Lane &l = lanes[1], &b = lanes[2], &h = lanes[3];
  if (typeid(*l.effect) != typeid(KT_Effect_Lopass) || typeid(*b.effect) != typeid(KT_Effect_Bapass) ||
      typeid(*h.effect) != typeid(KT_Effect_Hipass)) {
    return 0;
  }
  KT_Buffer* x = lanes[0].buffers[0];
  KT_Buffer* t = l.buffers[1];
  const bool wired = l.buffers[0] == x && b.buffers[0] == x && b.buffers[1] == t && h.buffers[0] == t;
  return wired ? 4 : 0;
}

int32_t KT_Effect_Ampdet::processStages(KT_Lane* const* stages, const uint8_t*, int32_t positions, int32_t count) {
  if (count != 1 || positions < 4) return 0;
  KT_Lane& d = stages[0][0];
  if (d.memo == 0) d.memo = fusable(stages) ? kMemoFused : kMemoPlain;
  if (d.memo != kMemoFused) return 0;
  auto* low = static_cast<KT_Effect_Lopass*>(stages[1][0].effect);
  auto* band = static_cast<KT_Effect_Bapass*>(stages[2][0].effect);
  auto* high = static_cast<KT_Effect_Hipass*>(stages[3][0].effect);
  const InputStage io{d.arrays[0], d.arrays[1], d.ports == 3 ? d.arrays[2] : nullptr, stages[1][0].arrays[1],
                      stages[3][0].arrays[1], d.n};
  (io.rect ? input_stage<true> : input_stage<false>)(io, attack.load(), release.load(), envelope,
                                                      low->coefficient.load(), low->state, *band,
                                                      high->coefficient.load(), high->state);
  return 4;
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
