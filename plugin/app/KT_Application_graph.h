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
//
// The effects are held by name and class, so that a parameter reaches the
// effect it sets in one typed call. The stage lists say which effects each
// switch turns on and off; nothing depends on the order of the fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "KT/KT/audio/effects/KT_Effect_Ampdet.h"
#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/effects/KT_Effect_Dist.h"
#include "KT/KT/audio/effects/KT_Effect_Onepole.h"
#include "KT/KT/audio/effects/KT_Effect_Oversam.h"

#include "KT/KT/audio/kernels/KT_Simd.h"

class KT_Soundpipe;
class KT_Buffer;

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

  struct Effects {
    // The input stage and the meters' detectors.
    KT_Effect_Copy* bypassCopy = nullptr;
    KT_Effect_Ampdet* inputDetector = nullptr;
    KT_Effect_Lopass* preLowpass = nullptr;
    KT_Effect_Bapass* preBandCut = nullptr;
    KT_Effect_Hipass* preHighpass = nullptr;
    KT_Effect_Zero* outputClear = nullptr;
    KT_Effect_Ampdet* outputDetector = nullptr;
    KT_Effect_Copy* finalCopy = nullptr;
    // Each band, from its band-pass to its gain into the sum.
    KT_Effect_Bapass* bandFilter[bands] = {};
    KT_Effect_Oversam* upsampler[bands] = {};
    KT_Effect_Dist* shaper[bands] = {};
    KT_Effect_Koef* levelGain[bands] = {};
    KT_Effect_Lopass* aliasLowpass[bands] = {};
    KT_Effect_Bapass* aliasBandCut[bands] = {};
    KT_Effect_Copy* downsampler[bands] = {};
    KT_Effect_Bapass* toneFilter[bands] = {};
    KT_Effect_Koef* bandMix[bands] = {};
    // The speaker simulation.
    KT_Effect_Bapass* speakerFilter[speakerFilters] = {};
    KT_Effect_Koef* speakerGain[speakerFilters] = {};
    KT_Effect_Koef* speakerOut = nullptr;
  } fx;

  // What each switch turns on and off, in chain order, and the stages no
  // switch list holds: the bypass copy, which runs while the distortion is
  // off, and the final copy, never switched.
  static constexpr std::size_t distortionStageCount = 6, bandStageCount = 9;
  static constexpr std::size_t speakerStageCount = 2 * speakerFilters + 1, otherStageCount = 2;
  std::array<KT_Effect*, distortionStageCount> distortionStages() const;
  std::array<KT_Effect*, bandStageCount> bandStages(int32_t band) const;
  std::array<KT_Effect*, speakerStageCount> speakerStages() const;
  std::array<KT_Effect*, otherStageCount> otherStages() const;

  // Every effect, in chain order: those of the lists above. An effect of no
  // list fails to compile.
  static constexpr int numEffects =
      static_cast<int>(distortionStageCount + bands * bandStageCount + speakerStageCount + otherStageCount);
  static_assert(sizeof(Effects) == numEffects * sizeof(KT_Effect*), "an effect is in no stage list");
  std::array<KT_Effect*, numEffects> stages() const;

  // Creates the pipe, the buffers and the effects in chain order.
  void buildGraph();
  // Deletes the effects from the last in the chain back, then the buffers,
  // the pipe last.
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
};
