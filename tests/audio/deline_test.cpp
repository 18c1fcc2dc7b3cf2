// The delay line against a reference model that keeps the whole recorded
// history instead of a ring, and against its impulse responses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Deline.h"
#include "oracle.h"
#include "rig.h"

namespace {

using Deline = KT_Effect_Deline;

// ---- Reference model -------------------------------------------------------

struct RefTap {
  int64_t delay;
  int32_t gain;
};
struct RefGroup {
  std::vector<RefTap> taps;
  int32_t outputGain = 0x7FFFFF;
  int32_t feedback = 0;
  int output = -1;  // index of the output buffer, -1 none
};
struct RefDeline {
  std::vector<RefGroup> groups;
  std::vector<int64_t> recorded;  // every word the line recorded, oldest first

  // One input sample; values[g] gets group g's output value.
  void step(int32_t x, std::vector<int32_t>& values) {
    int64_t r = x;
    values.assign(groups.size(), 0);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      int64_t t = 0;
      for (const RefTap& tap : groups[g].taps) {
        const std::size_t back = static_cast<std::size_t>(tap.delay) + 1;
        const int64_t heard = back <= recorded.size() ? recorded[recorded.size() - back] : 0;
        t += oracle::q31(heard, tap.gain);
      }
      const int32_t sum = oracle::low32(t);
      values[g] = oracle::q23(sum, groups[g].outputGain);
      r += oracle::q23(sum, groups[g].feedback);
    }
    recorded.push_back(oracle::low32(r));
  }
};

// A real option value as the interpreter hands it over: rounded to float.
int64_t word(double value, double scale) {
  return static_cast<int64_t>(static_cast<double>(static_cast<float>(value)) * scale);
}

std::vector<int32_t> noise(int n, int32_t amplitude, std::mt19937& g) {
  std::uniform_int_distribution<int32_t> d(-amplitude, amplitude);
  std::vector<int32_t> v(n);
  for (auto& x : v) x = d(g);
  return v;
}

// Runs a command without result pointers: "-g" and "-d" reply with the
// group or tap they create, which these tests read from the object.
KT_result configure(const char* text, ...) {
  char result[1024];
  int size = sizeof result;
  va_list args;
  va_start(args, text);
  const KT_result r = KT_interpret(KT_RESULT_TEXT, text, result, &size, args);
  va_end(args);
  return r;
}

std::vector<int32_t> impulse(int n, int at = 0, int32_t height = KT_SAMPLE_ONE) {
  std::vector<int32_t> v(n, 0);
  v[at] = height;
  return v;
}

// ---- Against the reference ---------------------------------------------------

