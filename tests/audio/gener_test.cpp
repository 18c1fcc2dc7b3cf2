#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KT/KT/audio/effects/KT_Gener.h"
#include "rig.h"

namespace {

// The envelope from its definition, in long double: 2^25 until `begin`,
// then 2^25 exp(-(t - begin) / time).
int64_t envelope(int64_t count, long double clock, long double begin, long double time) {
  const long double t = count / clock;
  if (t <= begin) return 1 << 25;
  return static_cast<int64_t>(std::exp(-(t - begin) / time) * (1 << 25));
}

TEST(GenerExp, HoldsUntilBeginThenDecays) {
  Rig rig(4800);
  KT_Buffer* out = rig.buffer();
  KT_Object* e = rig.make("KT_Gener_Exp -o %o -beg 0.5 -time 0.1 -clock 48000", out);
  EXPECT_FLOAT_EQ(query_real(e, "%o -beg"), 0.5f);
  EXPECT_FLOAT_EQ(query_real(e, "%o -time"), 0.1f);
  std::vector<int32_t> y;
  for (int block = 0; block < 8; ++block) {
    rig.run();
    y.insert(y.end(), out->mainHalf, out->mainHalf + 4800);
  }
  // 0.5 and 0.1 held as floats are what the generator compares with.
  const long double begin = 0.5f, time = 0.1f;
  for (int k : {0, 1, 12345, 24000, 24001, 24002, 28800, 33600, 38399}) {
    EXPECT_NEAR(y[k], envelope(k, 48000, begin, time), 1) << "sample " << k;
  }
  EXPECT_EQ(std::count(y.begin(), y.begin() + 24001, 1 << 25), 24001);  // t up to and including 0.5 s
  EXPECT_NEAR(y[28800], std::exp(-1.0) * (1 << 25), 2);                   // one time constant on
}

TEST(GenerExp, WithoutAClockTheFirstSampleHoldsAndTheRestIsZero) {
  Rig rig(16);
  KT_Buffer* out = rig.buffer();
  rig.make("KT_Gener_Exp -o %o -time 1", out);
  rig.run();
  std::vector<int32_t> expected(16, 0);
  expected[0] = 1 << 25;
  EXPECT_EQ(Rig::samples(out), expected);
}

TEST(GenerExp, RestartRewindsButResetAndSwitchingDoNot) {
  Rig rig(100);
  KT_Buffer* out = rig.buffer();
  auto* e = rig.make<KT_Gener_Exp>("KT_Gener_Exp -o %o -beg 0.001 -time 0.001 -clock 48000", out);
  rig.run(2);
  EXPECT_EQ(e->counter.load(), 200);
  EXPECT_LT(out->mainHalf[99], 1 << 22);
  KT_exec("%o -on 0", e);
  rig.run(2);  // fade-out block, reset, then skipped
  KT_exec("%o -on 1", e);
  rig.run();
  EXPECT_EQ(e->counter.load(), 400);
  e->restart();
  rig.run();
  EXPECT_EQ(out->mainHalf[0], 1 << 25);
}

TEST(GenerExp, EdgeSettingsGiveDefinedWords) {
  struct Case {
    float begin, time;
    int32_t counter, clock;
    int32_t first;  // the first word written
  } cases[] = {
      {0.0f, 0.0f, 48000, 48000, 0},             // no time constant: immediate
      {0.0f, -0.1f, 48000, 48000, INT32_MAX},    // a growing "decay" saturates
      {1e30f, 0.1f, 48000, 48000, 1 << 25},      // never begins
      {0.0f, 0.1f, INT32_MAX, 48000, 0},         // the count stops at its end
      {0.0f, 0.1f, 1000, -48000, 1 << 25},       // negative time never passes begin
  };
  for (const Case& c : cases) {
    Rig rig(4);
    KT_Buffer* out = rig.buffer();
    auto* e = rig.make<KT_Gener_Exp>("KT_Gener_Exp -o %o -beg %f -time %f -clock %i", out, double{c.begin},
                                      double{c.time}, c.clock);
    e->counter.store(c.counter);
    rig.run();
    EXPECT_EQ(out->mainHalf[0], c.first) << c.begin << " " << c.time << " " << c.counter << " " << c.clock;
    EXPECT_GE(e->counter.load(), c.counter);
  }
}

TEST(GenerWhite, WordsAreSteppedAndCoverTheFullRangeEvenly) {
  Rig rig(4096);
  KT_Buffer* out = rig.buffer();
  rig.make("KT_Gener_White -o %o -mode add", out);  // the mode is ignored
  std::vector<int64_t> histogram(16, 0);
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  int previous_equal = 0;
  std::vector<int32_t> last(4096, 0);
  const int blocks = 256;
  for (int block = 0; block < blocks; ++block) {
    rig.run();
    for (int k = 0; k < 4096; ++k) {
      const int32_t v = out->mainHalf[k];
      ASSERT_EQ(v % 65536, 0) << v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      ++histogram[(static_cast<int64_t>(v) + (1 << 30)) >> 27];
      previous_equal += v == last[k];
      last[k] = v;
    }
  }
  EXPECT_EQ(lo, -(1 << 30));
  EXPECT_EQ(hi, (1 << 30) - 65536);
  const double expected = blocks * 4096 / 16.0;
  for (int64_t count : histogram) EXPECT_NEAR(count, expected, 0.02 * expected);
  EXPECT_LT(previous_equal, blocks * 4096 / 1000);  // each block differs from the last
}

// A generator switched off fades its output out over one block like any effect.
TEST(Generators, SwitchWithTheCrossfade) {
  Rig rig(4);
  KT_Buffer* out = rig.buffer();
  KT_Buffer* sink = rig.buffer();
  rig.make("KT_Effect_Zero -o %o", out);
  KT_Object* e = rig.make("KT_Gener_Exp -o %o -beg 1000 -clock 48000", out);
  rig.make("KT_Effect_Copy -i %o -o %o", out, sink);
  rig.run();
  EXPECT_EQ(Rig::samples(sink), std::vector<int32_t>(4, 1 << 25));
  KT_exec("%o -on 0", e);
  rig.run();
  EXPECT_EQ(Rig::samples(sink), (std::vector<int32_t>{1 << 25, 3 << 23, 1 << 24, 1 << 23}));
  rig.run();
  EXPECT_EQ(Rig::samples(sink), std::vector<int32_t>(4, 0));
}

}  // namespace
