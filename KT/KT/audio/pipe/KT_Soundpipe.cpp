#include "KT/KT/audio/pipe/KT_Soundpipe.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/audio/pipe/KT_Soundpipe_groups.h"
#include "KT/KT_cfuncs.h"

KT_Soundpipe* KT_Soundpipe::current = nullptr;

KT_Soundpipe::~KT_Soundpipe() {
  delete plan_.exchange(nullptr);
  // Members that outlive their pipe must not reach back into it.
  if (current == this) current = nullptr;
  while (effects.count > 0) {
    KT_Effect* e = static_cast<KT_Effect*>(effects.first()->data);
    effects.remove(&e->link);
    e->pipe = nullptr;
  }
  while (buffers.count > 0) {
    KT_Buffer* b = static_cast<KT_Buffer*>(buffers.first()->data);
    buffers.remove(&b->link);
    if (b->pipe == this) b->pipe = nullptr;
  }
}

void KT_Soundpipe::chainChanged() {
  planValid_.store(false);
  KT_lane_changed();
}

void KT_Soundpipe::setBlockLength(int32_t n) {
  if (blockLength.load() == n) return;
  blockLength.store(n);
  KT_lane_changed();
}

void KT_Soundpipe::step(KT_Effect* e) {
  const uint8_t on = e->on.load();
  const uint8_t was = e->wasOn;
  if (on || was) {
    if (!e->prepared.load()) e->prepare();
    if (e->prepared.load()) {
      e->blockTransition = static_cast<int8_t>(on - was);
      e->process();
    }
  }
  if (was != on) {
    if (!on) e->reset();
    e->wasOn = on;
  }
}

void KT_Soundpipe::settleSwitches() {
  bool changed = false;
  for (KT_Effect* e : effects.items<KT_Effect>()) {
    const uint8_t on = e->on.load();
    if (e->wasOn == on) continue;
    // Its state is its reset state already: reset, or never run.
    e->wasOn = on;
    changed = true;
  }
  if (changed) KT_lane_changed();
}

int32_t KT_Soundpipe::process() {
  if (rested_.exchange(false, std::memory_order_acq_rel)) settleSwitches();
  for (KT_Buffer* b : buffers.items<KT_Buffer>()) b->transition = 0;
  // Announced before the plan is read, so that group() never frees a plan
  // that a block still uses.
  processing_.store(1);
  KT_Soundpipe_Plan* plan = planValid_.load() ? plan_.load() : nullptr;
  const bool grouping = blockLength.load() >= KT_Soundpipe_Plan::minBlock;
  std::size_t next = 0;
  for (KT_Chain_Item* it = effects.first(); !effects.isEnd(it);) {
    KT_Effect* e = static_cast<KT_Effect*>(it->data);
    if (plan && next < plan->groups.size() && plan->groups[next].members.front() == e) {
      KT_Group& g = plan->groups[next++];
      // The groups after it, of which its passes may take along those right
      // behind it in the chain.
      KT_Group* after = next < plan->groups.size() ? &plan->groups[next] : nullptr;
      const auto following = static_cast<int32_t>(plan->groups.size() - next);
      int32_t took = 0;
      if (grouping && g.run(after, following, took)) {
        next += static_cast<std::size_t>(took);
        const KT_Group& last = took > 0 ? plan->groups[next - 1] : g;
        it = last.members.back()->link.next;
        continue;
      }
      // The members run on their own, without the group's passes.
      g.countWithout();
    }
    step(e);
    it = it->next;
  }
  processing_.store(0, std::memory_order_release);
  return 0;
}

void KT_Soundpipe::group() {
  KT_Soundpipe_Plan* fresh = KT_Soundpipe_Plan::build(*this);
  planValid_.store(false);
  KT_Soundpipe_Plan* old = plan_.exchange(fresh);
  while (processing_.load() != 0) std::this_thread::yield();
  delete old;
  planValid_.store(true);
}

bool KT_Soundpipe::groupRunnable(int32_t index) {
  KT_Soundpipe_Plan* plan = planValid_.load() ? plan_.load() : nullptr;
  if (!plan || index < 0 || static_cast<std::size_t>(index) >= plan->groups.size()) return false;
  return plan->groups[static_cast<std::size_t>(index)].prepareLanes(nullptr);
}

void KT_Soundpipe::reset() {
  for (KT_Buffer* b : buffers.items<KT_Buffer>()) b->clear();
  for (KT_Effect* e : effects.items<KT_Effect>()) e->reset();
  rested_.store(true, std::memory_order_release);
}

KT_Object* KT_Soundpipe::create() {
  if (KT_specialobject && std::strcmp(KT_specialobject, "current") == 0) {
    if (!current) {
      KT_say("spcpp: no current sound pipe");
    }
    return current;
  }
  current = new KT_Soundpipe();
  return current;
}

KT_value KT_Soundpipe::m_bl(KT_Object* o, KT_value v) {
  KT_Soundpipe* p = KT_subject<KT_Soundpipe>(o);
  if (!p) return KT_EMPTY;
  if (v.given()) p->setBlockLength(v.asInt());
  return KT_value::ofInt(p->blockLength.load());
}

KT_value KT_Soundpipe::m_be(KT_Object* o, KT_value v) {
  KT_Soundpipe* p = KT_subject<KT_Soundpipe>(o);
  if (!p) return KT_EMPTY;
  if (v.given()) {
    // A null reference clears the mark. Anything but an effect of this
    // pipe's chain is ignored: new effects would be linked into another chain.
    if (v.value == 0) {
      p->insertionMark = nullptr;
    } else if (v.type == KT_TYPE_OBJECT) {
      KT_Effect* e = dynamic_cast<KT_Effect*>(v.asObject());
      if (e && e->link.owner == &p->effects) p->insertionMark = e;
    }
  }
  return KT_value::ofObject(p->insertionMark);
}

KT_value KT_Soundpipe::m_b(KT_Object* o, KT_value) {
  KT_Soundpipe* p = KT_subject<KT_Soundpipe>(o);
  if (!p) return KT_EMPTY;
  if (current) return KT_value::ofInt(0);
  current = p;
  return KT_value::ofInt(1);
}

KT_value KT_Soundpipe::m_e(KT_Object* o, KT_value) {
  KT_Soundpipe* p = KT_subject<KT_Soundpipe>(o);
  if (!p) return KT_EMPTY;
  if (current != p) return KT_value::ofInt(0);
  current = nullptr;
  p->group();
  return KT_value::ofInt(1);
}

const KT_Descriptor KT_Soundpipe_descriptor[] = {
    KT_Option::create(&KT_Soundpipe::create),
    KT_Option::option("bl", &KT_Soundpipe::m_bl),
    KT_Option::option("be", &KT_Soundpipe::m_be),
    KT_Option::option("b", &KT_Soundpipe::m_b),
    KT_Option::option("e", &KT_Soundpipe::m_e),
    KT_Option::end(KT_Object_descriptor),
};