TEST(Deline, MatchesTheReferenceOverRandomNetworks) {
  constexpr int capacity = 64, outputs = 3, clock = 1000;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 g(seed);
    Rig rig(capacity);
    KT_Buffer* in = rig.buffer();
    std::vector<KT_Buffer*> out;
    for (int i = 0; i < outputs; ++i) out.push_back(rig.buffer());
    const int mode = static_cast<int>(seed % KT_MODES);
    auto* d = rig.make<Deline>("KT_Effect_Deline -i %o -clock %i -mode %s", in, clock, KT_Effect::modeNames[mode]);
    RefDeline ref;
    auto fraction = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g) / 64.0; };
    const int groups = 1 + static_cast<int>(g() % 4);
    for (int i = 0; i < groups; ++i) {
      RefGroup rg;
      // The first group has no output and feeds back: it is heard only
      // through the ring.
      rg.output = i == 0 ? -1 : static_cast<int>(g() % (outputs + 1)) - 1;
      const double ga = fraction(-96, 96), gf = i == 0 ? 0.5 : fraction(-40, 40);
      rg.outputGain = static_cast<int32_t>(word(ga, 8388607.0));
      rg.feedback = static_cast<int32_t>(word(gf, 8388607.0));
      configure("%o -g -ga %f -gf %f", d, ga, gf);
      if (rg.output >= 0) configure("%o -go %o", d, out[rg.output]);
      const int taps = static_cast<int>(g() % 4);
      for (int t = 0; t < taps; ++t) {
        const double da = fraction(-64, 64);
        configure("%o -d -da %f", d, da);
        RefTap rt{0, static_cast<int32_t>(word(da, 2147483647.0))};
        if (g() % 3 == 0) {  // seconds at the clock
          const double seconds = fraction(0, 5) / 4;
          configure("%o -dt %f", d, seconds);
          rt.delay = static_cast<int64_t>(static_cast<double>(clock) * static_cast<float>(seconds));
        } else {
          rt.delay = static_cast<int64_t>(g() % 90);
          configure("%o -dt %i", d, static_cast<int>(rt.delay));
        }
        rg.taps.push_back(rt);
      }
      ref.groups.push_back(rg);
    }
    std::vector<std::vector<int32_t>> want(outputs);
    std::vector<int32_t> values;
    for (int block = 0; block < 8; ++block) {
      const int n = 1 + static_cast<int>(g() % capacity);
      KT_exec("%o -bl %i", rig.pipe, n);
      const std::vector<int32_t> x = noise(n, 0x30000000, g);
      Rig::fill(in, x);
      for (int i = 0; i < outputs; ++i) {
        want[i] = noise(n, 0x7FFFFFFF, g);
        Rig::fill(out[i], want[i]);
      }
      for (int k = 0; k < n; ++k) {
        ref.step(x[k], values);
        for (std::size_t gi = 0; gi < ref.groups.size(); ++gi) {
          const int o = ref.groups[gi].output;
          if (o >= 0) want[o][k] = oracle::combine(mode, want[o][k], values[gi]);
        }
      }
      rig.run();
      for (int i = 0; i < outputs; ++i) ASSERT_EQ(Rig::samples(out[i]), want[i]) << "block " << block << " output " << i;
    }
  }
}

// ---- Impulse responses --------------------------------------------------------

TEST(Deline, ImpulseResponses) {
  struct Peak {
    int at;
    double height;  // in units of 1.0
  };
  const double g = 1.0 - std::ldexp(1.0, -23);  // the default output gain
  struct Case {
    const char* setup;
    std::vector<Peak> peaks;  // everything else is 0
  } cases[] = {
      {"-dt 9 -da 0.5", {{10, 0.5 * g}}},
      // Each echo is the tap gain times the feedback of the one before.
      {"-gf 0.5 -dt 9 -da 0.5", {{10, 0.5 * g}, {20, 0.125 * g}, {30, 0.03125 * g}, {40, 0.0078125 * g}}},
      {"-dt 0 -da 1.", {{1, g}}},
      {"-ga 0.5 -dt 2 -da 0.5 -d -dt 5 -da -0.25", {{3, 0.25}, {6, -0.125}}},
      {"-ga -1. -dt 3. -da 0.5", {{4, -0.5}}},  // at clock 1: 3 s is 3 samples
  };
  constexpr int n = 48;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    Rig rig(n);
    KT_Buffer* in = rig.buffer(impulse(n));
    KT_Buffer* out = rig.buffer();
    auto* d = rig.make<Deline>("KT_Effect_Deline -clock 1 -i %o", in);
    configure("%o -g -go %o -d", d, out);
    ASSERT_EQ(configure((std::string("%o ") + c.setup).c_str(), d), KT_OK);
    rig.run();
    std::vector<double> want(n, 0.0);
    for (const Peak& p : c.peaks) want[p.at] = p.height;
    // Gains convert to words just below their value (0.5 is 0.5 - 2^-24 as
    // a Q23 word), a few parts in 2^23 per factor.
    for (int k = 0; k < n; ++k) {
      const double v = want[k] * KT_SAMPLE_ONE;
      EXPECT_NEAR(out->mainHalf[k], v, std::abs(v) * 0x1p-20 + 4.0) << "sample " << k;
    }
  }
}

