#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Onepole.h"
#include "rig.h"

namespace {

TEST(EffectOptions, ModeMatchesExactNamesOnly) {
  Rig rig;
  KT_Object* e = rig.make("KT_Effect_Zero");
  EXPECT_STREQ(query_string(e, "%o -mode"), "set");
  struct Case {
    const char* given;
    const char* after;
  } cases[] = {{"adn", "adn"}, {"SBN", "adn"}, {"sbn", "sbn"}, {"Set", "sbn"}, {"se", "sbn"},
               {"sett", "sbn"}, {"", "sbn"},  {"stn", "stn"}, {"set", "set"}};
  for (const Case& c : cases) {
    KT_exec("KT_Effect %o -mode %s", e, c.given);
    EXPECT_STREQ(query_string(e, "KT_Effect %o -mode"), c.after) << c.given;
  }
  KT_exec("%o -mode 3", e);  // not text: ignored
  EXPECT_STREQ(query_string(e, "%o -mode"), "set");
}

TEST(EffectOptions, ClockTruncatesAndRecomputesCoefficients) {
  Rig rig;
  auto* lp = rig.make<KT_Effect_Lopass>("KT_Effect_Lopass -f 1500");
  EXPECT_EQ(lp->coefficient.load(), 0u);  // no clock yet
  EXPECT_EQ(query_int(lp, "%o -clock 44100.7 -clock"), 44100);
  EXPECT_EQ(lp->coefficient.load(), 756268678u);
  EXPECT_EQ(query_int(lp, "%o -clock -1e12 -clock"), INT32_MIN);
}

// Zero -> (effect under test adds `in` into out) -> reader copies out to sink.
struct FadeRig {
  Rig rig{4};
  KT_Buffer* in = rig.buffer(std::vector<int32_t>{1000, 1000, 1000, 1000});
  KT_Buffer* in2 = rig.buffer(std::vector<int32_t>{-200, -200, -200, -200});
  KT_Buffer* out = rig.buffer();
  KT_Buffer* sink = rig.buffer();
  KT_Object* clear = rig.make("KT_Effect_Zero -o %o", out);
  KT_Object* a = rig.make("KT_Effect_Copy -i %o -o %o -mode add", in, out);
  KT_Object* b = rig.make("KT_Effect_Copy -i %o -o %o -mode add", in2, out);
  KT_Object* reader = rig.make("KT_Effect_Copy -i %o -o %o", out, sink);
};

TEST(Crossfade, SwitchingOffFadesFromTheEffectToTheBypassedSignal) {
  FadeRig f;
  KT_exec("%o -on 0", f.b);
  f.rig.run(2);
  EXPECT_EQ(Rig::samples(f.sink), (std::vector<int32_t>{1000, 1000, 1000, 1000}));

  KT_exec("%o -on 0", f.a);
  f.rig.run();
  EXPECT_EQ(Rig::samples(f.sink), (std::vector<int32_t>{1000, 750, 500, 250}));
  EXPECT_EQ(Rig::samples(f.in), (std::vector<int32_t>(4, 1000)));  // inputs merge unchanged
  f.rig.run();
  EXPECT_EQ(Rig::samples(f.sink), (std::vector<int32_t>(4, 0)));

  KT_exec("%o -on 1", f.a);
  f.rig.run();
  EXPECT_EQ(Rig::samples(f.sink), (std::vector<int32_t>{0, 250, 500, 750}));
  f.rig.run();
  EXPECT_EQ(Rig::samples(f.sink), (std::vector<int32_t>(4, 1000)));
}

TEST(Crossfade, EffectsSwitchingTogetherShareTheAlternateHalf) {
  FadeRig f;
  KT_exec("%o -on 0", f.a);
  KT_exec("%o -on 0", f.b);
  f.rig.run(2);
  KT_exec("%o -on 1", f.a);
  KT_exec("%o -on 1", f.b);
  f.rig.run();
  // Both contributions (1000 - 200) fade in together; a second copy of the
  // main half would have dropped the first one's.
  EXPECT_EQ(Rig::samples(f.sink), (std::vector<int32_t>{0, 200, 400, 600}));

  KT_exec("%o -on 0", f.a);
  KT_exec("%o -on 0", f.b);
  f.rig.run();
  EXPECT_EQ(Rig::samples(f.sink), (std::vector<int32_t>{800, 600, 400, 200}));
}

TEST(Crossfade, OppositeSwitchesInOneBlockMergeInTurn) {
  FadeRig f;
  KT_exec("%o -on 0", f.b);
  f.rig.run(2);
  KT_exec("%o -on 0", f.a);
  KT_exec("%o -on 1", f.b);
  f.rig.run();
  // a fades out (1000 -> 0) and b then fades in (0 -> -200) over the result.
  EXPECT_EQ(Rig::samples(f.sink), (std::vector<int32_t>{1000, 700, 400, 100}));
}

TEST(Crossfade, UntouchedBufferKeepsItsMainHalf) {
  Rig rig(4);
  KT_Buffer* in = rig.buffer(std::vector<int32_t>{8, 8, 8, 8});
  KT_Buffer* out = rig.buffer();
  KT_Object* copy = rig.make("KT_Effect_Copy -i %o -o %o", in, out);
  rig.run();  // a pipe that has run: switches crossfade
  Rig::fill(out, {1, 2, 3, 4});
  KT_exec("%o -on 0", copy);
  rig.run();
  EXPECT_EQ(Rig::samples(out), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(out->transition, -1);
  EXPECT_EQ(std::vector<int32_t>(out->alternateHalf, out->alternateHalf + 4), (std::vector<int32_t>(4, 8)));
  rig.run();
  EXPECT_EQ(out->transition, 0);
}

}  // namespace
