// The sound pipe: runs a chain of effects once per block over its buffers.
//
// Built by commands: "KT_Soundpipe -bl 512 -b" creates a pipe and makes it
// current; every buffer and effect created while it is current joins it;
// "%o -e" ends the construction. "KT_Soundpipe current" names the current
// pipe. The audio thread then calls, per block:
//   pipe->setBlockLength(n);   // or the "bl" option
//   pipe->process();
// and the host's open calls pipe->reset(). The pipe lists its effects and
// buffers without owning them.
#pragma once

#include <atomic>
#include <cstdint>

#include "KT/KT_chain.h"
#include "KT/KT_object.h"
#include "KT/KT/audio/pipe/KT_Sample.h"
#include "KT/KT/audio/kernels/KT_Simd.h"

class KT_Effect;
struct KT_Soundpipe_Plan;

class KT_API KT_Soundpipe : public KT_Object {
 public:
  KT_Relaxed<int32_t> blockLength{0};
  KT_Chain effects;                  // processing order; data is KT_Effect*
  KT_Effect* insertionMark = nullptr;  // new effects go before it; null: at the end
  KT_Chain buffers;                  // creation order; data is KT_Buffer*
  // What the kernels and fused passes ran while this pipe processed.
  KT_Form_counts counts;

  // The pipe that new buffers and effects join; null when none.
  static KT_Soundpipe* current;

  KT_Soundpipe() = default;
  ~KT_Soundpipe() override;

  // Runs one block: every effect that is on or switching, in chain order.
  // Groups found by group() run their members stage by stage together
  // when every member is steady this block; otherwise each effect runs on
  // its own.
  int32_t process();
  // Finds runs of repeated, independent effect sequences in the chain (the
  // plug-in's three bands, its speaker bank) and allocates private copies
  // of the buffers they reuse. "e" calls it; any later change of the chain
  // leaves the pipe on the plain path until it is called again. Not on the
  // audio thread: it allocates, and waits for a block in progress.
  void group();
  void chainChanged();
  // The groups the last group() found, or null (for tests and tools).
  const KT_Soundpipe_Plan* plan() const { return plan_.load(); }
  // Clears every buffer's main half and resets every effect. Until the next
  // block the pipe holds no output, so switches changed before it take
  // effect at once, without a crossfade from a signal that is not there.
  void reset();
  void setBlockLength(int32_t n);

  static KT_Object* create();
  // The effects of the chain whose group can run this block (tests).
  bool groupRunnable(int32_t index);
  static KT_value m_bl(KT_Object*, KT_value);
  static KT_value m_be(KT_Object*, KT_value);
  static KT_value m_b(KT_Object*, KT_value);
  static KT_value m_e(KT_Object*, KT_value);

 private:
  // The plain block cycle of one effect.
  static void step(KT_Effect* e);
  // Every effect's wasOn brought to its on-state, without a block.
  void settleSwitches();

  std::atomic<KT_Soundpipe_Plan*> plan_{nullptr};
  std::atomic<bool> planValid_{false};
  std::atomic<int32_t> processing_{0};
  // No block has run since creation or reset.
  std::atomic<bool> rested_{true};
};

extern const KT_Descriptor KT_Soundpipe_descriptor[];

#include "KT/KT/audio/pipe/KT_Effect.h"

inline void KT_Effect::tally(KT_Unit unit, KT_Isa isa, int64_t n) const {
  if (pipe) pipe->counts.add(unit, isa, n);
}