TEST(Deline, DelayWordsFromSamplesAndSeconds) {
  struct Case {
    int clock;
    const char* dt;
    int32_t delayWord;
  } cases[] = {
      {44100, "9", 9},
      {44100, "0.5", 22050},
      {44100, "0.01", 440},  // 0.01 as a float lies just below 0.01
      {48000, "1.", 48000},
      {48000, "0.", 0},
      {0, "0.25", 0},  // no clock yet
      {44100, "65534", 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dt);
    Rig rig;
    KT_Buffer* in = rig.buffer();
    auto* d = rig.make<Deline>("KT_Effect_Deline -i %o -clock %i", in, c.clock);
    configure((std::string("%o -g -d -da 1. -dt ") + c.dt).c_str(), d);
    rig.run();
    EXPECT_EQ(d->program[0], c.delayWord);
    EXPECT_EQ(d->compiledLength, 6);
  }

  // The tap hears the input 441 samples later.
  constexpr int n = 64;
  Rig rig(n);
  KT_Buffer* in = rig.buffer(impulse(n));
  KT_Buffer* out = rig.buffer();
  configure("%o -g -ga 1. -go %o -d -da 1. -dt 0.01", rig.make("KT_Effect_Deline -i %o -clock 44100", in), out);
  std::vector<int32_t> heard;
  for (int block = 0; block < 8; ++block) {
    rig.run();
    Rig::fill(in, std::vector<int32_t>(n, 0));
    for (int32_t s : Rig::samples(out)) heard.push_back(s);
  }
  for (int k = 0; k < static_cast<int>(heard.size()); ++k) {
    if (k == 441) {
      EXPECT_NEAR(heard[k], KT_SAMPLE_ONE, 256);
    } else {
      EXPECT_EQ(heard[k], 0) << k;
    }
  }
}

TEST(Deline, LongestDelayUsesTheWholeRing) {
  constexpr int n = 4096;
  Rig rig(n);
  KT_Buffer* in = rig.buffer(impulse(n));
  KT_Buffer* out = rig.buffer();
  configure("%o -g -go %o -d -da 0.5 -dt 65534", rig.make("KT_Effect_Deline -i %o", in), out);
  int64_t heardAt = -1, heardCount = 0;
  for (int block = 0; block < Deline::ringSize / n + 1; ++block) {
    rig.run();
    Rig::fill(in, std::vector<int32_t>(n, 0));
    for (int k = 0; k < n; ++k) {
      if (out->mainHalf[k] != 0) {
        heardAt = int64_t{block} * n + k;
        ++heardCount;
      }
    }
  }
  EXPECT_EQ(heardAt, 65535);
  EXPECT_EQ(heardCount, 1);
}

// ---- Options ---------------------------------------------------------------------

TEST(Deline, OptionReplies) {
  Rig rig;
  KT_Buffer* buf = rig.buffer();
  auto* d = rig.make<Deline>("KT_Effect_Deline");
  KT_Object* group = nullptr;
  ASSERT_EQ(KT_exec("%o -g", d, &group), KT_OK);
  EXPECT_EQ(group, static_cast<void*>(d->currentGroup));
  struct Case {
    const char* command;
    int32_t reply;
  } ints[] = {
      {"%o -ga", 0x7FFFFF},          {"%o -ga 1. -ga", 8388607}, {"%o -ga 0.5 -ga", 4194303}, {"%o -gf", 0},
      {"%o -gf -0.5 -gf", -4194303}, {"%o -gf 1 -gf", 8388607},  // an integer counts as a number too
  };
  for (const Case& c : ints) EXPECT_EQ(query_int(d, c.command), c.reply) << c.command;
  KT_Object* tap1 = nullptr;
  ASSERT_EQ(KT_exec("%o -d", d, &tap1), KT_OK);
  EXPECT_EQ(tap1, static_cast<void*>(d->currentGroup->currentTap));
  configure("%o -da 0.5", d);
  EXPECT_EQ(d->currentGroup->currentTap->gain.load(), 1073741823);
  EXPECT_EQ(query_int(d, "%o -da"), 0);  // a query of "da" silences the tap
  EXPECT_EQ(d->currentGroup->currentTap->gain.load(), 0);
  EXPECT_FLOAT_EQ(query_real(d, "%o -dt 9 -dt"), 9.0f);
  EXPECT_EQ(d->currentGroup->currentTap->timeInSamples.load(), 1);
  EXPECT_FLOAT_EQ(query_real(d, "%o -dt 0.25 -dt"), 0.25f);
  EXPECT_EQ(d->currentGroup->currentTap->timeInSamples.load(), 0);

  // "g" and "d" with a value make an earlier group or tap current again.
  KT_Object* tap2 = nullptr;
  KT_exec("%o -d", d, &tap2);
  EXPECT_NE(tap1, tap2);
  // ("-d" and "-g" alone would create another, so the object tells.)
  configure("%o -d %o", d, tap1);
  EXPECT_EQ(static_cast<void*>(d->currentGroup->currentTap), tap1);
  KT_Object* group2 = nullptr;
  KT_exec("%o -g", d, &group2);
  EXPECT_NE(group2, group);
  configure("%o -g %o", d, group);
  EXPECT_EQ(static_cast<void*>(d->currentGroup), group);
  EXPECT_EQ(d->groups.count, 2);
  KT_Object* reply = nullptr;
  KT_exec("%o -go %o -go", d, buf, &reply);
  EXPECT_EQ(reply, static_cast<KT_Object*>(buf));
  EXPECT_EQ(d->programLength, 2 * Deline::groupWords + 2 * Deline::tapWords);
}

