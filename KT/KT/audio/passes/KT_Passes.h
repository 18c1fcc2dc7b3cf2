// Fused passes: a run of a group's positions that one pass takes sample
// by sample, so that the stages' recurrences overlap and their buffers go
// through memory once. One table holds them (KT_Passes.cpp): each row names
// the classes of the stages it replaces in chain order, checks the lanes'
// wiring once while they stay as described, and has a run function per
// instruction set. The effects themselves know nothing of the passes and
// stay the reference: every block a pass declines, and every block the
// group cannot run as one, the effects run on their own, with the same
// words.
//
// A pass over repetitions (the bands, the speaker bank) takes its positions
// for every repetition of the group; a pass over a run of one repetition
// (the input stage) is found when the plan is built and makes a group of
// its own.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/audio/kernels/KT_Simd.h"

struct KT_Pass {
  static constexpr int32_t maxLength = 9;

  // Lane samples of the first stage that the pass ran, and the form it ran
  // them in; covered < 0 when it declined, having run nothing. The pass runs
  // whatever it does not cover with the effects' own kernels.
  struct Result {
    int64_t covered;
    KT_Isa isa;
  };
  // stages[p] are the `count` lanes of the p-th position; flags is what
  // match returned.
  using Run = Result (*)(KT_Lane* const* stages, int32_t count, uint32_t flags);

  // A form that runs this pass and takes a rider along (below): ride is the
  // rider's group (and ride.next the one after it, for a rider that takes
  // its own along), and took says how many of those groups the form ran
  // this block, 0 when it ran this pass alone.
  using Ride = Result (*)(KT_Lane* const* stages, int32_t count, uint32_t flags, const struct KT_Ride& ride,
                          int32_t& took);

  KT_Unit unit;
  int32_t length;  // the stages it replaces
  const std::type_info* classes[maxLength];
  // Passes over a run of one repetition: whether the described lanes (no
  // arrays yet) are wired as the pass needs. Null for passes over repetitions.
  bool (*wired)(const KT_Lane* lanes);
  // Whether the lanes of this block suit the pass, as far as their
  // description tells: 0 when not, else flags for run (below 2^27). The
  // answer holds while the lanes stay as described.
  uint32_t (*match)(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count);
  KT_Forms<Run, 4> forms;
  // A pass of the next group of the plan that this one can take along in
  // its own loop, frame by frame, where that group follows this one in the
  // chain, this pass takes all of its group and the rider all of the next
  // (null: none); carries says whether the two groups' lanes let it.
  const KT_Pass* rider = nullptr;
  bool (*carries)(KT_Lane* const* stages, int32_t count, KT_Lane* const* riders, int32_t riderCount) = nullptr;
  KT_Forms<Ride, 4> rides = {};
};

// The group that follows, offered to the pass that ends a group.
struct KT_Ride {
  KT_Lane* const* stages;
  const uint8_t* independent;
  int32_t positions;
  int32_t count;
  uint8_t* taken;  // where the next group notes the pass of its first position
  const KT_Ride* next;  // the group right after this one, or null
};

extern const KT_Pass* const KT_passes[];
extern const int32_t KT_pass_count;

// The pass that suits the positions from stages[0] (`positions` of them,
// each `count` lanes) runs them; returns how many positions it took, 0 when
// none did. *taken gets the pass's row plus one, or 0 when no pass suits
// the positions. Counts what ran in the pipe of the first lane's effect.
int32_t KT_run_pass(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count, uint8_t* taken);
// The same, offering the groups that follow (ride, ride.next ...) to a pass
// that takes all of this one; took says how many of them it ran too.
int32_t KT_run_pass(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count, uint8_t* taken,
                    const KT_Ride& ride, int32_t& took);

// How many groups after the positions from stages[0] (all of their group)
// the pass that suits them could take along at this level: the length of
// its chain of riders where it has a form that rides, else 0.
int32_t KT_pass_followers(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count);

// Whether `pass`, having all of its group (stages, count lanes), can take
// the group of ride along as its rider this block.
bool KT_pass_carries(const KT_Pass& pass, KT_Lane* const* stages, int32_t count, const KT_Ride& ride);

// The length of a run of one repetition from lanes[0] (`count` lanes of
// the chain, described but without arrays) that a pass takes, or 0.
int32_t KT_pass_run_length(const KT_Lane* lanes, int32_t count);

// The rows of the table, each in the unit of its pass.
extern const KT_Pass KT_pass_input_clear;
extern const KT_Pass KT_pass_input_stage;
extern const KT_Pass KT_pass_bands;
extern const KT_Pass KT_pass_band_chain;
extern const KT_Pass KT_pass_band_end;
extern const KT_Pass KT_pass_filter_bank;
extern const KT_Pass KT_pass_output_stage;
