#include "KT/KT/audio/effects/KT_Effect_Deline.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "KT/KT_convert.h"
#include "KT/KT_diagnostic.h"

namespace {

using Output = KT_Effect_Deline::Output;
using Kernel = void (*)(const int32_t* x, int32_t n, int32_t* ring, uint32_t& position, const int32_t* program,
                        int32_t length, const Output* outputs);

// One pass of the tap program per input sample. Delay words lie in
// 0..maxDelay and output indices name a group of this program (prepare
// guarantees both), so every read and write stays inside the ring and the
// outputs.
template <int M>
void kernel(const int32_t* x, int32_t n, int32_t* ring, uint32_t& position, const int32_t* program, int32_t length,
            const Output* outputs) {
  constexpr uint32_t mask = KT_Effect_Deline::ringMask;
  uint32_t w = position;
  for (int32_t k = 0; k < n; ++k) {
    uint32_t r = static_cast<uint32_t>(x[k]);
    uint32_t t = 0;
    for (int32_t p = 0; p < length;) {
      const int32_t d = program[p];
      if (d >= 0) {
        t += static_cast<uint32_t>(KT_q31(ring[(w + static_cast<uint32_t>(d) + 1u) & mask], program[p + 1]));
        p += KT_Effect_Deline::tapWords;
      } else {
        const int32_t sum = KT_wrap(t);
        const Output& o = outputs[program[p + 2]];
        if (o.samples && k >= o.first) KT_put<M>(o.samples + (k - o.first), KT_q23(sum, program[p + 1]));
        r += static_cast<uint32_t>(KT_q23(sum, program[p + 3]));
        t = 0;
        p += KT_Effect_Deline::groupWords;
      }
    }
    ring[w] = KT_wrap(r);
    w = (w - 1u) & mask;
  }
  position = w;
}

constexpr Kernel kernels[KT_MODES] = {kernel<0>, kernel<1>, kernel<2>, kernel<3>, kernel<4>, kernel<5>};

KT_Effect_Deline* of(KT_Object* o) { return KT_subject<KT_Effect_Deline>(o); }

KT_Effect_Deline_Group_Delay* currentTapOf(const KT_Effect_Deline* self) {
  return self->currentGroup ? self->currentGroup->currentTap : nullptr;
}

// Whether `item` is the data of one of the chain's items; compares
// references only, so any value may be asked about.
bool chainHolds(const KT_Chain& chain, const void* item) {
  for (const KT_Chain_Item* i = chain.first(); !chain.isEnd(i); i = i->next) {
    if (i->data == item) return true;
  }
  return false;
}

}  // namespace

int64_t KT_Effect_Deline_Group_Delay::delayWord(int32_t clock) const {
  const double t = time.load();
  return KT_truncate_int64(timeInSamples.load() ? t : static_cast<double>(clock) * t);
}

bool KT_Effect_Deline_Group::holds(const void* tap) const { return chainHolds(taps, tap); }

int32_t KT_Effect_Deline_Group::clearTaps() {
  int32_t count = 0;
  while (taps.count > 0) {
    auto* tap = static_cast<KT_Effect_Deline_Group_Delay*>(taps.remove(taps.first())->data);
    delete tap;
    ++count;
  }
  currentTap = nullptr;
  return count;
}

KT_Effect_Deline::~KT_Effect_Deline() {
  while (groups.count > 0) delete static_cast<Group*>(groups.remove(groups.first())->data);
}

bool KT_Effect_Deline::holds(const void* group) const { return chainHolds(groups, group); }

KT_Effect_Deline::Group* KT_Effect_Deline::addGroup() {
  if (programLength > programCapacity - groupWords) {
    KT_diagnostic("KT_Effect_Deline -g: the tap program is full (%d words); no group added", programCapacity);
    return nullptr;
  }
  auto* group = new Group();
  groups.insert(&group->link);
  currentGroup = group;
  programLength += groupWords;
  prepared.store(0);
  return group;
}

KT_Effect_Deline::Tap* KT_Effect_Deline::addTap() {
  if (!currentGroup) {
    KT_diagnostic("KT_Effect_Deline -d: no current group (create one with -g); no tap added");
    return nullptr;
  }
  if (programLength > programCapacity - tapWords) {
    KT_diagnostic("KT_Effect_Deline -d: the tap program is full (%d words); no tap added", programCapacity);
    return nullptr;
  }
  auto* tap = new Tap();
  currentGroup->taps.insert(&tap->link);
  currentGroup->currentTap = tap;
  programLength += tapWords;
  prepared.store(0);
  return tap;
}

