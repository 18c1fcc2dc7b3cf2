// The pipe's groups: which runs of the chain it finds, when a block takes
// the plain path instead, and that both give the same words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Dist.h"
#include "KT/KT/audio/passes/KT_Passes.h"
#include "KT/KT/audio/pipe/KT_Soundpipe_groups.h"
#include "plugin/app/KT_Application_graph.h"
#include "rig.h"
#include "simd_levels.h"

namespace {

struct Graph : KT_Graph {
  explicit Graph(bool grouped) {
    buildGraph();
    if (!grouped) pipe->chainChanged();  // the plan stays unused
  }
  ~Graph() { destroyGraph(); }
};

void tune(Graph& g, unsigned seed) {
  std::mt19937 r(seed);
  std::uniform_real_distribution<double> u(0, 1);
  g.sendClock(seed % 2 ? 48000 : 44100);
  for (int b = 0; b < KT_Graph::bands; ++b) {
    KT_exec("%o -f %f -q %f", g.fx.bandFilter[b], 100 + 3000 * u(r), 0.2 + 0.75 * u(r));
    KT_exec("KT_Effect_Dist %o -d %f -s %f -k %f -l %i", g.fx.shaper[b], 0.5 * std::pow(10.0, -4 * u(r)), u(r),
            0.05 * u(r), static_cast<int>(r() & 1));
    KT_exec("KT_Effect_Koef %o -k %f", g.fx.levelGain[b], 100 * u(r));
    KT_exec("%o -f %f -q %f", g.fx.toneFilter[b], 100 + 3000 * u(r), 0.2 + 0.75 * u(r));
  }
}

TEST(Groups, ThePlugInsBandsAndSpeakerBankAreFound) {
  Graph g(true);
  const KT_Soundpipe_Plan* plan = g.pipe->plan();
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(plan->groups.size(), 4u);
  // The input stage: the detector and the three filters after it, and the
  // clear of the bands' sum, one pass.
  const KT_Group& input = plan->groups[0];
  EXPECT_EQ(input.period, 5);
  EXPECT_EQ(input.reps, 1);
  EXPECT_EQ(input.members.front(), g.fx.inputDetector);
  EXPECT_EQ(input.members.back(), g.fx.outputClear);
  EXPECT_TRUE(input.scratch.empty());
  const KT_Group& bands = plan->groups[1];
  EXPECT_EQ(bands.period, 9);
  EXPECT_EQ(bands.reps, 3);
  EXPECT_EQ(bands.members.front(), g.fx.bandFilter[0]);
  EXPECT_EQ(bands.members.back(), g.fx.bandMix[2]);
  // buf_t, buf_r1 and buf_r2 are reused from band to band; buf_i and buf_o are not.
  std::vector<KT_Buffer*> scratch;
  for (const auto& s : bands.scratch) scratch.push_back(s.buffer);
  std::sort(scratch.begin(), scratch.end());
  std::vector<KT_Buffer*> want = {g.buf_t, g.buf_r1, g.buf_r2};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(scratch, want);
  const KT_Group& speaker = plan->groups[2];
  EXPECT_EQ(speaker.period, 2);
  EXPECT_EQ(speaker.reps, 17);
  EXPECT_EQ(speaker.members.front(), g.fx.speakerFilter[0]);
  ASSERT_EQ(speaker.scratch.size(), 1u);
  EXPECT_EQ(speaker.scratch[0].buffer, g.buf_t);
  // The output stage: the speaker's output gain and the output detector.
  const KT_Group& output = plan->groups[3];
  EXPECT_EQ(output.period, 2);
  EXPECT_EQ(output.reps, 1);
  EXPECT_EQ(output.members.front(), g.fx.speakerOut);
  EXPECT_EQ(output.members.back(), g.fx.outputDetector);
  g.sendClock(48000);
  g.processBlock(256);  // prepares every effect
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(g.pipe->groupRunnable(i)) << "group " << i;
}

// Grouped and plain pipes side by side over blocks of every kind: switch
// changes (which take the plain path for a block), short blocks, mode changes.
TEST(Groups, GroupedAndPlainPipesGiveTheSameWords) {
  for (const int32_t level : simdLevels()) {
    const SimdLimit limit(level);
    for (unsigned seed = 1; seed <= 6; ++seed) {
      Graph grouped(true), plain(false);
      tune(grouped, seed);
      tune(plain, seed);
      std::mt19937 r(seed * 31);
      for (int block = 0; block < 40; ++block) {
        const int32_t n = block % 7 == 3 ? 9 : 1 + static_cast<int32_t>(r() % KT_Graph::maxBlock);
        if (block % 5 == 2) {
          const std::size_t i = r() % KT_Graph::numEffects;
          const int on = static_cast<int>(r() & 1);
          KT_exec("KT_Effect %o -on %i", grouped.stages()[i], on);
          KT_exec("KT_Effect %o -on %i", plain.stages()[i], on);
        }
        if (block == 20) {
          KT_exec("%o -mode add", grouped.fx.toneFilter[1]);  // buf_t read before written: no longer scratch
          KT_exec("%o -mode add", plain.fx.toneFilter[1]);
        }
        for (int32_t k = 0; k < n; ++k) {
          grouped.buf_i->mainHalf[k] = plain.buf_i->mainHalf[k] = static_cast<int32_t>(r()) >> (1 + r() % 8);
        }
        grouped.processBlock(n);
        plain.processBlock(n);
        ASSERT_TRUE(std::equal(grouped.buf_o->mainHalf, grouped.buf_o->mainHalf + n, plain.buf_o->mainHalf))
            << "level " << level << " seed " << seed << " block " << block;
      }
    }
  }
}

// The bands pass takes the speaker bank that follows it along, frame by
// frame, and the input stage takes them both and the output stage after
// them: every buffer the four groups write ends as the plain pipe leaves it,
// also over the blocks where the bands' lanes stop (a bias outside the
// 64-bit forms' range), which both groups then run on their own.
TEST(Groups, TheBandsPassCarriesTheSpeakerBankAsThePlainPipeRunsIt) {
  for (const int32_t level : simdLevels()) {
    const SimdLimit limit(level);
    for (unsigned seed = 1; seed <= 4; ++seed) {
      Graph grouped(true), plain(false);
      tune(grouped, seed);
      tune(plain, seed);
      std::mt19937 r(seed * 7);
      for (int block = 0; block < 24; ++block) {
        const int32_t n = KT_Soundpipe_Plan::minBlock + static_cast<int32_t>(r() % (KT_Graph::maxBlock - KT_Soundpipe_Plan::minBlock));
        if (block % 8 == 5) {
          static_cast<KT_Effect_Dist*>(grouped.fx.shaper[1])->bias = 0x60000000;
          static_cast<KT_Effect_Dist*>(plain.fx.shaper[1])->bias = 0x60000000;
        }
        for (int32_t k = 0; k < n; ++k) {
          grouped.buf_i->mainHalf[k] = plain.buf_i->mainHalf[k] = static_cast<int32_t>(r()) >> (1 + r() % 8);
        }
        grouped.processBlock(n);
        plain.processBlock(n);
        const struct {
          KT_Buffer *mine, *theirs;
          int32_t length;
        } buffers[] = {{grouped.buf_o, plain.buf_o, n},   {grouped.buf_s, plain.buf_s, n},
                       {grouped.buf_t, plain.buf_t, n},   {grouped.buf_r1, plain.buf_r1, 8 * n},
                       {grouped.buf_r2, plain.buf_r2, 8 * n}, {grouped.buf_i, plain.buf_i, n},
                       {grouped.buf_ai, plain.buf_ai, n}, {grouped.buf_ao, plain.buf_ao, n}};
        for (std::size_t b = 0; b < std::size(buffers); ++b) {
          ASSERT_TRUE(std::equal(buffers[b].mine->mainHalf, buffers[b].mine->mainHalf + buffers[b].length,
                                 buffers[b].theirs->mainHalf))
              << "level " << level << " seed " << seed << " block " << block << " buffer " << b;
        }
      }
      // Carried where the level has a form for it: the bands by the input
      // stage, which then takes the bank along with them.
      if (KT_pass_bands.rides.pick()) {
        EXPECT_GT(grouped.pipe->counts.carried[KT_UNIT_FILTER_BANK].load(), 0u) << "level " << level << " seed " << seed;
      }
      if (KT_pass_input_clear.rides.pick()) {
        EXPECT_GT(grouped.pipe->counts.carried[KT_UNIT_BANDS].load(), 0u) << "level " << level << " seed " << seed;
        EXPECT_GT(grouped.pipe->counts.carried[KT_UNIT_OUTPUT_STAGE].load(), 0u) << "level " << level << " seed " << seed;
      }
      // Only the 64-bit forms have a range for the bias.
      if (level >= KT_SIMD_AVX512) {
        EXPECT_GT(grouped.pipe->counts.without[KT_UNIT_BANDS].load(), 0u) << "level " << level << " seed " << seed;
      }
    }
  }
}

// A band switched off as the plug-in switches it (all nine of its effects)
// rests once its fade is over: the group runs the other bands, the last of
// those writing the buffers themselves, as the plain pipe leaves them; with
// every band off nothing runs, and a band switched on again fades in plainly.
TEST(Groups, RestingRepetitionsLeaveTheOthersToRunAsAGroup) {
  const auto bandEffects = [](Graph& g, int b) {
    return std::vector<KT_Effect*>{g.fx.bandFilter[b], g.fx.upsampler[b],   g.fx.shaper[b],
                                   g.fx.levelGain[b],  g.fx.aliasLowpass[b], g.fx.aliasBandCut[b],
                                   g.fx.downsampler[b], g.fx.toneFilter[b],  g.fx.bandMix[b]};
  };
  // Which bands are on in each stretch of blocks.
  const unsigned patterns[] = {7, 3, 6, 5, 1, 4, 2, 0, 7};
  for (const int32_t level : simdLevels()) {
    const SimdLimit limit(level);
    Graph grouped(true), plain(false);
    tune(grouped, 3);
    tune(plain, 3);
    std::mt19937 r(11);
    uint64_t grouping = 0;
    for (std::size_t stretch = 0; stretch < std::size(patterns); ++stretch) {
      for (int b = 0; b < KT_Graph::bands; ++b) {
        const int on = (patterns[stretch] >> b) & 1;
        for (Graph* g : {&grouped, &plain}) {
          for (KT_Effect* e : bandEffects(*g, b)) KT_exec("KT_Effect %o -on %i", e, on);
        }
      }
      for (int block = 0; block < 3; ++block) {
        const int32_t n = 64 + static_cast<int32_t>(r() % 400);
        for (int32_t k = 0; k < n; ++k) {
          grouped.buf_i->mainHalf[k] = plain.buf_i->mainHalf[k] = static_cast<int32_t>(r()) >> (1 + r() % 8);
        }
        const uint64_t before = grouped.pipe->counts.without[KT_UNIT_BANDS].load();
        grouped.processBlock(n);
        plain.processBlock(n);
        if (block > 0 && grouped.pipe->counts.without[KT_UNIT_BANDS].load() == before) ++grouping;
        const struct {
          KT_Buffer *mine, *theirs;
          int32_t length;
        } buffers[] = {{grouped.buf_o, plain.buf_o, n}, {grouped.buf_t, plain.buf_t, n},
                       {grouped.buf_r1, plain.buf_r1, 8 * n}, {grouped.buf_r2, plain.buf_r2, 8 * n}};
        for (std::size_t i = 0; i < std::size(buffers); ++i) {
          ASSERT_TRUE(std::equal(buffers[i].mine->mainHalf, buffers[i].mine->mainHalf + buffers[i].length,
                                 buffers[i].theirs->mainHalf))
              << "level " << level << " bands on " << patterns[stretch] << " block " << block << " buffer " << i;
        }
      }
    }
    // After each fade the group ran the bands that were on.
    if (KT_pass_bands.forms.pick()) {
      EXPECT_EQ(grouping, 2 * std::size(patterns)) << "level " << level;
    }
  }
}

// Between two steady blocks, one change of what the members' blocks are
// made of; grouped and plain pipes must still agree. A group that went on
// with the lanes it checked before the change would write other words (or,
// for new storage, touch freed memory).
TEST(Groups, AChangeBetweenSteadyBlocksIsNeverRunWithTheOldLanes) {
  struct Case {
    const char* name;
    void (*change)(Graph&);
    int32_t nextLength;  // the block length after the change
  } cases[] = {
      {"input rewired", [](Graph& g) { KT_exec("%o -i %o", g.fx.toneFilter[1], g.buf_i); }, 256},
      {"output rewired", [](Graph& g) { KT_exec("%o -o %o", g.fx.speakerGain[4], g.buf_o); }, 256},
      {"mode", [](Graph& g) { KT_exec("%o -mode sub", g.fx.bandMix[0]); }, 256},
      {"mode of a bank member", [](Graph& g) { KT_exec("%o -mode sbn", g.fx.speakerGain[6]); }, 256},
      {"mode in the input stage", [](Graph& g) { KT_exec("%o -mode add", g.fx.preBandCut); }, 256},
      {"rectified output added", [](Graph& g) { KT_exec("%o -a %o", g.fx.inputDetector, g.buf_s); }, 256},
      {"operation", [](Graph& g) { KT_exec("%o -oper add", g.fx.levelGain[2]); }, 256},
      {"stride", [](Graph& g) { KT_exec("%o -is 4", g.fx.downsampler[1]); }, 256},
      {"block length", [](Graph&) {}, 200},
      {"new storage of a shared buffer", [](Graph& g) { KT_exec("%o -l 1024", g.buf_s); }, 256},
      {"new storage of a scratch buffer", [](Graph& g) { KT_exec("%o -l 8192", g.buf_r2); }, 256},
      {"8x length", [](Graph& g) { g.buf_r1->setRequestedLength(1024); }, 256},
      {"member switched off", [](Graph& g) { KT_exec("KT_Effect %o -on 0", g.fx.aliasLowpass[1]); }, 256},
      {"chain order", [](Graph& g) { KT_exec("%o -before %o", g.fx.speakerGain[2], g.fx.speakerFilter[1]); }, 256},
  };
  // Each case on its own: a failed one does not end the others.
  const auto check = [](const Case& c) {
    Graph grouped(true), plain(false);
    tune(grouped, 3);
    tune(plain, 3);
    std::mt19937 r(17);
    for (int block = 0; block < 6; ++block) {
      int32_t n = 256;
      if (block == 3) {
        for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(grouped.pipe->groupRunnable(i)) << c.name << ": steady before";
        c.change(grouped);
        c.change(plain);
      }
      if (block >= 3) n = c.nextLength;
      for (int32_t k = 0; k < n; ++k) {
        grouped.buf_i->mainHalf[k] = plain.buf_i->mainHalf[k] = static_cast<int32_t>(r()) >> (1 + r() % 4);
      }
      grouped.pipe->setBlockLength(n);
      plain.pipe->setBlockLength(n);
      // The 8x buffers as processBlock sets them, unless the case set them.
      if (std::string(c.name) != "8x length" || block < 3) {
        for (Graph* g : {&grouped, &plain}) {
          g->buf_r1->setRequestedLength(8 * n);
          g->buf_r2->setRequestedLength(8 * n);
        }
      }
      grouped.pipe->process();
      plain.pipe->process();
      ASSERT_TRUE(std::equal(grouped.buf_o->mainHalf, grouped.buf_o->mainHalf + n, plain.buf_o->mainHalf))
          << c.name << ", block " << block;
      ASSERT_TRUE(std::equal(grouped.buf_s->mainHalf, grouped.buf_s->mainHalf + n, plain.buf_s->mainHalf))
          << c.name << ", block " << block;
    }
  };
  for (const Case& c : cases) check(c);
}

// What a class keeps on its lanes (that its positions form a chain it can
// fuse) holds while nothing changes, and is cleared on every lane of the
// group when anything a lane is made of changes.
TEST(Groups, ALanesMemoLastsUntilTheGroupChanges) {
  const struct {
    const char* name;
    void (*change)(Graph&);
  } cases[] = {
      {"mode", [](Graph& g) { KT_exec("%o -mode sub", g.fx.bandMix[2]); }},
      {"rewired", [](Graph& g) {
         for (KT_Effect* mix : g.fx.bandMix) KT_exec("%o -i %o", mix, g.buf_i);
       }},
      {"block length", [](Graph& g) {
         g.pipe->setBlockLength(128);
         g.buf_r1->setRequestedLength(1024);
         g.buf_r2->setRequestedLength(1024);
       }},
  };
  for (const auto& c : cases) {
    Graph g(true);
    tune(g, 5);
    g.processBlock(256);
    g.processBlock(256);
    auto& bands = const_cast<KT_Group&>(g.pipe->plan()->groups[1]);
    for (KT_Lane& lane : bands.lanes) lane.memo = 7;
    ASSERT_TRUE(g.pipe->groupRunnable(1)) << c.name;
    for (const KT_Lane& lane : bands.lanes) ASSERT_EQ(lane.memo, 7u) << c.name << ": kept while steady";
    c.change(g);
    ASSERT_TRUE(g.pipe->groupRunnable(1)) << c.name << ": still a group";
    for (const KT_Lane& lane : bands.lanes) ASSERT_EQ(lane.memo, 0u) << c.name << ": cleared by the change";
  }
}

// The input stage (detector, low-pass, band-pass cut, high-pass) as one run:
// in the wirings and modes one pass takes and in those it must leave to the
// members one by one, grouped and plain pipes agree on every buffer.
TEST(Groups, AnInputStageRunsAsThePlainPipeDoes) {
  struct Case {
    const char* name;
    const char* detectorMode;
    const char* cutMode;
    bool rectified;
    int highOut;      // the high-pass writes: 0 the input, 1 t, 2 a buffer of its own
    bool detectorOnT;  // the detector's envelope goes into t, which the filters use
  } cases[] = {
      {"the plug-in's", "set", "sub", false, 0, false},
      {"with the rectified signal", "set", "sub", true, 0, false},
      {"high-pass in place", "set", "sub", false, 1, false},
      {"high-pass elsewhere", "set", "sub", true, 2, false},
      {"detector adding", "add", "sub", false, 0, false},
      {"band-pass adding", "set", "add", false, 0, false},
      {"detector writing t", "set", "sub", false, 0, true},
  };
  constexpr int32_t kCapacity = 256;
  for (const Case& c : cases) {
    std::vector<KT_Buffer*> buffers[2];
    // New objects join the pipe made last: each rig is built before the next.
    const auto build = [&](Rig& rig, int side) {
      KT_Buffer *x = rig.buffer(), *t = rig.buffer(), *e = rig.buffer(), *r = rig.buffer(), *u = rig.buffer();
      buffers[side] = {x, t, e, r, u};
      KT_Buffer* envelope = c.detectorOnT ? t : e;
      if (c.rectified) {
        rig.make("KT_Effect_Ampdet -clock 48000 -f1 5000 -f2 .5 -mode %s -i %o -o %o -a %o", c.detectorMode, x, envelope, r);
      } else {
        rig.make("KT_Effect_Ampdet -clock 48000 -f1 5000 -f2 .5 -mode %s -i %o -o %o", c.detectorMode, x, envelope);
      }
      rig.make("KT_Effect_Lopass -clock 48000 -f 1500 -i %o -o %o", x, t);
      rig.make("KT_Effect_Bapass -clock 48000 -f 1500 -q 0.618 -mode %s -i %o -o %o", c.cutMode, x, t);
      rig.make("KT_Effect_Hipass -clock 48000 -f 450 -i %o -o %o", t, c.highOut == 0 ? x : c.highOut == 1 ? t : u);
      KT_exec("%o -e", rig.pipe, nullptr);
      if (side == 1) rig.pipe->chainChanged();
    };
    Rig grouped(kCapacity);
    build(grouped, 0);
    Rig plain(kCapacity);
    build(plain, 1);
    ASSERT_NE(grouped.pipe->plan(), nullptr);
    ASSERT_EQ(grouped.pipe->plan()->groups.size(), 1u) << c.name;
    EXPECT_EQ(grouped.pipe->plan()->groups[0].reps, 1) << c.name;
    std::mt19937 g(23);
    int32_t block = 0;
    for (int32_t n : {256, 16, 17, 25, 64, 255, 256}) {
      for (int32_t k = 0; k < n; ++k) {
        const int32_t v = static_cast<int32_t>(g()) >> (1 + g() % 12);
        buffers[0][0]->mainHalf[k] = buffers[1][0]->mainHalf[k] = v;
      }
      grouped.pipe->setBlockLength(n);
      plain.pipe->setBlockLength(n);
      grouped.run();
      plain.run();
      if (block++ == 0) {
        EXPECT_TRUE(grouped.pipe->groupRunnable(0)) << c.name;
      }
      for (std::size_t b = 0; b < buffers[0].size(); ++b) {
        ASSERT_EQ(Rig::samples(buffers[0][b]), Rig::samples(buffers[1][b])) << c.name << ", n " << n << ", buffer " << b;
      }
    }
  }
}

// Three upsampled bands, one of whose shapers meets a wrapping knee
// divisor or a bias the 64-bit lanes do not take: the fused pass stops at a
// group of four samples, half-way through an input sample or at its start
// (or at once), and the plain kernels take the rest of the block,
// upsampler included; with band and tone filters around the bands, and
// with a copy that reads all of the band cut's output, which the pass must
// then write for every band. Grouped and plain pipes must agree word for word.
TEST(Groups, UpsampledBandsStoppedByAWrappingDivisorMatchThePlainPipe) {
  constexpr int32_t kBlock = 24;
  struct Stop {
    int32_t bias;  // of the wrapping band
    int32_t word;  // the input words that make its divisor wrap
  };
  // From 3 * 2^29 below a threshold of -2^30 words within about 2^23 of
  // -2^30 make an excess near -2^31; from just below 2^30 full-scale words do.
  const Stop stops[] = {{0x60000000, -0x40000000}, {0x3FFFFFFF, INT32_MIN}};
  // Returns the buffers to compare: the output, and the 8x and 1x buffers
  // that the last band leaves.
  // The bands: as the plug-in's (with band and tone filters around them),
  // without those filters, or with a copy that reads the band cut's whole
  // output instead of every eighth sample.
  enum Shape { kPlugIn, kBare, kWholeCopy };
  const auto build = [](Rig& rig, KT_Buffer* in, KT_Buffer* o, bool grouped, int wrapping, const Stop& stop,
                        Shape shape) {
    const bool whole = shape == kPlugIn;
    KT_Buffer* r1 = rig.buffer(8 * kBlock);
    KT_Buffer* r2 = rig.buffer(8 * kBlock);
    KT_Buffer* t = rig.buffer(kBlock);
    rig.make("KT_Effect_Zero -o %o", o);
    std::vector<KT_Effect_Dist*> shapers;
    for (int b = 0; b < 3; ++b) {
      if (whole) rig.make("KT_Effect_Bapass -clock 48000 -f %f -q 0.4 -i %o -o %o", 300.0 + 700 * b, in, t);
      rig.make("KT_Effect_Oversam -i %o -o %o -k 8", whole ? t : in, r1);
      shapers.push_back(rig.make<KT_Effect_Dist>("KT_Effect_Dist -i %o -o %o", r1, r1));
      rig.make("KT_Effect_Koef -i %o -o %o -oper mul -k 1.5", r1, r1);
      rig.make("KT_Effect_Lopass -clock 384000 -f 5000 -i %o -o %o", r1, r2);
      rig.make("KT_Effect_Bapass -clock 384000 -f 5000 -q 0.618 -mode sub -i %o -o %o", r1, r2);
      rig.make(shape == kWholeCopy ? "KT_Effect_Copy -i %o -o %o" : "KT_Effect_Copy -i %o -o %o -is 8", r2, t);
      if (whole) rig.make("KT_Effect_Bapass -clock 48000 -f %f -q 0.3 -i %o -o %o", 2000.0 - 500 * b, t, t);
      rig.make("KT_Effect_Koef -i %o -o %o -oper mul -k 2. -mode add", t, o);
    }
    KT_exec("%o -e", rig.pipe, nullptr);
    if (!grouped) rig.pipe->chainChanged();
    for (int b = 0; b < 3; ++b) {
      KT_Effect_Dist* d = shapers[static_cast<std::size_t>(b)];
      if (b == wrapping) {
        d->threshold.store(-0x40000000);
        d->kneeHalfWidth.store(0x100000);
        d->feedback.store(0);
        d->bias = stop.bias;
      } else {
        d->threshold.store(0x2000000 * (b + 1));
        d->kneeHalfWidth.store(0x800000);
      }
    }
    return std::vector<KT_Buffer*>{o, r1, r2, t};
  };
  for (const int32_t level : simdLevels()) {
    const SimdLimit limit(level);
    // The plug-in's shape takes the bands pass, which runs all of a block
    // or, where a band stops, none of it.
    uint64_t bandsRan = 0, bandsDeclined = 0;
    for (const Shape shape : {kPlugIn, kBare, kWholeCopy}) {
      for (const Stop& stop : stops) {
        for (int32_t at = 0; at < 2 * kBlock; ++at) {
          // New objects join the pipe made last: each rig is built before the next.
          const int wrapping = at % 3;
          KT_Buffer* in[2];
          Rig grouped(kBlock);
          in[0] = grouped.buffer(kBlock);
          const auto mine = build(grouped, in[0], grouped.buffer(kBlock), true, wrapping, stop, shape);
          Rig plain(kBlock);
          in[1] = plain.buffer(kBlock);
          const auto theirs = build(plain, in[1], plain.buffer(kBlock), false, wrapping, stop, shape);
          std::mt19937 r(static_cast<unsigned>(at));
          for (int block = 0; block < 3; ++block) {
            std::vector<int32_t> x(kBlock);
            for (int32_t k = 0; k < kBlock; ++k) {
              const int32_t j = block * kBlock + k;
              x[static_cast<std::size_t>(k)] = j >= at && j < at + 3 ? stop.word : static_cast<int32_t>(r()) >> (r() & 1);
            }
            Rig::fill(in[0], x);
            Rig::fill(in[1], x);
            grouped.run();
            plain.run();
            for (std::size_t b = 0; b < mine.size(); ++b) {
              ASSERT_EQ(Rig::samples(mine[b]), Rig::samples(theirs[b]))
                  << "level " << level << " shape " << shape << " bias " << stop.bias << " step at " << at
                  << " block " << block << " buffer " << b;
            }
          }
          ASSERT_NE(grouped.pipe->plan(), nullptr);
          ASSERT_EQ(grouped.pipe->plan()->groups.size(), 1u);
          EXPECT_TRUE(grouped.pipe->groupRunnable(0)) << "the blocks ran grouped";
          if (shape == kPlugIn) {
            for (const auto& ran : grouped.pipe->counts.samples[KT_UNIT_BANDS]) bandsRan += ran.load();
            bandsDeclined += grouped.pipe->counts.without[KT_UNIT_BANDS].load();
          }
        }
      }
    }
    if (level >= KT_SIMD_AVX2) {
      EXPECT_GT(bandsRan, 0u) << "level " << level;
      EXPECT_GT(bandsDeclined, 0u) << "level " << level;
    }
  }
}

// The input stage carrying the bands, a speaker bank and the output stage,
// where one band's shaper stops the bands' lanes part of the way through a
// block: the input stage then finishes its block on its own and the groups
// after it run theirs, every buffer as the plain pipe leaves it.
TEST(Groups, AnInputStageCarryingBandsStoppedPartWayMatchesThePlainPipe) {
  constexpr int32_t kBlock = 64;
  const auto build = [](Rig& rig, bool grouped) {
    std::vector<KT_Buffer*> b;
    for (int i = 0; i < 6; ++i) b.push_back(rig.buffer(kBlock));
    KT_Buffer *x = b[0], *envelope = b[1], *t = b[2], *o = b[3], *s = b[4], *outEnvelope = b[5];
    KT_Buffer* r1 = rig.buffer(8 * kBlock);
    KT_Buffer* r2 = rig.buffer(8 * kBlock);
    // Filters that leave the stopping words nearly as they are.
    rig.make("KT_Effect_Ampdet -clock 48000 -f1 5000 -f2 .5 -i %o -o %o", x, envelope);
    rig.make("KT_Effect_Lopass -clock 48000 -f 20000 -i %o -o %o", x, t);
    rig.make("KT_Effect_Bapass -clock 48000 -f 15000 -q 0.95 -mode sub -i %o -o %o", x, t);
    rig.make("KT_Effect_Hipass -clock 48000 -f 5 -i %o -o %o", t, x);
    rig.make("KT_Effect_Zero -o %o", o);
    std::vector<KT_Effect_Dist*> shapers;
    for (int k = 0; k < 3; ++k) {
      rig.make("KT_Effect_Bapass -clock 48000 -f %f -q 0.4 -i %o -o %o", 300.0 + 700 * k, x, t);
      rig.make("KT_Effect_Oversam -i %o -o %o -k 8", t, r1);
      shapers.push_back(rig.make<KT_Effect_Dist>("KT_Effect_Dist -i %o -o %o", r1, r1));
      rig.make("KT_Effect_Koef -i %o -o %o -oper mul -k 1.5", r1, r1);
      rig.make("KT_Effect_Lopass -clock 384000 -f 5000 -i %o -o %o", r1, r2);
      rig.make("KT_Effect_Bapass -clock 384000 -f 5000 -q 0.618 -mode sub -i %o -o %o", r1, r2);
      rig.make("KT_Effect_Copy -i %o -o %o -is 8", r2, t);
      rig.make("KT_Effect_Bapass -clock 48000 -f %f -q 0.3 -i %o -o %o", 2000.0 - 500 * k, t, t);
      rig.make("KT_Effect_Koef -i %o -o %o -oper mul -k 2. -mode add", t, o);
    }
    for (int k = 0; k < 17; ++k) {
      rig.make("KT_Effect_Bapass -clock 48000 -q 0.84 -f %f -i %o -o %o", 8000.0 * std::pow(0.75, k), o, t);
      rig.make("KT_Effect_Koef -i %o -o %o -mode %s -oper mul -k %f", t, s, k == 0 ? "set" : "add", 0.05 * (k + 1));
    }
    rig.make("KT_Effect_Koef -i %o -o %o -oper mul -k .7", s, o);
    rig.make("KT_Effect_Ampdet -clock 48000 -f1 5000 -f2 .5 -i %o -o %o", o, outEnvelope);
    KT_exec("%o -e", rig.pipe, nullptr);
    if (!grouped) rig.pipe->chainChanged();
    for (int k = 0; k < 3; ++k) {
      KT_Effect_Dist* d = shapers[static_cast<std::size_t>(k)];
      if (k == 1) {
        d->threshold.store(-0x40000000);
        d->kneeHalfWidth.store(0x100000);
        d->feedback.store(0);
        d->bias = 0x3FFFFFFF;
      } else {
        d->threshold.store(0x2000000 * (k + 1));
        d->kneeHalfWidth.store(0x800000);
      }
    }
    b.push_back(r1);
    b.push_back(r2);
    return b;
  };
  for (const int32_t level : simdLevels()) {
    const SimdLimit limit(level);
    uint64_t carried = 0, stopped = 0;
    for (int32_t at = 0; at < kBlock; at += 3) {
      Rig grouped(kBlock);
      const auto mine = build(grouped, true);
      Rig plain(kBlock);
      const auto theirs = build(plain, false);
      std::mt19937 r(static_cast<unsigned>(at));
      for (int block = 0; block < 2; ++block) {
        std::vector<int32_t> x(kBlock);
        for (int32_t k = 0; k < kBlock; ++k) {
          x[static_cast<std::size_t>(k)] = block == 1 && k >= at && k < at + 8 ? INT32_MIN : static_cast<int32_t>(r()) >> (2 + (r() & 3));
        }
        Rig::fill(mine[0], x);
        Rig::fill(theirs[0], x);
        grouped.run();
        plain.run();
        for (std::size_t b = 0; b < mine.size(); ++b) {
          ASSERT_EQ(Rig::samples(mine[b]), Rig::samples(theirs[b])) << "level " << level << " at " << at << " block " << block
                                                                   << " buffer " << b;
        }
      }
      ASSERT_NE(grouped.pipe->plan(), nullptr);
      ASSERT_EQ(grouped.pipe->plan()->groups.size(), 4u);
      carried += grouped.pipe->counts.carried[KT_UNIT_OUTPUT_STAGE].load();
      stopped += grouped.pipe->counts.without[KT_UNIT_BANDS].load();
    }
    if (KT_pass_input_clear.rides.pick()) {
      EXPECT_GT(carried, 0u) << "level " << level;
      EXPECT_GT(stopped, 0u) << "level " << level;
    }
  }
}

// Small chains: which ones form a group, and when a block runs plainly.
TEST(Groups, OnlyIndependentRepetitionsFormAGroup) {
  struct Case {
    const char* name;
    const char* filterMode;  // of the filters writing the reused buffer t
    const char* gainMode;    // of the gains summing into s
    bool sameInput;          // all filters read one buffer, or each its own
    bool grouped;
  } cases[] = {
      {"bank", "set", "add", true, true},
      {"t read before written", "add", "add", true, false},
      {"own inputs", "set", "add", false, false},  // the wiring differs: no repetition
  };
  for (const Case& c : cases) {
    Rig rig(64);
    KT_Buffer* in[4] = {rig.buffer(), rig.buffer(), rig.buffer(), rig.buffer()};
    KT_Buffer* t = rig.buffer();
    KT_Buffer* s = rig.buffer();
    for (int k = 0; k < 4; ++k) {
      rig.make("KT_Effect_Bapass -clock 48000 -f %f -q 0.8 -mode %s -i %o -o %o", 300.0 + 500 * k, c.filterMode,
               in[c.sameInput ? 0 : k], t);
      rig.make("KT_Effect_Koef -oper mul -k 2. -mode %s -i %o -o %o", c.gainMode, t, s);
    }
    KT_exec("%o -e", rig.pipe, nullptr);
    ASSERT_NE(rig.pipe->plan(), nullptr);
    EXPECT_EQ(rig.pipe->plan()->groups.size(), c.grouped ? 1u : 0u) << c.name;
    if (c.grouped) {
      EXPECT_EQ(rig.pipe->plan()->groups[0].reps, 4) << c.name;
      EXPECT_FALSE(rig.pipe->groupRunnable(0)) << "members not prepared before their first block";
      rig.run();
      EXPECT_TRUE(rig.pipe->groupRunnable(0));
      KT_exec("KT_Effect %o -on 0", rig.pipe->plan()->groups[0].members[3]);
      EXPECT_FALSE(rig.pipe->groupRunnable(0)) << "a switching member";
      KT_exec("KT_Effect %o -on 1", rig.pipe->plan()->groups[0].members[3]);
      rig.run(2);
      EXPECT_TRUE(rig.pipe->groupRunnable(0));
      KT_exec("%o -l 128", t);  // new storage: the private copies no longer fit it
      EXPECT_FALSE(rig.pipe->groupRunnable(0)) << "a reallocated scratch buffer";
    }
  }
}

}  // namespace
