// The signal graph: chain order, what the defaults send, clock, host
// blocks and stage switching.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>

#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "app_fixture.h"

namespace {

using Graph = AppTest;
using A = KT_Application;

std::vector<KT_Effect*> chainOf(const KT_Soundpipe* pipe) {
  std::vector<KT_Effect*> chain;
  for (KT_Effect* e : pipe->effects.items<KT_Effect>()) chain.push_back(e);
  return chain;
}

// The stage lists hold every effect of the pipe once, in chain order, and
// the chain runs the signal forward: each effect reads a buffer that the
// host or an effect before it wrote.
TEST_F(Graph, StagesAreThePipesChainInSignalOrder) {
  KT_Graph& g = parts.graph();
  const auto all = g.stages();
  std::vector<KT_Effect*> listed;
  auto add = [&](auto list) { listed.insert(listed.end(), list.begin(), list.end()); };
  add(g.distortionStages());
  for (int b = 0; b < A::bands; ++b) add(g.bandStages(b));
  add(g.speakerStages());
  add(g.otherStages());
  std::vector<KT_Effect*> sorted(all.begin(), all.end());
  std::sort(sorted.begin(), sorted.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, sorted) << "each effect in one list";
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an effect twice";
  for (KT_Effect* e : all) ASSERT_NE(e, nullptr);
  EXPECT_EQ(chainOf(parts.pipe), std::vector<KT_Effect*>(all.begin(), all.end()));

  std::set<const KT_Object*> written = {parts.buf_i};
  for (KT_Effect* e : all) {
    const KT_Object* in = nullptr;
    const KT_Object* out = nullptr;
    if (!dynamic_cast<KT_Effect_Zero*>(e)) KT_exec("%o -i", o(e), &in);
    KT_exec("%o -o", o(e), &out);
    if (in) {
      EXPECT_TRUE(written.count(in)) << e->command << ": reads what nothing wrote before it";
    }
    written.insert(out);
  }
  EXPECT_EQ(KT_Soundpipe::current, nullptr);
  EXPECT_EQ(app.width, A::editorWidth);
  EXPECT_EQ(app.height, A::editorHeight);
  EXPECT_EQ(parts.buf_r1->capacity, 8 * A::maxBlock);
  EXPECT_EQ(parts.buf_i->capacity, A::maxBlock);
}

// What the default values send to the effects of each band.
TEST_F(Graph, DefaultsReachTheBandEffects) {
  struct Band {
    float tone1, q1, d, s, k, levelK, tone2, q2;
    int asym;
  };
  // Each value worked out in extended precision and rounded once to single.
  auto gain = [](float level, float cutoff) {
    return static_cast<float>(0.125L * std::pow(10.0L, (static_cast<long double>(level) - cutoff - 12.5L) / 20));
  };
  auto oneMinus = [](float band) { return static_cast<float>(1.0L - band); };
  const float d = static_cast<float>(0.5L * std::pow(10.0L, -72.0L / 20));
  // q = 1 - Band; d from Cutoff; the level gain from Level and Cutoff.
  const Band expected[3] = {
      {800.0f, oneMinus(0.1f), d, 0.01f, 0.01f, gain(-12.1f, -72.0f), 1486.0f, oneMinus(0.24f), 1},
      {909.0f, oneMinus(0.16f), d, 1.0f, 0.001f, gain(0.0f, -72.0f), 149.0f, oneMinus(0.5f), 0},
      {982.0f, oneMinus(0.05f), d, 1.0f, 0.01f, gain(-7.3f, -72.0f), 2129.0f, oneMinus(0.2f), 1},
  };
  for (int b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    const Band& e = expected[b];
    EXPECT_EQ(queryReal("%o -f", o(parts.fx.bandFilter[b])), e.tone1);
    EXPECT_EQ(queryReal("%o -q", o(parts.fx.bandFilter[b])), e.q1);
    EXPECT_EQ(queryReal("KT_Effect_Dist %o -d", o(parts.fx.shaper[b])), distReply(e.d));
    EXPECT_EQ(queryReal("KT_Effect_Dist %o -s", o(parts.fx.shaper[b])), e.s);
    EXPECT_EQ(queryReal("KT_Effect_Dist %o -k", o(parts.fx.shaper[b])), e.k);
    EXPECT_EQ(queryInt("KT_Effect_Dist %o -l", o(parts.fx.shaper[b])) != 0, e.asym != 0);
    EXPECT_EQ(queryInt("KT_Effect_Koef %o -k", o(parts.fx.levelGain[b])), koefWord(e.levelK));
    EXPECT_EQ(queryReal("%o -f", o(parts.fx.toneFilter[b])), e.tone2);
    EXPECT_EQ(queryReal("%o -q", o(parts.fx.toneFilter[b])), e.q2);
  }
}

TEST_F(Graph, SpeakerFiltersFallByHalfOctavesWithTheirGains) {
  const int dB[17] = {-26, -4, 1, 7, -6, -3, -1, -3, -3, -6, -5, -4, -3, -17, -15, -19, -31};
  float f = 8400.0f;
  for (int k = 0; k < 17; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(queryReal("%o -f", o(parts.fx.speakerFilter[k])), f);
    EXPECT_EQ(queryReal("%o -q", o(parts.fx.speakerFilter[k])), 0.84f);
    EXPECT_EQ(queryInt("KT_Effect_Koef %o -k", o(parts.fx.speakerGain[k])),
              koefWord(static_cast<float>(std::pow(10.0L, dB[k] / 20.0L))));
    f = static_cast<float>(f * 0.70721357850070725180L);
  }
  EXPECT_NEAR(queryReal("%o -f", o(parts.fx.speakerFilter[1])), 5940.6, 0.1);
  EXPECT_NEAR(queryReal("%o -f", o(parts.fx.speakerFilter[16])), 32.9, 0.05);
}

TEST_F(Graph, ClockGoesEightfoldToTheAliasFilters) {
  app.clock = 48000;
  app.distributeClock();
  int fast = 0;
  for (KT_Effect* e : chainOf(parts.pipe)) {
    bool alias = false;
    for (int b = 0; b < 3; ++b) alias = alias || e == parts.fx.aliasLowpass[b] || e == parts.fx.aliasBandCut[b];
    EXPECT_EQ(e->clock.load(), alias ? 384000 : 48000);
    fast += alias;
  }
  EXPECT_EQ(fast, 6);
}

// Records the block lengths the pipe runs with.
struct Probe : KT_Effect {
  KT_Application* app = nullptr;
  std::vector<std::pair<int32_t, int32_t>> blocks;  // (pipe block length, 8x length)
  void process() override {
    KT_ApplicationTestAccess parts(*app);
    blocks.emplace_back(parts.pipe->blockLength.load(), parts.buf_r1->resolvedLength());
  }
};

TEST_F(Graph, HostBlocksRunInSubBlocksOfAtMost512) {
  Probe probe;
  probe.app = &app;
  parts.pipe->effects.insert(&probe.link);
  run({0.25f}, 1300);
  run({0.25f}, 512);
  run({0.25f}, 1);
  parts.pipe->effects.remove(&probe.link);
  using P = std::pair<int32_t, int32_t>;
  EXPECT_EQ(probe.blocks, (std::vector<P>{{512, 4096}, {512, 4096}, {276, 2208}, {512, 4096}, {1, 8}}));
}

// Sets a parameter the way a host does and lets the crossfade pass.
class Switched : public AppTest {
 protected:
  void set(int32_t index, float x) { app.params[index]->setNormalized(x); }
  void settle() {
    run({}, 64);
    run({}, 64);
  }
};

TEST_F(Switched, BypassPassesTheClippedInputExactly) {
  set(KT_Application::P_DISTORTION, 0.0f);
  set(KT_Application::P_SPEAKER, 0.0f);
  settle();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in, out;
  } cases[] = {
      {0.5f, 0.5f},   {1.5f, 1.0f},  {-3.0f, -1.0f}, {nan, -1.0f}, {inf, 1.0f},
      {-inf, -1.0f},  {1.0f, 1.0f},  {-1.0f, -1.0f}, {0.0f, 0.0f}, {1e-12f, 0.0f},
      {0x1p-30f, 0x1p-30f}, {-0x1.8p-30f, -0x1p-30f},  // quantised toward zero
  };
  std::vector<float> in;
  for (const Case& c : cases) in.push_back(c.in);
  std::vector<float> out = run(in, static_cast<int32_t>(in.size()));
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], cases[i].out) << "input " << cases[i].in;
}

