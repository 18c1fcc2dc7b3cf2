#include "KT/KT/audio/pipe/KT_Soundpipe_groups.h"

#include <typeinfo>

#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/passes/KT_Passes.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"

namespace {

// Every buffer a group touches, with what its positions do to it.
struct Use {
  KT_Buffer* buffer = nullptr;
  int32_t first = -1;      // the first position that touches it
  int32_t positions = 0;   // how many positions touch it
  int32_t lastPosition = -1;
  bool written = false;
  const KT_Group::Scratch* scratch = nullptr;
};

constexpr int kMaxUses = KT_Group::maxBuffers;

// The same block description, arrays aside.
bool sameLane(const KT_Lane& a, const KT_Lane& b) {
  if (a.effect != b.effect || a.ports != b.ports || a.mode != b.mode || a.n != b.n) return false;
  if (a.settings[0] != b.settings[0] || a.settings[1] != b.settings[1]) return false;
  for (int32_t p = 0; p < a.ports; ++p) {
    if (a.buffers[p] != b.buffers[p] || a.access[p] != b.access[p]) return false;
  }
  return true;
}

bool sameWiring(const KT_Lane& a, const KT_Lane& b) {
  if (a.ports != b.ports) return false;
  for (int32_t p = 0; p < a.ports; ++p) {
    if (a.buffers[p] != b.buffers[p]) return false;
  }
  return true;
}

}  // namespace

