// Groups of independent effects that the pipe runs together.
//
// A group is a run of the chain made of `reps` repetitions of one sequence
// of `period` effects, position by position of one class and wired to the
// same buffers: the plug-in's three bands, its seventeen speaker filters
// with their gains. The repetitions are independent when every buffer they
// share is
//   - only read (the band input),
//   - touched at one position of the sequence only (the sum the bands add
//     into), so that running that position for every repetition in turn
//     keeps the order of its writes, or
//   - scratch: wholly written at its first position before anything reads
//     it; every repetition but the last then gets a private copy, and the
//     last one uses the buffer itself, which so ends as after the plain run.
// The group then runs position by position, each position's members
// together (processGroup), where a class can overlap their recurrences,
// or several positions in one fused pass (KT_Passes.h). A run of different
// effects that a pass takes is a group of one repetition: its positions run
// in chain order, so it needs no scratch.
// Whenever a member is switching, not prepared or rewired, or a buffer
// holds a crossfade, the block takes the plain path.
#pragma once

#include <cstdint>
#include <vector>

#include "KT/KT/audio/pipe/KT_Effect.h"

class KT_Soundpipe;

struct KT_Group {
  static constexpr int32_t maxPeriod = 12;
  static constexpr int32_t maxBuffers = maxPeriod * KT_Lane::maxPorts;

  struct Scratch {
    KT_Buffer* buffer = nullptr;
    int32_t* mainHalf = nullptr;  // the storage the copies were sized for
    int32_t capacity = 0;
    std::vector<int32_t> copies;  // (reps - 1) * capacity
  };

  int32_t period = 0;
  int32_t reps = 0;
  // The repetitions that run this block (lanes holds theirs first): those
  // whose members are on, the others resting, all off.
  int32_t active = 0;
  std::vector<KT_Effect*> members;   // repetition by repetition, in chain order
  std::vector<KT_Lane> lanes;        // position by position: lanes[j * reps + r]
  std::vector<uint8_t> independent;  // per position
  std::vector<Scratch> scratch;
  // The row (plus one) of the pass in KT_passes that took each position
  // last; 0 for none.
  uint8_t passAt[maxPeriod] = {};

  // Fills the lanes for this block; false when the group cannot run as one.
  // With `collect` (when the plan is built) the members' on-states are not
  // looked at, and the scratch buffers are collected instead of checked.
  bool prepareLanes(std::vector<Scratch>* collect);
  // The groups right behind one that its pass may take along.
  static constexpr int32_t maxFollowing = 3;
  // Runs the block as a group; false (having run nothing) when it cannot.
  // following are the groups (`count` of them) after this one in the plan;
  // a pass that ends this group may take along the first ones that lie
  // right behind it in the chain, each right behind the one before, and
  // took then says how many.
  bool run(KT_Group* following, int32_t count, int32_t& took);
  // After a block that the members ran on their own: counts it as run
  // without the passes that this group's positions took before.
  void countWithout() const;

 private:
  // The lanes hold a checked analysis: a block described alike reuses it.
  bool analysed_ = false;
  // KT_lane_changes() when the lanes were last found runnable.
  uint32_t checkedAt_ = 0;
  uint64_t running_ = 0;  // which repetitions ran, bit by bit
  KT_Buffer* touched_[maxBuffers] = {};  // every buffer of the group, once
  // Their storage when the arrays were worked out.
  int32_t* touchedMain_[maxBuffers] = {};
  int32_t touchedCapacity_[maxBuffers] = {};
  int32_t touchedCount_ = 0;
};

struct KT_Soundpipe_Plan {
  // Shorter blocks take the plain path: checking the group costs more than
  // running it together saves.
  static constexpr int32_t minBlock = 16;
  std::vector<KT_Group> groups;  // in chain order

  static KT_Soundpipe_Plan* build(const KT_Soundpipe& pipe);
};
