// The signal graph: the build commands, the clock distribution and one block.
#include "plugin/app/KT_Application_graph.h"

#include <cmath>

#include "KT/KT/audio/effects/KT_Effect_Dist.h"
#include "KT/KT/audio/kernels/KT_Dist_kernels.h"
#include "KT/KT/audio/kernels/KT_Kernels.h"
#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_interp.h"
#include "plugin/app/KT_App_commands.h"

namespace {

// Speaker simulation: gain of filter k in dB is d_k - 100.
constexpr unsigned char kSpeakerTable[KT_Graph::speakerFilters] = {
    74, 96, 101, 107, 94, 97, 99, 97, 97, 94, 95, 96, 97, 83, 85, 81, 69};
constexpr float kSpeakerStart = 8400.0f;
constexpr long double kSpeakerStep = 0.70721357850070725180L;

}  // namespace

void KT_Graph::buildGraph() {
  using namespace kt_app;
  int32_t reply = 0;
  KT_Object* o = nullptr;
  KT_exec("KT_Soundpipe -bl %i -b", &o, static_cast<int>(maxBlock), &reply);
  pipe = static_cast<KT_Soundpipe*>(o);

  buf_i = create<KT_Buffer>("KT_Buffer -t %o", "buf_i");
  buf_o = create<KT_Buffer>("KT_Buffer -t %o", "buf_o");
  buf_s = create<KT_Buffer>("KT_Buffer -t %o", "buf_s");
  buf_t = create<KT_Buffer>("KT_Buffer -t %o", "buf_t");
  buf_r1 = create<KT_Buffer>("KT_Buffer -t %o -l %i", "buf_r", static_cast<int>(8 * maxBlock));
  buf_r2 = create<KT_Buffer>("KT_Buffer -t %o -l %i", "buf_r", static_cast<int>(8 * maxBlock));

  fx.bypassCopy = create<KT_Effect_Copy>("KT_Effect_Copy -i %o -o %o", obj(buf_i), obj(buf_o));
  buf_ai = create<KT_Buffer>("KT_Buffer -t %o", "buf_ai");
  fx.inputDetector = create<KT_Effect_Ampdet>("KT_Effect_Ampdet -i %o -o %o -f1 5000 -f2 .5", obj(buf_i), obj(buf_ai));
  fx.preLowpass = create<KT_Effect_Lopass>("KT_Effect_Lopass -f 1500 -i %o -o %o", obj(buf_i), obj(buf_t));
  fx.preBandCut =
      create<KT_Effect_Bapass>("KT_Effect_Bapass -f 1500 -q 0.618 -mode sub -i %o -o %o", obj(buf_i), obj(buf_t));
  fx.preHighpass = create<KT_Effect_Hipass>("KT_Effect_Hipass -f 450 -i %o -o %o", obj(buf_t), obj(buf_i));
  fx.outputClear = create<KT_Effect_Zero>("KT_Effect_Zero -o %o", obj(buf_o));

  for (int b = 0; b < bands; ++b) {
    fx.bandFilter[b] = create<KT_Effect_Bapass>("KT_Effect_Bapass -i %o -o %o", obj(buf_i), obj(buf_t));
    fx.upsampler[b] = create<KT_Effect_Oversam>("KT_Effect_Oversam -i %o -o %o -k 8", obj(buf_t), obj(buf_r1));
    fx.shaper[b] = create<KT_Effect_Dist>("KT_Effect_Dist -i %o -o %o", obj(buf_r1), obj(buf_r1));
    fx.levelGain[b] = create<KT_Effect_Koef>("KT_Effect_Koef -i %o -o %o -oper mul", obj(buf_r1), obj(buf_r1));
    fx.aliasLowpass[b] = create<KT_Effect_Lopass>("KT_Effect_Lopass -f 5000 -i %o -o %o", obj(buf_r1), obj(buf_r2));
    fx.aliasBandCut[b] =
        create<KT_Effect_Bapass>("KT_Effect_Bapass -f 5000 -q 0.618 -mode sub -i %o -o %o", obj(buf_r1), obj(buf_r2));
    fx.downsampler[b] = create<KT_Effect_Copy>("KT_Effect_Copy -i %o -o %o -is 8", obj(buf_r2), obj(buf_t));
    fx.toneFilter[b] = create<KT_Effect_Bapass>("KT_Effect_Bapass -i %o -o %o", obj(buf_t), obj(buf_t));
    fx.bandMix[b] =
        create<KT_Effect_Koef>("KT_Effect_Koef -i %o -o %o -oper mul -k 16. -mode add", obj(buf_t), obj(buf_o));
  }

  float f = kSpeakerStart;
  for (int k = 0; k < speakerFilters; ++k) {
    fx.speakerFilter[k] =
        create<KT_Effect_Bapass>("KT_Effect_Bapass -i %o -o %o -q 0.84 -f %f", obj(buf_o), obj(buf_t), static_cast<double>(f));
    long double gain = std::exp(kLn10 * (static_cast<long double>(kSpeakerTable[k]) - 100) * 0.05);
    fx.speakerGain[k] = create<KT_Effect_Koef>("KT_Effect_Koef -i %o -o %o -mode %s -oper mul -k %f", obj(buf_t),
                                          obj(buf_s), k == 0 ? "set" : "add", static_cast<double>(gain));
    f = static_cast<float>(static_cast<long double>(f) * kSpeakerStep);
  }
  fx.speakerOut = create<KT_Effect_Koef>("KT_Effect_Koef -i %o -o %o -oper mul -k .7", obj(buf_s), obj(buf_o));
  buf_ao = create<KT_Buffer>("KT_Buffer -t %o", "buf_ao");
  fx.outputDetector = create<KT_Effect_Ampdet>("KT_Effect_Ampdet -i %o -o %o -f1 5000 -f2 .5", obj(buf_o), obj(buf_ao));
  fx.finalCopy = create<KT_Effect_Copy>("KT_Effect_Copy -i %o -o %o", obj(buf_o), obj(buf_o));
  if (pipe) KT_exec("KT_Soundpipe %o -e", obj(pipe), &reply);
}

