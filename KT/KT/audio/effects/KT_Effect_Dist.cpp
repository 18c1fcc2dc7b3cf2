#include "KT/KT/audio/effects/KT_Effect_Dist.h"

#include "KT/KT/audio/kernels/KT_Dist_kernels.h"
#include "KT/KT/audio/kernels/KT_Kernels.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"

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
  const Block b = ioBlock(input.load(), output.load());
  if (b.n == 0) return;
  const KT_DistParams p{threshold.load(), kneeHalfWidth.load(), feedback.load(), kneeShift};
  tally(KT_UNIT_DIST, KT_dist_block(b.in, b.out, b.n, p, (asymmetry.load() & 1) != 0, bias), b.n);
}

bool KT_Effect_Dist::describe(KT_Lane& lane) const {
  KT_Buffer* i = input.load();
  KT_Buffer* o = output.load();
  if (!i || !o) return false;
  return KT_describe_io(lane, i, o, KT_block_length(i, o), KT_MODE_SET, true);
}

void KT_Effect_Dist::processLane(const KT_Lane& lane) {
  const KT_DistParams p{threshold.load(), kneeHalfWidth.load(), feedback.load(), kneeShift};
  tally(KT_UNIT_DIST, KT_dist_block(lane.arrays[0], lane.arrays[1], lane.n, p, (asymmetry.load() & 1) != 0, bias), lane.n);
}

void KT_Effect_Dist::processGroup(KT_Lane* lanes, int32_t count, bool independent) {
  KT_DistLane run[KT_MAX_GROUP_LANES];
  const int32_t n = lanes[0].n;
  bool even = independent && count <= KT_MAX_GROUP_LANES;
  for (int32_t i = 0; i < count && even; ++i) {
    even = lanes[i].n == n;
    const auto* d = static_cast<const KT_Effect_Dist*>(lanes[i].effect);
    run[i] = {lanes[i].arrays[0], lanes[i].arrays[1],
              {d->threshold.load(), d->kneeHalfWidth.load(), d->feedback.load(), d->kneeShift},
              (d->asymmetry.load() & 1) != 0, d->bias};
  }
  if (!even) {
    KT_Effect::processGroup(lanes, count, independent);
    return;
  }
  const KT_DistVariant& form = KT_dist_form();
  tally(KT_UNIT_DIST, form.isa, int64_t{n} * count);
  form.run(run, count, n);
  for (int32_t i = 0; i < count; ++i) static_cast<KT_Effect_Dist*>(lanes[i].effect)->bias = run[i].bias;
}

KT_value KT_Effect_Dist::m_d(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = KT_subject<KT_Effect_Dist>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setLevel(v.asNumber());
  return KT_value::ofReal(static_cast<float>(self->level.load() * (1.0 / KT_SAMPLE_ONE)));
}

KT_value KT_Effect_Dist::m_s(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = KT_subject<KT_Effect_Dist>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setKnee(v.asNumber());
  return KT_value::ofReal(static_cast<float>(self->s));
}

KT_value KT_Effect_Dist::m_k(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = KT_subject<KT_Effect_Dist>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setFeedback(static_cast<float>(v.asNumber()));
  return KT_value::ofReal(self->k);
}

KT_value KT_Effect_Dist::m_l(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = KT_subject<KT_Effect_Dist>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setAsymmetry(v.asInt());
  return KT_value::ofInt(self->asymmetry.load());
}

void KT_Effect_Dist::setLevel(double d) {
  // The level word holds d / 2 in the sample format.
  level.store(KT_coefficient(d * (KT_SAMPLE_ONE / 2)));
  updateThresholds();
}

void KT_Effect_Dist::setKnee(double share) {
  s = share;
  updateThresholds();
}

void KT_Effect_Dist::setFeedback(float rate) {
  k = rate;
  updateFeedback();
}

void KT_Effect_Dist::setAsymmetry(int32_t word) { asymmetry.store(word); }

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