TEST_F(Switched, StagesFollowTheirSwitches) {
  struct Case {
    int d, s0, s1, s2, p;
  } cases[] = {{1, 1, 1, 1, 1}, {0, 1, 1, 1, 1}, {1, 0, 1, 0, 0}, {0, 0, 0, 0, 1}, {1, 1, 0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.d << c.s0 << c.s1 << c.s2 << c.p);
    set(KT_Application::P_DISTORTION, static_cast<float>(c.d));
    set(KT_Application::P_STATE + 0, static_cast<float>(c.s0));
    set(KT_Application::P_STATE + 1, static_cast<float>(c.s1));
    set(KT_Application::P_STATE + 2, static_cast<float>(c.s2));
    set(KT_Application::P_SPEAKER, static_cast<float>(c.p));
    const auto& f = parts.fx;
    EXPECT_EQ(f.bypassCopy->on.load(), !c.d);
    EXPECT_EQ(f.finalCopy->on.load(), 1);
    for (KT_Effect* e : std::initializer_list<KT_Effect*>{f.preHighpass, f.inputDetector, f.outputDetector,
                                                          f.preLowpass, f.preBandCut, f.outputClear}) {
      EXPECT_EQ(e->on.load(), c.d);
    }
    const int s[3] = {c.s0, c.s1, c.s2};
    for (int b = 0; b < 3; ++b) {
      for (KT_Effect* e : std::initializer_list<KT_Effect*>{f.bandFilter[b], f.upsampler[b], f.shaper[b],
                                                            f.levelGain[b], f.bandMix[b], f.aliasLowpass[b],
                                                            f.aliasBandCut[b], f.downsampler[b], f.toneFilter[b]}) {
        EXPECT_EQ(e->on.load(), c.d && s[b]) << "band " << b;
      }
    }
    // The speaker follows its own switch, also while the distortion is off.
    for (int k = 0; k < 17; ++k) {
      EXPECT_EQ(f.speakerFilter[k]->on.load(), c.p);
      EXPECT_EQ(f.speakerGain[k]->on.load(), c.p);
    }
    EXPECT_EQ(f.speakerOut->on.load(), c.p);
  }
}