void KT_Effect_Deline::prepare() {
  if (!input.load()) return;
  const int32_t clk = clock.load();
  int32_t p = 0, g = 0;
  for (Group* group : groups.items<Group>()) {
    // The structure options keep the program within its capacity; this
    // bound holds even if they did not.
    if (g == maxGroups || p > programCapacity - groupWords) break;
    for (Tap* tap : group->taps.items<Tap>()) {
      if (p > programCapacity - groupWords - tapWords) break;
      program[p++] = static_cast<int32_t>(std::clamp<int64_t>(tap->delayWord(clk), 0, maxDelay));
      program[p++] = tap->gain.load();
    }
    outputs[g].buffer = group->output.load();
    program[p++] = -1;
    program[p++] = group->outputGain.load();
    program[p++] = g++;
    program[p++] = group->feedbackGain.load();
  }
  compiledLength = p;
  compiledGroups = g;
  prepared.store(1);
}

void KT_Effect_Deline::process() {
  prepared.store(0);
  KT_Buffer* in = input.load();
  if (!in) return;
  const int32_t n = in->usableLength();
  // The outputs' halves are taken here rather than in prepare: the block's
  // transition is fixed only once the pipe is about to process.
  // They are aligned to their ends: the input's sample k meets the
  // output's sample k when both have the block's length.
  for (int32_t g = 0; g < compiledGroups; ++g) {
    Output& o = outputs[g];
    int32_t* samples = activeSamples(o.buffer);
    const int32_t length = samples ? o.buffer->usableLength() : 0;
    o.samples = nullptr;
    if (length <= 0 || n <= 0) continue;
    o.samples = length >= n ? samples + (length - n) : samples;
    o.first = length >= n ? 0 : n - length;
  }
  const int32_t* x = activeSamples(in);
  if (!x || n <= 0) return;
  kernels[mode.load()](x, n, ring.get(), writePosition, program.get(), compiledLength, outputs.get());
}

void KT_Effect_Deline::clockChanged() {
  prepared.store(0);
  const int32_t clk = clock.load();
  for (Group* group : groups.items<Group>()) {
    for (Tap* tap : group->taps.items<Tap>()) {
      const int64_t d = tap->delayWord(clk);
      if (d < 0 || d > maxDelay) {
        KT_diagnostic("KT_Effect_Deline -clock: at clock %d the delay of %g s is %" PRId64
                      " samples, outside 0 to %d; it is held at %d",
                      clk, static_cast<double>(tap->time.load()), d, maxDelay, d < 0 ? 0 : maxDelay);
      }
    }
  }
}

void KT_Effect_Deline::reset() { std::memset(ring.get(), 0, sizeof(int32_t) * ringSize); }

KT_value KT_Effect_Deline::m_g(KT_Object* o, KT_value v) {
  KT_Effect_Deline* self = of(o);
  if (!self) return KT_EMPTY;
  if (!v.given()) {
    self->addGroup();
  } else if (v.type == KT_TYPE_OBJECT && v.value != 0 && self->holds(v.asObject<void>())) {
    self->currentGroup = v.asObject<Group>();
  } else {
    KT_diagnostic("KT_Effect_Deline -g: not a group of this delay line; the current group is unchanged");
  }
  return KT_value::ofObject(self->currentGroup);
}

KT_value KT_Effect_Deline::m_go(KT_Object* o, KT_value v) {
  KT_Effect_Deline* self = of(o);
  if (!self) return KT_EMPTY;
  Group* group = self->currentGroup;
  if (!group) {
    if (v.given()) KT_diagnostic("KT_Effect_Deline -go: no current group (create one with -g)");
    return KT_EMPTY;
  }
  if (v.given()) group->output.store(v.type == KT_TYPE_OBJECT ? dynamic_cast<KT_Buffer*>(v.asObject()) : nullptr);
  self->prepared.store(0);
  return KT_value::ofObject(group->output.load());
}

namespace {

// "ga" and "gf": a Q23 gain of the current group.
KT_value group_gain(KT_Object* o, KT_value v, KT_Relaxed<int32_t> KT_Effect_Deline_Group::*field, const char* name) {
  KT_Effect_Deline* self = of(o);
  if (!self) return KT_EMPTY;
  KT_Effect_Deline_Group* group = self->currentGroup;
  if (!group) {
    if (v.given()) KT_diagnostic("KT_Effect_Deline -%s: no current group (create one with -g)", name);
    return KT_EMPTY;
  }
  if (v.given()) {
    (group->*field).store(KT_coefficient(v.asNumber() * 8388607.0));
    self->prepared.store(0);
  }
  return KT_value::ofInt((group->*field).load());
}

}  // namespace