std::array<KT_Effect*, KT_Graph::distortionStageCount> KT_Graph::distortionStages() const {
  return {fx.inputDetector, fx.preLowpass, fx.preBandCut, fx.preHighpass, fx.outputClear, fx.outputDetector};
}

std::array<KT_Effect*, KT_Graph::bandStageCount> KT_Graph::bandStages(int32_t b) const {
  return {fx.bandFilter[b],   fx.upsampler[b],   fx.shaper[b],     fx.levelGain[b], fx.aliasLowpass[b],
          fx.aliasBandCut[b], fx.downsampler[b], fx.toneFilter[b], fx.bandMix[b]};
}

std::array<KT_Effect*, KT_Graph::speakerStageCount> KT_Graph::speakerStages() const {
  std::array<KT_Effect*, speakerStageCount> s{};
  for (int k = 0; k < speakerFilters; ++k) {
    s[2 * static_cast<std::size_t>(k)] = fx.speakerFilter[k];
    s[2 * static_cast<std::size_t>(k) + 1] = fx.speakerGain[k];
  }
  s.back() = fx.speakerOut;
  return s;
}

std::array<KT_Effect*, KT_Graph::otherStageCount> KT_Graph::otherStages() const {
  return {fx.bypassCopy, fx.finalCopy};
}

std::array<KT_Effect*, KT_Graph::numEffects> KT_Graph::stages() const {
  std::array<KT_Effect*, numEffects> all{};
  std::size_t n = 0;
  auto add = [&](auto list) {
    for (KT_Effect* e : list) all[n++] = e;
  };
  const auto input = distortionStages();
  // The output detector follows the distortion switch but runs after the speaker.
  all[n++] = fx.bypassCopy;
  for (std::size_t i = 0; i + 1 < input.size(); ++i) all[n++] = input[i];
  for (int b = 0; b < bands; ++b) add(bandStages(b));
  add(speakerStages());
  all[n++] = fx.outputDetector;
  all[n++] = fx.finalCopy;
  return all;
}

void KT_Graph::destroyGraph() {
  using kt_app::obj;
  const auto all = stages();
  for (auto e = all.rbegin(); e != all.rend(); ++e) {
    if (*e) KT_exec("%o -delete", obj(*e));
  }
  fx = Effects{};
  KT_Buffer** buffers[] = {&buf_ao, &buf_ai, &buf_s, &buf_o, &buf_t, &buf_r2, &buf_r1, &buf_i};
  for (KT_Buffer** b : buffers) {
    if (*b) KT_exec("%o -delete", obj(*b));
    *b = nullptr;
  }
  if (pipe) KT_exec("%o -delete", obj(pipe));
  pipe = nullptr;
}

void KT_Graph::sendClock(int32_t rate) {
  if (!pipe) return;
  // Saturated so that an absurd host rate cannot overflow the 8x clock.
  int64_t eight = static_cast<int64_t>(rate) * 8;
  int eightClock = eight > INT32_MAX ? INT32_MAX : eight < INT32_MIN ? INT32_MIN : static_cast<int>(eight);
  for (KT_Effect* e : pipe->effects.items<KT_Effect>()) {
    bool fast = false;
    for (int b = 0; b < bands; ++b) fast = fast || e == fx.aliasLowpass[b] || e == fx.aliasBandCut[b];
    KT_exec("KT_Effect %o -clock %i", kt_app::obj(e), fast ? eightClock : static_cast<int>(rate));
  }
}

KT_Isa KT_Graph::shaperChain(int64_t steps) const {
  // Half scale, 64 samples a cycle: every region of the knee.
  static const std::array<int32_t, 64> input = [] {
    std::array<int32_t, 64> v{};
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<int32_t>(0x20000000 * std::sin(0.0981747704246810387 * k));
    return v;
  }();
  KT_DistLane lanes[bands];
  for (int32_t b = 0; b < bands; ++b) {
    const auto* d = static_cast<const KT_Effect_Dist*>(fx.shaper[b]);
    if (!d) return KT_ISA_PLAIN;
    lanes[b] = {input.data(), nullptr, {d->threshold.load(), d->kneeHalfWidth.load(), d->feedback.load(), d->kneeShift},
                (d->asymmetry.load() & 1) != 0, 0};
  }
  return KT_dist_chain(lanes, bands, static_cast<int32_t>(input.size()), steps);
}

void KT_Graph::processBlock(int32_t n) {
  pipe->setBlockLength(n);
  buf_r1->setRequestedLength(8 * n);
  buf_r2->setRequestedLength(8 * n);
  pipe->process();
}