TEST_F(Switched, AllBandsOffIsSilence) {
  for (int b = 0; b < 3; ++b) set(KT_Application::P_STATE + b, 0.0f);
  set(KT_Application::P_SPEAKER, 0.0f);
  settle();
  for (float y : run({0.7f, -0.4f, 0.1f}, 300)) ASSERT_EQ(y, 0.0f);
}

TEST_F(Switched, SpeakerShapesTheBypassedInput) {
  set(KT_Application::P_DISTORTION, 0.0f);
  settle();
  std::vector<float> in;
  for (int i = 0; i < 512; ++i) in.push_back(0.5f * static_cast<float>(std::sin(i * 0.3)));
  std::vector<float> out = run(in, 512);
  bool differs = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_TRUE(std::isfinite(out[i]));
    differs = differs || out[i] != in[i];
  }
  EXPECT_TRUE(differs);
}

TEST_F(Graph, DefaultsDistortAFiniteSignal) {
  app.clock = 44100;
  app.distributeClock();
  std::vector<float> in;
  for (int i = 0; i < 1024; ++i) in.push_back(0.8f * static_cast<float>(std::sin(i * 0.05)));
  double energy = 0;
  for (int block = 0; block < 8; ++block) {
    for (float y : run(in, 1024)) {
      ASSERT_TRUE(std::isfinite(y));
      ASSERT_LE(std::fabs(y), 2.0f);
      energy += static_cast<double>(y) * y;
    }
  }
  EXPECT_GT(energy, 0.0);
}

TEST_F(Graph, ProcessWithoutABuiltGraphWritesSilence) {
  KT_Application unbuilt;
  float in[4] = {1, 1, 1, 1}, a[4] = {9, 9, 9, 9}, b[4] = {9, 9, 9, 9};
  float* inputs[1] = {in};
  float* outputs[2] = {a, b};
  unbuilt.process(inputs, outputs, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i] + b[i], 0.0f);
}

}  // namespace