bool KT_Group::prepareLanes(std::vector<Scratch>* collect) {
  const int32_t L = period;
  // Read before anything it covers: a change made meanwhile counts for the next block.
  const uint32_t changes = KT_lane_changes();
  if (!collect && analysed_ && checkedAt_ == changes) {
    // Nothing a lane is made of has changed since the members were found
    // steady and prepared (switching one counts as a change, and only the
    // block that runs it plainly moves its wasOn): the crossfades that
    // effects outside the group leave in its buffers remain to be looked at.
    for (int32_t u = 0; u < touchedCount_; ++u) {
      if (touched_[u]->transition != 0) return false;
    }
    return true;
  }
  // The repetitions that run: with collect every one, else those whose
  // members are all steady and on. A repetition whose members are all off
  // and were off does nothing on the plain path either; one that is
  // switching, or on in part, takes the group there.
  uint64_t running = 0;
  for (int32_t r = 0; r < reps; ++r) {
    bool on = true, off = true;
    for (int32_t j = 0; j < L && !collect; ++j) {
      const int32_t i = r * L + j;
      const KT_Effect* e = members[static_cast<std::size_t>(i)];
      // Still in the order the plan found them.
      if (i + 1 < reps * L && e->link.next != &members[static_cast<std::size_t>(i + 1)]->link) return false;
      on = on && e->on.load() && e->wasOn && e->prepared.load();
      off = off && !e->on.load() && !e->wasOn;
    }
    if (on) {
      running |= uint64_t{1} << (r < 64 ? r : 63);
    } else if (!off || reps > 64) {
      return false;
    }
  }
  bool changed = collect != nullptr || !analysed_ || running != running_;
  running_ = running;
  int32_t R = 0;  // the repetitions that run
  for (int32_t r = 0; r < reps; ++r) R += (running >> r & 1) ? 1 : 0;
  active = R;
  if (R == 0) {
    // Nothing runs; the next block looks again.
    analysed_ = false;
    return true;
  }
  for (int32_t r = 0, a = 0; r < reps; ++r) {
    if (!(running >> r & 1)) continue;
    for (int32_t j = 0; j < L; ++j) {
      KT_Effect* e = members[static_cast<std::size_t>(r * L + j)];
      KT_Lane& lane = lanes[static_cast<std::size_t>(j * R + a)];
      KT_Lane fresh;
      fresh.effect = e;
      if (!e->describe(fresh) || fresh.n <= 0 || fresh.ports > KT_Lane::maxPorts) {
        analysed_ = false;
        return false;
      }
      if (!sameLane(fresh, lane)) {
        lane = fresh;  // its arrays are worked out below
        changed = true;
        analysed_ = false;
      }
      if (a > 0 && !sameWiring(lane, lanes[static_cast<std::size_t>(j * R)])) {
        analysed_ = false;
        return false;
      }
    }
    ++a;
  }
  // As in the last block: only the crossfades and the scratch storage can differ.
  if (!changed) {
    for (int32_t u = 0; u < touchedCount_; ++u) {
      const KT_Buffer* b = touched_[u];
      if (b->transition != 0) return false;
      if (b->mainHalf != touchedMain_[u] || b->capacity != touchedCapacity_[u]) {
        analysed_ = false;  // reallocated: the arrays are worked out again
        return false;
      }
    }
    checkedAt_ = changes;
    return true;
  }
  analysed_ = false;

  Use uses[kMaxUses];
  int32_t count = 0;
  for (int32_t j = 0; j < L; ++j) {
    for (int32_t r = 0; r < R; ++r) {
      const KT_Lane& lane = lanes[static_cast<std::size_t>(j * R + r)];
      for (int32_t p = 0; p < lane.ports; ++p) {
        KT_Buffer* b = lane.buffers[p];
        int32_t u = 0;
        while (u < count && uses[u].buffer != b) ++u;
        if (u == count) {
          if (count == kMaxUses) return false;
          uses[count++].buffer = b;
        }
        Use& use = uses[u];
        if (use.lastPosition != j) {
          if (use.first < 0) use.first = j;
          ++use.positions;
          use.lastPosition = j;
        }
        if (lane.access[p] != KT_ACCESS_READ) use.written = true;
      }
    }
  }

  if (collect) collect->clear();
  touchedCount_ = count;
  for (int32_t u = 0; u < count; ++u) {
    touched_[u] = uses[u].buffer;
    touchedMain_[u] = uses[u].buffer->mainHalf;
    touchedCapacity_[u] = uses[u].buffer->capacity;
  }
  for (int32_t u = 0; u < count; ++u) {
    Use& use = uses[u];
    KT_Buffer* b = use.buffer;
    if (!b->mainHalf) return false;
    if (!collect && b->transition != 0) return false;
    // A shared input, one position's sum, or a run of one repetition: that
    // runs its positions in chain order, which is all the plain path does.
    if (!use.written || use.positions == 1 || R == 1) continue;
    // Scratch: at its first position every member writes all of it and reads none of it.
    for (int32_t r = 0; r < R; ++r) {
      const KT_Lane& lane = lanes[static_cast<std::size_t>(use.first * R + r)];
      for (int32_t p = 0; p < lane.ports; ++p) {
        if (lane.buffers[p] == b && lane.access[p] != KT_ACCESS_WRITE) return false;
      }
    }
    if (collect) {
      Scratch s;
      s.buffer = b;
      s.mainHalf = b->mainHalf;
      s.capacity = b->capacity;
      collect->push_back(std::move(s));
      continue;
    }
    for (const Scratch& s : scratch) {
      if (s.buffer == b && s.mainHalf == b->mainHalf && s.capacity == b->capacity) use.scratch = &s;
    }
    if (!use.scratch) return false;
  }
  if (collect) return true;

  for (int32_t j = 0; j < L; ++j) {
    for (int32_t r = 0; r < R; ++r) {
      KT_Lane& lane = lanes[static_cast<std::size_t>(j * R + r)];
      for (int32_t p = 0; p < lane.ports; ++p) {
        KT_Buffer* b = lane.buffers[p];
        int32_t u = 0;
        while (uses[u].buffer != b) ++u;
        const Scratch* s = uses[u].scratch;
        lane.arrays[p] = s && r < R - 1 ? const_cast<int32_t*>(s->copies.data()) + static_cast<std::size_t>(r) * static_cast<std::size_t>(s->capacity)
                                       : b->mainHalf;
      }
      lane.memo = 0;
    }
    // Independent when no member writes an array that another member touches.
    bool apart = true;
    for (int32_t r = 0; r < R && apart; ++r) {
      const KT_Lane& a = lanes[static_cast<std::size_t>(j * R + r)];
      for (int32_t p = 0; p < a.ports && apart; ++p) {
        if (a.access[p] == KT_ACCESS_READ) continue;
        for (int32_t q = 0; q < R && apart; ++q) {
          if (q == r) continue;
          const KT_Lane& b = lanes[static_cast<std::size_t>(j * R + q)];
          for (int32_t k = 0; k < b.ports; ++k) apart = apart && b.arrays[k] != a.arrays[p];
        }
      }
    }
    independent[static_cast<std::size_t>(j)] = apart ? 1 : 0;
  }
  analysed_ = true;
  checkedAt_ = changes;
  return true;
}

bool KT_Group::run(KT_Group* following, int32_t count, int32_t& took) {
  took = 0;
  if (!prepareLanes(nullptr)) return false;
  const int32_t R = active;
  if (R == 0) return true;  // every repetition resting
  KT_Lane* stages[KT_Group::maxPeriod];
  for (int32_t j = 0; j < period; ++j) stages[j] = &lanes[static_cast<std::size_t>(j * R)];
  // Only a pass that takes the whole group from its first position is
  // offered the groups that follow, as many as it could take, and only
  // those up to the first that cannot run this block as a group.
  KT_Lane* riders[maxFollowing][KT_Group::maxPeriod];
  KT_Ride rides[maxFollowing];
  const int32_t wanted = count > 0 ? KT_pass_followers(stages, independent.data(), period, R) : 0;
  int32_t offered = 0;
  for (const KT_Group* before = this; offered < count && offered < wanted && offered < maxFollowing; ++offered) {
    KT_Group* next = following + offered;
    if (before->members.back()->link.next != &next->members.front()->link) break;
    if (!next->prepareLanes(nullptr) || next->active == 0) break;
    before = next;
    for (int32_t j = 0; j < next->period; ++j) riders[offered][j] = &next->lanes[static_cast<std::size_t>(j * next->active)];
    rides[offered] = {riders[offered], next->independent.data(), next->period, next->active, &next->passAt[0], nullptr};
    if (offered > 0) rides[offered - 1].next = &rides[offered];
  }
  for (int32_t j = 0; j < period;) {
    int32_t ran;
    if (j == 0 && offered > 0) {
      ran = KT_run_pass(stages, independent.data(), period, R, &passAt[0], rides[0], took);
    } else {
      ran = KT_run_pass(stages + j, independent.data() + j, period - j, R, &passAt[j]);
    }
    if (ran > 0) {
      j += ran;
      continue;
    }
    stages[j]->effect->processGroup(stages[j], R, independent[static_cast<std::size_t>(j)] != 0);
    ++j;
  }
  return true;
}