KT_value KT_Effect_Deline::m_ga(KT_Object* o, KT_value v) { return group_gain(o, v, &Group::outputGain, "ga"); }

KT_value KT_Effect_Deline::m_gf(KT_Object* o, KT_value v) { return group_gain(o, v, &Group::feedbackGain, "gf"); }

KT_value KT_Effect_Deline::m_gc(KT_Object* o, KT_value) {
  KT_Effect_Deline* self = of(o);
  if (!self) return KT_EMPTY;
  if (!self->currentGroup) {
    KT_diagnostic("KT_Effect_Deline -gc: no current group (create one with -g)");
    return KT_EMPTY;
  }
  self->programLength -= tapWords * self->currentGroup->clearTaps();
  self->prepared.store(0);
  return KT_EMPTY;
}

KT_value KT_Effect_Deline::m_d(KT_Object* o, KT_value v) {
  KT_Effect_Deline* self = of(o);
  if (!self) return KT_EMPTY;
  Group* group = self->currentGroup;
  if (!v.given()) {
    self->addTap();
  } else if (group && v.type == KT_TYPE_OBJECT && v.value != 0 && group->holds(v.asObject<void>())) {
    group->currentTap = v.asObject<Tap>();
  } else {
    KT_diagnostic("KT_Effect_Deline -d: not a tap of the current group; the current tap is unchanged");
  }
  if (!group) return KT_EMPTY;
  return KT_value::ofObject(group->currentTap);
}

KT_value KT_Effect_Deline::m_dt(KT_Object* o, KT_value v) {
  KT_Effect_Deline* self = of(o);
  if (!self) return KT_EMPTY;
  Tap* tap = currentTapOf(self);
  if (!tap) {
    if (v.given()) KT_diagnostic("KT_Effect_Deline -dt: no current tap (create one with -d)");
    return KT_EMPTY;
  }
  if (v.given()) {
    if (v.type == KT_TYPE_REAL) {
      const float seconds = v.asReal();
      const int32_t clk = self->clock.load();
      const double samples = static_cast<double>(clk) * seconds;
      if (!std::isfinite(seconds) || seconds < 0.0f) {
        KT_diagnostic("KT_Effect_Deline -dt: %g is not a delay in seconds; the delay is unchanged",
                      static_cast<double>(seconds));
      } else if (clk != 0 && (samples < 0.0 || samples >= maxDelay + 1.0)) {
        KT_diagnostic("KT_Effect_Deline -dt: %g s is %.0f samples at clock %d, outside 0 to %d; the delay is unchanged",
                      static_cast<double>(seconds), std::trunc(samples), clk, maxDelay);
      } else {
        tap->time.store(seconds);
        tap->timeInSamples.store(0);
        self->prepared.store(0);
      }
    } else {
      const int32_t samples = v.asInt();
      if (samples < 0 || samples > maxDelay) {
        KT_diagnostic("KT_Effect_Deline -dt: %d samples is outside 0 to %d; the delay is unchanged", samples,
                      maxDelay);
      } else {
        tap->time.store(static_cast<float>(samples));
        tap->timeInSamples.store(1);
        self->prepared.store(0);
      }
    }
  }
  return KT_value::ofReal(tap->time.load());
}

KT_value KT_Effect_Deline::m_da(KT_Object* o, KT_value v) {
  KT_Effect_Deline* self = of(o);
  if (!self) return KT_EMPTY;
  Tap* tap = currentTapOf(self);
  if (!tap) {
    KT_diagnostic("KT_Effect_Deline -da: no current tap (create one with -d)");
    return KT_EMPTY;
  }
  // Without a value the gain goes to 0: "-da" alone silences the tap.
  tap->gain.store(v.given() ? KT_coefficient(v.asNumber() * 2147483647.0) : 0);
  self->prepared.store(0);
  return KT_value::ofInt(tap->gain.load());
}

const KT_Descriptor KT_Effect_Deline_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Deline>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Deline, &KT_Effect_Deline::input>),
    KT_Option::option("g", &KT_Effect_Deline::m_g),
    KT_Option::option("go", &KT_Effect_Deline::m_go),
    KT_Option::option("ga", &KT_Effect_Deline::m_ga),
    KT_Option::option("gf", &KT_Effect_Deline::m_gf),
    KT_Option::option("gc", &KT_Effect_Deline::m_gc),
    KT_Option::option("d", &KT_Effect_Deline::m_d),
    KT_Option::option("dt", &KT_Effect_Deline::m_dt),
    KT_Option::option("da", &KT_Effect_Deline::m_da),
    KT_Option::option("delete", &KT_Object::m_delete),
    KT_Option::end(KT_Effect_descriptor),
};
