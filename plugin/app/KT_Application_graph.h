// The plug-in's signal graph without its editor: one sound pipe, eight
// buffers and seventy effects built by commands, the clock distribution and
// one block of processing. The application derives from it; benchmarks,
// tools and tests build the same graph through it.
//
//   KT_Graph g;
//   g.buildGraph();                   // the pipe ends construction
//   g.sendClock(48000);               // 8x to the filters after the upsamplers
//   ... write n <= maxBlock samples into g.buf_i->mainHalf ...
//   g.processBlock(n);                // result in g.buf_o->mainHalf
//   g.destroyGraph();
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KT/KT/audio/kernels/KT_Simd.h"

class KT_Soundpipe;
class KT_Buffer;
class KT_Effect;

class KT_Graph {
 public:
  static constexpr int32_t maxBlock = 512;
  static constexpr int32_t bands = 3;
  static constexpr int32_t speakerFilters = 17;

  KT_Graph() = default;
  KT_Graph(const KT_Graph&) = delete;
  KT_Graph& operator=(const KT_Graph&) = delete;

  KT_Soundpipe* pipe = nullptr;
  KT_Buffer* buf_i = nullptr;
  KT_Buffer* buf_r1 = nullptr;
  KT_Buffer* buf_r2 = nullptr;
  KT_Buffer* buf_t = nullptr;
  KT_Buffer* buf_o = nullptr;
  KT_Buffer* buf_s = nullptr;
  KT_Buffer* buf_ai = nullptr;
  KT_Buffer* buf_ao = nullptr;

  // Effect slots; the stage switching and destroyGraph walk ranges of them.
  struct Effects {
    KT_Effect* bypassCopy = nullptr;
    KT_Effect* finalCopy = nullptr;
    KT_Effect* bandFilter[bands] = {};
    KT_Effect* upsampler[bands] = {};
    KT_Effect* shaper[bands] = {};
    KT_Effect* levelGain[bands] = {};
    KT_Effect* bandMix[bands] = {};
    KT_Effect* aliasLowpass[bands] = {};
    KT_Effect* aliasBandCut[bands] = {};
    KT_Effect* toneFilter[bands] = {};
    KT_Effect* downsampler[bands] = {};
    KT_Effect* preHighpass = nullptr;
    KT_Effect* inputDetector = nullptr;
    KT_Effect* outputDetector = nullptr;
    KT_Effect* preLowpass = nullptr;
    KT_Effect* preBandCut = nullptr;
    KT_Effect* outputClear = nullptr;
    KT_Effect* speakerFilter[speakerFilters] = {};
    KT_Effect* speakerGain[speakerFilters] = {};
    KT_Effect* speakerOut = nullptr;
  } fx;

  // Effects holds slots only, so its size counts them and a field's offset
  // gives its position in the slot order.
  static_assert(std::is_standard_layout_v<Effects>);
  static constexpr int numEffects = sizeof(Effects) / sizeof(KT_Effect*);
  // Where the stage switching's ranges start.
  static constexpr int preHighpassSlot = static_cast<int>(offsetof(Effects, preHighpass) / sizeof(KT_Effect*));
  static constexpr int speakerFilterSlot = static_cast<int>(offsetof(Effects, speakerFilter) / sizeof(KT_Effect*));

  // Creates the pipe, the buffers and the effects in chain order.
  void buildGraph();
  // Deletes the effects from the last slot back, then the buffers, the pipe last.
  void destroyGraph();
  // Sends the clock to every effect in chain order; the six filters after
  // the upsamplers get eight times the rate.
  void sendClock(int32_t rate);
  // Runs one block of n samples (1..maxBlock) already written into buf_i.
  void processBlock(int32_t n);
  // The bands' shapers' recurrence alone, with their settings and a sine
  // for input, from a bias of 0 (KT_dist_chain): `steps` steps in the form
  // that the band chain pass runs them in, which it returns. Leaves the
  // graph as it was; any thread.
  KT_Isa shaperChain(int64_t steps) const;
  // Every effect slot, in field order.
  std::array<KT_Effect**, numEffects> effectSlots();
};