// A delay line's settings as text, to tell whether a command changed any.
std::string settings(const Deline* d) {
  std::ostringstream s;
  s << "length " << d->programLength << " group " << d->currentGroup;
  for (const auto* g : d->groups.items<KT_Effect_Deline_Group>()) {
    s << " [" << g->outputGain.load() << " " << g->feedbackGain.load() << " " << g->output.load() << " tap "
      << g->currentTap;
    for (const auto* t : g->taps.items<KT_Effect_Deline_Group_Delay>()) {
      s << " (" << t->gain.load() << " " << t->time.load() << " " << int{t->timeInSamples.load()} << ")";
    }
    s << "]";
  }
  return s.str();
}

TEST(Deline, RefusedSettingsSayWhyAndChangeNothing) {
  Rig rig;
  KT_Buffer* buf = rig.buffer();
  auto* bare = rig.make<Deline>("KT_Effect_Deline");
  auto* grouped = rig.make<Deline>("KT_Effect_Deline");
  auto* tapped = rig.make<Deline>("KT_Effect_Deline -clock 44100");
  auto* other = rig.make<Deline>("KT_Effect_Deline");
  configure("%o -g", grouped);
  configure("%o -g -d -dt 5 -da 0.5", tapped);
  configure("%o -g -d", other);
  void* foreignGroup = other->currentGroup;
  void* foreignTap = other->currentGroup->currentTap;
  struct Case {
    Deline* subject;
    const char* command;
    void* argument;
    const char* says;
  } cases[] = {
      {bare, "%o -go %o", buf, "-go: no current group"},
      {bare, "%o -ga 1.", nullptr, "-ga: no current group"},
      {bare, "%o -gf 0.5", nullptr, "-gf: no current group"},
      {bare, "%o -gc", nullptr, "-gc: no current group"},
      {bare, "%o -d", nullptr, "-d: no current group"},
      {bare, "%o -dt 5", nullptr, "-dt: no current tap"},
      {bare, "%o -da", nullptr, "-da: no current tap"},
      {grouped, "%o -dt 5", nullptr, "-dt: no current tap"},
      {grouped, "%o -da 0.5", nullptr, "-da: no current tap"},
      {tapped, "%o -dt -1", nullptr, "-dt: -1 samples is outside 0 to 65534"},
      {tapped, "%o -dt 65535", nullptr, "-dt: 65535 samples is outside"},
      {tapped, "%o -dt 2.", nullptr, "-dt: 2 s is 88200 samples at clock 44100"},
      {tapped, "%o -dt -0.5", nullptr, "-dt: -0.5 is not a delay"},
      {tapped, "%o -dt 1e39", nullptr, "-dt: inf is not a delay"},
      {tapped, "%o -g %o", foreignGroup, "-g: not a group of this delay line"},
      {tapped, "%o -g %o", buf, "-g: not a group of this delay line"},
      {tapped, "%o -d %o", foreignTap, "-d: not a tap of the current group"},
      {bare, "%o -d %o", foreignTap, "-d: not a tap of the current group"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string before = settings(c.subject);
    const std::string said = printed([&] { configure(c.command, c.subject, c.argument); });
    EXPECT_NE(said.find(std::string("spcpp: KT_Effect_Deline ") + c.says), std::string::npos) << said;
    EXPECT_EQ(settings(c.subject), before);
  }
  // Without a current tap a query replies no value, so no result pointer is
  // written.
  int32_t untouched = 12345;
  EXPECT_EQ(KT_exec("%o -dt", bare, &untouched), KT_OK);
  EXPECT_EQ(untouched, 12345);
  // A line without groups or without an input still runs.
  rig.run(2);
  EXPECT_EQ(bare->prepared.load(), 0);
}

// "gc" frees the current group's taps in the middle of a command: what
// follows in the same command finds no current tap, and the freed one is
// no longer a tap of the group.
TEST(Deline, OptionsAfterClearingTheTapsReachNoFreedTap) {
  struct Case {
    const char* command;
    const char* says;
  } cases[] = {
      {"%o -gc -dt 7 -da 0.5", "-dt: no current tap"},
      {"%o -gc -d %o -dt 7", "-d: not a tap of the current group"},
      {"%o -d -gc -da", "-da: no current tap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Rig rig;
    auto* d = rig.make<Deline>("KT_Effect_Deline");
    configure("%o -g -d -dt 5", d);
    void* cleared = d->currentGroup->currentTap;
    const std::string said = printed([&] { configure(c.command, d, cleared); });
    EXPECT_NE(said.find(std::string("spcpp: KT_Effect_Deline ") + c.says), std::string::npos) << said;
    EXPECT_EQ(d->currentGroup->taps.count, 0);
    EXPECT_EQ(d->currentGroup->currentTap, nullptr);
    EXPECT_EQ(d->programLength, Deline::groupWords);
  }
}

TEST(Deline, ProgramHoldsAtMost16384Words) {
  constexpr int n = 16;
  Rig rig(n);
  KT_Buffer* in = rig.buffer(impulse(n));
  KT_Buffer* out = rig.buffer();
  auto* d = rig.make<Deline>("KT_Effect_Deline -i %o", in);
  configure("%o -g -go %o", d, out);
  constexpr int fit = (Deline::programCapacity - Deline::groupWords) / Deline::tapWords;
  for (int i = 0; i < fit; ++i) configure("%o -d -da 0.0001 -dt %i", d, i % 8);
  EXPECT_EQ(d->programLength, Deline::programCapacity);
  const std::string full = settings(d);
  EXPECT_NE(printed([&] { configure("%o -d", d); }).find("-d: the tap program is full"), std::string::npos);
  EXPECT_NE(printed([&] { configure("%o -g", d); }).find("-g: the tap program is full"), std::string::npos);
  EXPECT_EQ(settings(d), full);
  rig.run();  // the full program runs
  EXPECT_EQ(d->compiledLength, Deline::programCapacity);
  EXPECT_NE(out->mainHalf[1], 0);

  // "gc" gives the words back; the cleared group writes 0.
  configure("%o -gc", d);
  EXPECT_EQ(d->programLength, Deline::groupWords);
  EXPECT_EQ(d->currentGroup->currentTap, nullptr);
  Rig::fill(out, std::vector<int32_t>(n, 7));
  rig.run();
  EXPECT_EQ(Rig::samples(out), std::vector<int32_t>(n, 0));
  EXPECT_NE(printed([&] { configure("%o -dt 3", d); }).find("no current tap"), std::string::npos);
  EXPECT_EQ(printed([&] { configure("%o -g -d", d); }), "");
  EXPECT_EQ(d->programLength, 2 * Deline::groupWords + Deline::tapWords);
}

TEST(Deline, ClockChangeHoldsSecondsDelaysInsideTheRing) {
  Rig rig;
  KT_Buffer* in = rig.buffer();
  auto* d = rig.make<Deline>("KT_Effect_Deline -i %o -clock 48000", in);
  configure("%o -g -d -dt 1. -d -dt 100", d);
  rig.run();
  EXPECT_EQ(d->program[0], 48000);
  const std::string said = printed([&] { KT_exec("KT_Effect %o -clock 96000", d); });
  EXPECT_NE(said.find("-clock: at clock 96000 the delay of 1 s is 96000 samples, outside 0 to 65534; it is held at 65534"),
            std::string::npos)
      << said;
  rig.run();
  EXPECT_EQ(d->program[0], 65534);
  EXPECT_EQ(d->program[2], 100);  // a delay in samples ignores the clock
  EXPECT_NE(printed([&] { KT_exec("KT_Effect %o -clock -5", d); }).find("held at 0"), std::string::npos);
  rig.run();
  EXPECT_EQ(d->program[0], 0);
}

TEST(Deline, OutputsOfOtherLengthsAreAlignedToTheirEnds) {
  constexpr int n = 8;
  Rig rig(n);
  std::vector<int32_t> x(n);
  for (int k = 0; k < n; ++k) x[k] = (k + 1) << 20;
  KT_Buffer* in = rig.buffer(x);
  KT_Buffer* shorter = rig.buffer(std::vector<int32_t>(4, 7));
  KT_Buffer* longer = rig.buffer(std::vector<int32_t>(12, 7));
  configure("%o -g -ga 1. -go %o -d -da 1. -dt 0 -g -ga 1. -go %o -d -da 1. -dt 0", rig.make("KT_Effect_Deline -i %o", in),
            shorter, longer);
  rig.run();
  // Each output holds the input one sample late (times 1 - 2^-31, then
  // 1 - 2^-23): values k << 20 for k = 0..7.
  auto near = [](int32_t got, int k) { return std::abs(got - (k << 20)) <= 2; };
  for (int j = 0; j < 4; ++j) EXPECT_TRUE(near(shorter->mainHalf[j], j + 4)) << j;
  for (int j = 0; j < 4; ++j) EXPECT_EQ(longer->mainHalf[j], 7) << j;
  for (int j = 4; j < 12; ++j) EXPECT_TRUE(near(longer->mainHalf[j], j - 4)) << j;
}

TEST(Deline, SwitchingOffClearsTheRing) {
  constexpr int n = 8;
  Rig rig(n);
  KT_Buffer* in = rig.buffer(impulse(n));
  KT_Buffer* out = rig.buffer();
  auto* d = rig.make<Deline>("KT_Effect_Deline -i %o", in);
  configure("%o -g -go %o -d -da 1. -dt 30", d, out);
  rig.run();
  Rig::fill(in, std::vector<int32_t>(n, 0));
  KT_exec("%o -on 0", d);
  rig.run();  // the fade-out block, then the reset
  KT_exec("%o -on 1", d);
  for (int block = 0; block < 3; ++block) {
    rig.run();
    EXPECT_EQ(Rig::samples(out), std::vector<int32_t>(n, 0)) << block;
  }
}

TEST(Deline, GroupOutputsCrossfadeWhenSwitching) {
  constexpr int n = 4;
  constexpr int32_t level = 1 << 28;
  Rig rig(n);
  KT_Buffer* in = rig.buffer(std::vector<int32_t>(n, level));
  KT_Buffer* out = rig.buffer();
  KT_Buffer* sink = rig.buffer();
  rig.make("KT_Effect_Zero -o %o", out);
  auto* d = rig.make<Deline>("KT_Effect_Deline -i %o -mode add", in);
  configure("%o -g -ga 1. -go %o -d -da 1. -dt 0", d, out);
  rig.make("KT_Effect_Copy -i %o -o %o", out, sink);
  rig.run(2);  // the ring holds the level now
  auto expect = [&](std::vector<double> shape) {
    for (int k = 0; k < n; ++k) EXPECT_NEAR(sink->mainHalf[k], shape[k] * level, 64.0) << k;
  };
  expect({1, 1, 1, 1});
  KT_exec("%o -on 0", d);
  rig.run();
  expect({1, 0.75, 0.5, 0.25});
  rig.run();
  expect({0, 0, 0, 0});
  KT_exec("%o -on 1", d);
  rig.run();  // the ring was cleared: the first sample hears nothing
  expect({0, 0.25, 0.5, 0.75});
  rig.run();
  expect({1, 1, 1, 1});
}

}  // namespace
