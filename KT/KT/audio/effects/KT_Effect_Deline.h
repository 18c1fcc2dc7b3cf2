// Multi-tap delay line with feedback.
//
//   "KT_Effect_Deline -i %o -g -go %o -ga 1. -gf 0.5 -d -dt 0.25 -da 0.5"
// The input is recorded into a ring of 65536 samples. Taps are organised in
// groups: "g" opens a group (and makes it current), "go", "ga" and "gf" set
// its output buffer, output gain and feedback gain; "d" adds a tap to the
// current group, "dt" and "da" set its delay and gain. Each group sums its
// taps, writes the sum times its output gain to its output (by the mode)
// and feeds the sum times its feedback gain back into the ring with the
// input. A tap of delay d returns the ring's content of d + 1 samples ago;
// an integer "dt" counts samples, a real one seconds at the clock.
//
// Before every block prepare compiles the groups and taps into a flat tap
// program that the kernel walks once per sample. Options that change the
// groups' or taps' structure (g, gc, d) must not overlap processing; gains,
// delays and outputs may change while the pipe runs.
#pragma once

#include <cstdint>
#include <memory>

#include "KT/KT/audio/pipe/KT_Effect.h"

class KT_API KT_Effect_Deline_Group_Delay {
 public:
  KT_Relaxed<int32_t> gain{0};  // Q31
  KT_Relaxed<float> time{0.0f};
  KT_Relaxed<uint8_t> timeInSamples{0};  // 1: time counts samples, 0: seconds
  KT_Chain_Item link{this};

  // The delay word for the given clock, not yet limited to the ring.
  int64_t delayWord(int32_t clock) const;
};

class KT_API KT_Effect_Deline_Group {
 public:
  KT_Relaxed<int32_t> feedbackGain{0};       // Q23
  KT_Relaxed<int32_t> outputGain{0x7FFFFF};  // Q23, just below 1.0
  KT_Relaxed<KT_Buffer*> output{nullptr};
  KT_Chain_Item link{this};
  KT_Chain taps;  // owned
  KT_Effect_Deline_Group_Delay* currentTap = nullptr;

  KT_Effect_Deline_Group() = default;
  KT_Effect_Deline_Group(const KT_Effect_Deline_Group&) = delete;
  KT_Effect_Deline_Group& operator=(const KT_Effect_Deline_Group&) = delete;
  ~KT_Effect_Deline_Group() { clearTaps(); }

  bool holds(const void* tap) const;
  // Deletes every tap; returns how many there were.
  int32_t clearTaps();
};

class KT_API KT_Effect_Deline : public KT_Effect {
 public:
  static constexpr int32_t ringSize = 65536;
  static constexpr uint32_t ringMask = ringSize - 1;
  // Longest delay word: a tap reads d + 1 samples back, and the ring holds
  // 65535 samples before the one being written.
  static constexpr int32_t maxDelay = ringSize - 2;
  static constexpr int32_t programCapacity = 16384;
  static constexpr int32_t groupWords = 4, tapWords = 2;
  static constexpr int32_t maxGroups = programCapacity / groupWords;

  using Group = KT_Effect_Deline_Group;
  using Tap = KT_Effect_Deline_Group_Delay;

  // A group's output: the buffer prepare found, and where it goes in the
  // current block: sample k of the input lands on samples[k - first] when
  // k >= first. The output is aligned to its end, so a shorter output
  // takes the last samples only.
  struct Output {
    KT_Buffer* buffer = nullptr;
    int32_t* samples = nullptr;  // null: nothing written this block
    int32_t first = 0;
  };

  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Chain groups;  // owned, in creation order
  Group* currentGroup = nullptr;
  std::unique_ptr<int32_t[]> ring{new int32_t[ringSize]()};
  uint32_t writePosition = 0;  // a 16-bit ring index, moving down
  // Per tap: delay word, gain; per group, closing it: -1, output gain,
  // its index into outputs, feedback gain.
  std::unique_ptr<int32_t[]> program{new int32_t[programCapacity]()};
  int32_t programLength = 0;   // words the groups and taps take
  int32_t compiledLength = 0;  // words the last prepare wrote
  int32_t compiledGroups = 0;  // and the groups they close
  std::unique_ptr<Output[]> outputs{new Output[maxGroups]()};

  KT_Effect_Deline() = default;
  ~KT_Effect_Deline() override;

  void process() override;
  void prepare() override;
  void clockChanged() override;
  void reset() override;

  // The structural operations behind "g", "d" and "gc"; null (with a
  // diagnostic) when the program has no room or there is no current group.
  Group* addGroup();
  Tap* addTap();
  bool holds(const void* group) const;

  static KT_value m_g(KT_Object*, KT_value);
  static KT_value m_go(KT_Object*, KT_value);
  static KT_value m_ga(KT_Object*, KT_value);
  static KT_value m_gf(KT_Object*, KT_value);
  static KT_value m_gc(KT_Object*, KT_value);
  static KT_value m_d(KT_Object*, KT_value);
  static KT_value m_dt(KT_Object*, KT_value);
  static KT_value m_da(KT_Object*, KT_value);
};

// Q23 product: (a*c) >> 23, low 32 bits kept.
constexpr int32_t KT_q23(int32_t a, int32_t c) {
  return KT_wrap(static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(a) * c) >> 23)));
}

extern const KT_Descriptor KT_Effect_Deline_descriptor[];