void KT_Group::countWithout() const {
  for (int32_t j = 0; j < period; ++j) {
    if (passAt[j] == 0) continue;
    int64_t n = 0;
    for (int32_t r = 0; r < reps; ++r) {
      const KT_Effect* e = members[static_cast<std::size_t>(r * period + j)];
      KT_Lane lane;
      if ((e->on.load() || e->wasOn) && e->describe(lane)) n += lane.n;
    }
    if (KT_Soundpipe* pipe = members.front()->pipe) pipe->counts.addWithout(KT_passes[passAt[j] - 1]->unit, n);
  }
}

KT_Soundpipe_Plan* KT_Soundpipe_Plan::build(const KT_Soundpipe& pipe) {
  std::vector<KT_Effect*> chain;
  for (KT_Effect* e : pipe.effects.items<KT_Effect>()) chain.push_back(e);
  const int32_t N = static_cast<int32_t>(chain.size());
  std::vector<KT_Lane> wiring(chain.size());
  std::vector<uint8_t> described(chain.size());
  for (int32_t i = 0; i < N; ++i) {
    wiring[static_cast<std::size_t>(i)].effect = chain[static_cast<std::size_t>(i)];
    described[static_cast<std::size_t>(i)] = chain[static_cast<std::size_t>(i)]->describe(wiring[static_cast<std::size_t>(i)]);
  }
  auto matches = [&](int32_t a, int32_t b) {
    const auto ia = static_cast<std::size_t>(a), ib = static_cast<std::size_t>(b);
    return described[ia] && described[ib] && typeid(*chain[ia]) == typeid(*chain[ib]) && sameWiring(wiring[ia], wiring[ib]);
  };

  auto* plan = new KT_Soundpipe_Plan;
  for (int32_t i = 0; i < N;) {
    KT_Group best;
    for (int32_t L = 1; L <= KT_Group::maxPeriod && i + 2 * L <= N; ++L) {
      int32_t R = 1;
      for (bool same = true; same && i + (R + 1) * L <= N; R += same ? 1 : 0) {
        for (int32_t j = 0; j < L && same; ++j) same = matches(i + j, i + R * L + j);
      }
      if (R < 2 || L * R <= best.period * best.reps) continue;
      KT_Group g;
      g.period = L;
      g.reps = R;
      g.members.assign(chain.begin() + i, chain.begin() + i + L * R);
      g.lanes.resize(static_cast<std::size_t>(L * R));
      g.independent.resize(static_cast<std::size_t>(L));
      std::vector<KT_Group::Scratch> found;
      if (!g.prepareLanes(&found)) continue;
      g.scratch = std::move(found);
      for (KT_Group::Scratch& s : g.scratch) {
        s.copies.assign(static_cast<std::size_t>(R - 1) * static_cast<std::size_t>(s.capacity), 0);
      }
      best = std::move(g);
    }
    if (best.reps < 2) {
      // No repetition here: perhaps a run that one class fuses.
      const auto at = static_cast<std::size_t>(i);
      const int32_t L = described[at] ? KT_pass_run_length(&wiring[at], N - i) : 0;
      bool all = L >= 2 && L <= KT_Group::maxPeriod && i + L <= N;
      for (int32_t j = 0; all && j < L; ++j) all = described[static_cast<std::size_t>(i + j)] != 0;
      if (all) {
        best.period = L;
        best.reps = 1;
        best.members.assign(chain.begin() + i, chain.begin() + i + L);
        best.lanes.resize(static_cast<std::size_t>(L));
        best.independent.resize(static_cast<std::size_t>(L));
        std::vector<KT_Group::Scratch> found;
        if (!best.prepareLanes(&found)) best.reps = 0;
      }
    }
    if (best.reps >= 1) {
      i += best.period * best.reps;
      plan->groups.push_back(std::move(best));
    } else {
      ++i;
    }
  }
  return plan;
}
