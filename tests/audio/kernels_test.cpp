// Each effect's kernel against a direct computation of its definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Ampdet.h"
#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/effects/KT_Effect_Dist.h"
#include "KT/KT/audio/effects/KT_Effect_Onepole.h"
#include "KT/KT/audio/effects/KT_Effect_Oversam.h"
#include "oracle.h"
#include "rig.h"

namespace {

std::vector<int32_t> noise(int n, int32_t amplitude, unsigned seed = 1) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int32_t> d(-amplitude, amplitude);
  std::vector<int32_t> v(n);
  for (auto& x : v) x = d(g);
  return v;
}

int32_t low32(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); }
int64_t floor_shift(int64_t p, int s) { return p >> s; }

// Mode arithmetic written out on 64-bit values.
int32_t combine(int mode, int32_t d, int32_t v) {
  const int64_t D = d, V = v;
  const int64_t r[] = {V, D + V, D - V, -V, -(D + V), V - D};
  return low32(r[mode]);
}

// ---- Output modes across the effects -------------------------------------

struct ModeCase {
  const char* name;
  bool honours;
  // Builds the effect on (in, in2, out) in the rig; returns it.
  std::function<KT_Object*(Rig&, KT_Buffer*, KT_Buffer*, KT_Buffer*)> make;
};

std::vector<ModeCase> mode_cases() {
  return {
      {"Lopass", true, [](Rig& r, KT_Buffer* i, KT_Buffer*, KT_Buffer* o) {
         return r.make("KT_Effect_Lopass -clock 44100 -f 3000 -i %o -o %o", i, o); }},
      {"Bapass", true, [](Rig& r, KT_Buffer* i, KT_Buffer*, KT_Buffer* o) {
         return r.make("KT_Effect_Bapass -clock 44100 -f 2000 -q 0.7 -i %o -o %o", i, o); }},
      {"Copy", true, [](Rig& r, KT_Buffer* i, KT_Buffer*, KT_Buffer* o) {
         return r.make("KT_Effect_Copy -i %o -o %o", i, o); }},
      {"Oper", true, [](Rig& r, KT_Buffer* i, KT_Buffer* i2, KT_Buffer* o) {
         return r.make("KT_Effect_Oper -oper mul -i1 %o -i2 %o -o %o", i, i2, o); }},
      {"Koef", true, [](Rig& r, KT_Buffer* i, KT_Buffer*, KT_Buffer* o) {
         return r.make("KT_Effect_Koef -oper mul -k 3.5 -i %o -o %o", i, o); }},
      {"Ampdet", true, [](Rig& r, KT_Buffer* i, KT_Buffer*, KT_Buffer* o) {
         return r.make("KT_Effect_Ampdet -clock 44100 -f1 3000 -f2 30 -i %o -o %o", i, o); }},
      {"Zero", false, [](Rig& r, KT_Buffer*, KT_Buffer*, KT_Buffer* o) {
         return r.make("KT_Effect_Zero -o %o", o); }},
      {"Hipass", false, [](Rig& r, KT_Buffer* i, KT_Buffer*, KT_Buffer* o) {
         return r.make("KT_Effect_Hipass -clock 44100 -f 3000 -i %o -o %o", i, o); }},
      {"Dist", false, [](Rig& r, KT_Buffer* i, KT_Buffer*, KT_Buffer* o) {
         return r.make("KT_Effect_Dist -clock 48000 -d 0.3 -k 0.01 -i %o -o %o", i, o); }},
  };
}

// Output of two blocks in the given mode over an output buffer preset to d.
std::vector<int32_t> run_in_mode(const ModeCase& c, const char* mode, const std::vector<int32_t>& d) {
  const int n = static_cast<int>(d.size());
  Rig rig(n);
  KT_Buffer* in = rig.buffer();
  KT_Buffer* in2 = rig.buffer();
  KT_Buffer* out = rig.buffer();
  KT_Object* e = c.make(rig, in, in2, out);
  KT_exec("%o -mode %s", e, mode);
  std::vector<int32_t> got;
  for (int block = 0; block < 2; ++block) {
    Rig::fill(in, noise(n, 0x30000000, 10 + block));
    Rig::fill(in2, noise(n, 0x02000000, 20 + block));
    Rig::fill(out, d);
    rig.run();
    for (int32_t x : Rig::samples(out)) got.push_back(x);
  }
  return got;
}

TEST(Modes, EachEffectCombinesItsStateFollowingValueWithTheOutput) {
  const std::vector<int32_t> d = noise(32, 0x7FFFFFFF, 99);
  for (const ModeCase& c : mode_cases()) {
    const std::vector<int32_t> v = run_in_mode(c, "set", d);
    for (int m = 1; m < KT_MODES; ++m) {
      const std::vector<int32_t> got = run_in_mode(c, KT_Effect::modeNames[m], d);
      ASSERT_EQ(got.size(), v.size());
      for (std::size_t k = 0; k < v.size(); ++k) {
        const int32_t want = c.honours ? combine(m, d[k % d.size()], v[k]) : v[k];
        ASSERT_EQ(got[k], want) << c.name << " mode " << KT_Effect::modeNames[m] << " sample " << k;
      }
    }
  }
}

// ---- One-pole filters ------------------------------------------------------

TEST(Onepole, CoefficientFollowsFrequencyAndClockInEitherOrder) {
  Rig rig;
  struct Case {
    const char* command;
    uint32_t coefficient;
  } cases[] = {
      {"KT_Effect_Lopass -f 1500 -clock 44100", 756268678u},
      {"KT_Effect_Hipass -clock 44100 -f 1500", 756268678u},
      {"KT_Effect_Lopass -f 1500", 0u},
      {"KT_Effect_Lopass -clock 44100", 0u},
      {"KT_Effect_Lopass -clock 44100 -f 1500 -f 0", 756268678u},  // f 0 keeps the coefficient
  };
  for (const Case& c : cases) {
    auto* e = rig.make<KT_Effect_Onepole>(c.command);
    EXPECT_EQ(e->coefficient.load(), c.coefficient) << c.command;
  }
  auto* e = rig.make<KT_Effect_Onepole>("KT_Effect_Lopass");
  EXPECT_EQ(query_int(e, "%o -f 449.9 -f"), 449);
}

TEST(Onepole, KernelsMatchTheRecurrence) {
  const int n = 64;
  Rig rig(n);
  KT_Buffer* in = rig.buffer();
  KT_Buffer* lo = rig.buffer();
  KT_Buffer* hi = rig.buffer();
  auto* lp = rig.make<KT_Effect_Onepole>("KT_Effect_Lopass -clock 48000 -f 5000 -i %o -o %o", in, lo);
  rig.make("KT_Effect_Hipass -clock 48000 -f 5000 -i %o -o %o", in, hi);
  const uint64_t c = lp->coefficient.load();
  int64_t y = 0;  // reference state, kept as a 32-bit signed value
  for (int block = 0; block < 3; ++block) {
    const auto x = noise(n, 0x7FFFFFFF, block);  // full range: exercises the wrap of x - y
    Rig::fill(in, x);
    rig.run();
    for (int k = 0; k < n; ++k) {
      const uint64_t e = static_cast<uint32_t>(low32(x[k] - y + 0x80000000LL));
      y = low32(y + static_cast<int64_t>((e * c) >> 32) - static_cast<int64_t>(c >> 1));
      ASSERT_EQ(lo->mainHalf[k], y) << block << ":" << k;
      ASSERT_EQ(hi->mainHalf[k], low32(x[k] - y)) << block << ":" << k;
    }
  }
  EXPECT_EQ(lp->state, y);
}

TEST(Onepole, ConstantInputSettlesAndUnclockedFiltersPassOrHold) {
  const int n = 256;
  Rig rig(n);
  KT_Buffer* in = rig.buffer(std::vector<int32_t>(n, 0x20000000));
  KT_Buffer* lo = rig.buffer();
  KT_Buffer* hi = rig.buffer();
  KT_Buffer* lo0 = rig.buffer();
  KT_Buffer* hi0 = rig.buffer();
  auto* lp = rig.make<KT_Effect_Onepole>("KT_Effect_Lopass -clock 44100 -f 5000 -i %o -o %o", in, lo);
  rig.make("KT_Effect_Hipass -clock 44100 -f 5000 -i %o -o %o", in, hi);
  rig.make("KT_Effect_Lopass -f 5000 -i %o -o %o", in, lo0);
  rig.make("KT_Effect_Hipass -f 5000 -i %o -o %o", in, hi0);
  rig.run(4);
  EXPECT_NEAR(lo->mainHalf[n - 1], 0x20000000, 1);
  EXPECT_NEAR(hi->mainHalf[n - 1], 0, 1);
  EXPECT_EQ(Rig::samples(lo0), std::vector<int32_t>(n, 0));
  EXPECT_EQ(Rig::samples(hi0), std::vector<int32_t>(n, 0x20000000));

  const uint32_t c = lp->coefficient.load();
  KT_exec("%o -on 0", lp);  // the reset after the fade-out block clears the state only
  rig.run(2);
  EXPECT_EQ(lp->state, 0);
  EXPECT_EQ(lp->coefficient.load(), c);
}

// ---- Band-pass -------------------------------------------------------------

TEST(Bapass, CoefficientsForTheGraphsSettings) {
  Rig rig;
  struct Case {
    const char* command;
    int32_t c1, c2, c3;
  } cases[] = {
      {"KT_Effect_Bapass -f 1500 -q 0.618 -clock 44100", 251649515, 414685853, 207342926},
      {"KT_Effect_Bapass -clock 44100 -q 0.84 -f 1500", 124793024, 155043473, 77521736},
      {"KT_Effect_Bapass -clock 44100 -f 1500 -q 0.84 -q 1.0", 124793024, 155043473, 77521736},  // q 1 keeps them
      {"KT_Effect_Bapass -clock 44100 -f 1500 -q 0.84 -f 0", 124793024, 155043473, 77521736},
      {"KT_Effect_Bapass -f 1500 -q 0.84", 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto* e = rig.make<KT_Effect_Bapass>(c.command);
    EXPECT_EQ(e->c1.load(), c.c1) << c.command;
    EXPECT_EQ(e->c2.load(), c.c2) << c.command;
    EXPECT_EQ(e->c3.load(), c.c3) << c.command;
  }
  // An integer q is taken as float bits, not converted.
  auto* e = rig.make<KT_Effect_Bapass>("KT_Effect_Bapass -q 1058944319");
  EXPECT_EQ(e->q, 0.618f);
  EXPECT_FLOAT_EQ(query_real(e, "%o -f 1500 -f"), 1500.0f);
}

TEST(Bapass, KernelMatchesTheDifferenceEquation) {
  const int n = 48;
  Rig rig(n);
  KT_Buffer* in = rig.buffer();
  KT_Buffer* out = rig.buffer();
  auto* bp = rig.make<KT_Effect_Bapass>("KT_Effect_Bapass -clock 44100 -f 1500 -q 0.618 -i %o -o %o", in, out);
  const int64_t c1 = bp->c1.load(), c2 = bp->c2.load(), c3 = bp->c3.load();
  int64_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int block = 0; block < 3; ++block) {
    const auto x = noise(n, 0x40000000, 7 + block);
    Rig::fill(in, x);
    rig.run();
    for (int k = 0; k < n; ++k) {
      const int64_t v = low32(floor_shift(low32(x[k] - x2) * c3, 31)) - y2 + low32(floor_shift(y2 * c2, 31)) +
                        2 * y1 - 2 * low32(floor_shift(y1 * c1, 31));
      x2 = x1;
      x1 = x[k];
      y2 = y1;
      y1 = low32(v);
      ASSERT_EQ(out->mainHalf[k], y1) << block << ":" << k;
    }
  }
  EXPECT_EQ(bp->y1, y1);
  EXPECT_EQ(bp->x2, x2);
}

TEST(Bapass, UnityGainAtTheCentreAndANotchInSubMode) {
  const int n = 4410;
  Rig rig(n);
  std::vector<int32_t> sine(n);
  for (int k = 0; k < n; ++k) sine[k] = static_cast<int32_t>(std::lround(0x20000000 * std::sin(2 * std::numbers::pi * 1500 * k / 44100.0)));
  KT_Buffer* in = rig.buffer(sine);
  KT_Buffer* band = rig.buffer();
  KT_Buffer* notch = rig.buffer();
  rig.make("KT_Effect_Bapass -clock 44100 -f 1500 -q 0.618 -i %o -o %o", in, band);
  rig.make("KT_Effect_Copy -i %o -o %o", in, notch);
  rig.make("KT_Effect_Bapass -clock 44100 -f 1500 -q 0.618 -mode sub -i %o -o %o", in, notch);
  rig.run(2);
  int32_t peak = 0, rest = 0;
  for (int k = n / 2; k < n; ++k) {
    peak = std::max(peak, std::abs(band->mainHalf[k]));
    rest = std::max(rest, std::abs(notch->mainHalf[k]));
  }
  EXPECT_NEAR(peak / double(0x20000000), 1.0, 0.01);
  EXPECT_LT(rest, 0x20000000 / 100);
}

// ---- Copy, Oper, Koef -------------------------------------------------------

TEST(Copy, StridesDecimateSpreadAndStayInsideTheOutput) {
  std::vector<int32_t> ramp(512);
  for (int k = 0; k < 512; ++k) ramp[k] = k + 1;
  struct Case {
    int32_t is, os, outLength;
    std::vector<int> positions;  // input index written at output j * os (after clamping), -1 = untouched
  };
  auto range = [](int count, int step) {
    std::vector<int> v;
    for (int j = 0; j < count; ++j) v.push_back(j * step);
    return v;
  };
  Case cases[] = {
      {8, 1, 64, range(64, 8)},       // 512 / 8 samples from positions 0, 8, ..., 504
      {1, 8, 4096, range(512, 1)},    // spread
      {0, 1, 512, range(512, 1)},     // stride 0 is taken as 1
      {-3, 1, 512, range(512, 1)},
      {1, -2, 512, range(512, 1)},
      {1, 1, 100, range(100, 1)},     // output shorter than the input: stops at its end
      {2, 3, 100, range(34, 2)},      // 34 writes end at 99
      {600, 1, 8, {}},                // input shorter than the stride: nothing
  };
  for (const Case& c : cases) {
    Rig rig(512);
    KT_Buffer* in = rig.buffer(ramp);
    KT_Buffer* out = rig.buffer(c.outLength);
    rig.make("KT_Effect_Copy -i %o -o %o -is %i -os %i", in, out, c.is, c.os);
    rig.run();
    const int os = std::max(c.os, 1);
    std::vector<int32_t> want(c.outLength, 0);
    for (std::size_t j = 0; j < c.positions.size(); ++j) want[j * os] = ramp[c.positions[j]];
    EXPECT_EQ(Rig::samples(out), want) << "is " << c.is << " os " << c.os;
  }
}

// Every mode and stride over short inputs, apart or in one buffer, word for
// word against the definition run one sample after the other.
TEST(Copy, EveryModeAndStrideMatchesTheDefinition) {
  const std::pair<int32_t, int32_t> strides[] = {{1, 1}, {8, 1}, {3, 1}, {1, 2}, {2, 3}};
  std::mt19937 g(11);
  for (int32_t n = 1; n <= 25; ++n) {
    for (const auto& [is, os] : strides) {
      for (int mode = 0; mode < KT_MODES; ++mode) {
        for (bool inPlace : {false, true}) {
          std::vector<int32_t> x(static_cast<std::size_t>(n));
          for (auto& v : x) v = static_cast<int32_t>(g());
          const int32_t m = n / is;
          // Room for every write and a few words after the last one.
          std::vector<int32_t> before(static_cast<std::size_t>(inPlace ? n : std::max(m - 1, 0) * os + 4));
          for (auto& v : before) v = static_cast<int32_t>(g());
          if (inPlace) before = x;
          Rig rig(n);
          KT_Buffer* in = rig.buffer(x);
          KT_Buffer* out = inPlace ? in : rig.buffer(before);
          rig.make("KT_Effect_Copy -i %o -o %o -is %i -os %i -mode %s", in, out, is, os, KT_Effect::modeNames[mode]);
          rig.run();
          std::vector<int32_t> want = before;
          const std::vector<int32_t>& src = inPlace ? want : x;
          const int32_t writes = std::min(m, (static_cast<int32_t>(want.size()) - 1) / os + 1);
          for (int32_t j = 0; j < writes && !(inPlace && mode == KT_MODE_SET); ++j) {
            const int32_t v = src[static_cast<std::size_t>(j * is)];
            int32_t& d = want[static_cast<std::size_t>(j * os)];
            d = oracle::combine(mode, d, v);
          }
          ASSERT_EQ(Rig::samples(out), want)
              << "n " << n << " is " << is << " os " << os << " mode " << mode << (inPlace ? " in place" : "");
        }
      }
    }
  }
}

TEST(Copy, OntoItselfSetChangesNothingAndAddDoubles) {
  Rig rig(4);
  KT_Buffer* b = rig.buffer(std::vector<int32_t>{1, -2, 3, 0x40000000});
  KT_Object* c = rig.make("KT_Effect_Copy -i %o -o %o", b, b);
  rig.run();
  EXPECT_EQ(Rig::samples(b), (std::vector<int32_t>{1, -2, 3, 0x40000000}));
  KT_exec("%o -mode add", c);
  rig.run();
  EXPECT_EQ(Rig::samples(b), (std::vector<int32_t>{2, -4, 6, INT32_MIN}));
  EXPECT_EQ(query_int(c, "%o -is 2.5 -is"), 0x40200000);  // value word, not converted
}

TEST(Arith, OperationsOfOperAndKoef) {
  struct Case {
    const char* oper;
    int32_t a, b, oper_result, koef_result;
  } cases[] = {
      {"add", 0x60000000, 0x60000000, INT32_MAX, static_cast<int32_t>(0xC0000000u)},
      {"add", -0x60000000, -0x60000000, INT32_MIN, 0x40000000},
      {"sub", INT32_MIN, 1, INT32_MAX, INT32_MAX},
      {"mul", 0x40000000, 0x01000000, 0x40000000, 0x40000000},
      {"mul", 0x40000000, 0x40000000, INT32_MAX, INT32_MAX},
      {"mul", -0x40000000, 0x40000000, INT32_MIN, INT32_MIN},
      {"div", 0, 0, 16777216, 16777216},
      {"div", 0, 100, 166111, -166111},
      {"div", 0x00800000, 0x01000000, 8388608, 8388608},
  };
  const int n = static_cast<int>(std::size(cases));
  for (const auto& c : cases) {
    Rig rig(n);
    KT_Buffer* a = rig.buffer(std::vector<int32_t>(n, c.a));
    KT_Buffer* b = rig.buffer(std::vector<int32_t>(n, c.b));
    KT_Buffer* o1 = rig.buffer();
    KT_Buffer* o2 = rig.buffer();
    rig.make("KT_Effect_Oper -i1 %o -i2 %o -o %o -oper %s", a, b, o1, c.oper);
    auto* k = rig.make<KT_Effect_Koef>("KT_Effect_Koef -i %o -o %o -oper %s", a, o2, c.oper);
    k->k.store(c.b);  // the k word directly: the option converts from a real
    rig.run();
    EXPECT_EQ(o1->mainHalf[0], c.oper_result) << "Oper " << c.oper << " " << c.a << " " << c.b;
    EXPECT_EQ(o2->mainHalf[0], c.koef_result) << "Koef " << c.oper << " " << c.a << " " << c.b;
  }
}

TEST(Arith, ProductsOverTheFullRangeInEveryMode) {
  const int n = 67;  // not a multiple of the four-sample steps
  auto product = [](int32_t a, int32_t b) {
    const int64_t r = (int64_t{a} * b) >> 24;
    return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
  };
  for (int m = 0; m < KT_MODES; ++m) {
    Rig rig(n);
    auto a = noise(n, 0x7FFFFFFF, 70 + m), b = noise(n, 0x7FFFFFFF, 80 + m), d = noise(n, 0x7FFFFFFF, 90 + m);
    for (int k = 0; k < n; k += 5) b[k] >>= (k % 31);  // products on both sides of the saturation edge
    a[0] = INT32_MIN, b[0] = INT32_MIN, a[1] = INT32_MIN, b[1] = INT32_MAX, a[2] = -1, b[2] = INT32_MIN;
    KT_Buffer* ia = rig.buffer(a);
    KT_Buffer* ib = rig.buffer(b);
    KT_Buffer* o1 = rig.buffer(d);
    KT_Buffer* o2 = rig.buffer(d);
    rig.make("KT_Effect_Oper -oper mul -i1 %o -i2 %o -o %o -mode %s", ia, ib, o1, KT_Effect::modeNames[m]);
    auto* koef = rig.make<KT_Effect_Koef>("KT_Effect_Koef -oper mul -i %o -o %o -mode %s", ia, o2, KT_Effect::modeNames[m]);
    koef->k.store(-0x12345678);
    rig.run();
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(o1->mainHalf[k], combine(m, d[k], product(a[k], b[k]))) << "Oper " << m << ":" << k;
      ASSERT_EQ(o2->mainHalf[k], combine(m, d[k], product(a[k], -0x12345678))) << "Koef " << m << ":" << k;
    }
  }
}

TEST(Arith, OperAndKWordOptions) {
  Rig rig;
  KT_Object* k = rig.make("KT_Effect_Koef");
  KT_Object* o = rig.make("KT_Effect_Oper");
  for (KT_Object* e : {k, o}) {
    EXPECT_STREQ(query_string(e, "%o -oper"), "add");
    EXPECT_STREQ(query_string(e, "%o -oper div -oper"), "div");
    EXPECT_STREQ(query_string(e, "%o -oper MUL -oper"), "div");
    EXPECT_STREQ(query_string(e, "%o -oper 2 -oper"), "div");
    EXPECT_STREQ(query_string(e, "%o -oper sub -oper"), "sub");
  }
  struct Case {
    const char* command;
    int32_t word;
  } cases[] = {
      {"%o -k 0.7 -k", 11836523},
      {"%o -k 16. -k", 270549121},
      {"%o -k -127. -k", INT32_MIN},
      {"%o -k 127. -k", INT32_MIN},  // 2^31 wraps under the coefficient conversion
      {"%o -k 0.0 -k", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(query_int(k, c.command), c.word) << c.command;
  // "%f" reaches the option as a float, like a real literal.
  int32_t word = 0;
  ASSERT_EQ(KT_exec("%o -k %f -k", k, 0.7, &word), KT_OK);
  EXPECT_EQ(word, 11836523);
}

// ---- Envelope detector -----------------------------------------------------

TEST(Ampdet, Coefficients) {
  Rig rig;
  struct Case {
    const char* command;
    int32_t attack, release;
  } cases[] = {
      {"KT_Effect_Ampdet -f1 5000 -f2 .5 -clock 44100", 893390197, 152971},
      {"KT_Effect_Ampdet -clock 44100 -f1 5000 -f2 .5", 893390197, 152971},
      {"KT_Effect_Ampdet -clock 44100", 0x7FFFFFFF, 0x7FFFFFFF},
      {"KT_Effect_Ampdet -f1 5000 -f2 .5", 0, 0},
  };
  for (const Case& c : cases) {
    auto* e = rig.make<KT_Effect_Ampdet>(c.command);
    EXPECT_EQ(e->attack.load(), c.attack) << c.command;
    EXPECT_EQ(e->release.load(), c.release) << c.command;
  }
}

TEST(Ampdet, KernelMatchesTheFollower) {
  const int n = 64;
  Rig rig(n);
  KT_Buffer* in = rig.buffer();
  KT_Buffer* env = rig.buffer();
  KT_Buffer* rect = rig.buffer();
  auto* d = rig.make<KT_Effect_Ampdet>("KT_Effect_Ampdet -clock 44100 -f1 5000 -f2 50 -i %o -o %o -a %o", in, env, rect);
  const int64_t a = d->attack.load(), r = d->release.load();
  int64_t e = 0;
  for (int block = 0; block < 3; ++block) {
    auto x = noise(n, 0x7FFFFFFF, 40 + block);
    x[3] = INT32_MIN;
    Rig::fill(in, x);
    rig.run();
    for (int k = 0; k < n; ++k) {
      const int32_t mag = x[k] == INT32_MIN ? INT32_MIN : std::abs(x[k]);
      const int64_t c = static_cast<uint32_t>(mag) < static_cast<uint32_t>(e) ? r : a;
      e = low32(e + low32(floor_shift(low32(int64_t{mag} - e) * c, 31)));
      ASSERT_EQ(rect->mainHalf[k], mag) << block << ":" << k;
      ASSERT_EQ(env->mainHalf[k], e) << block << ":" << k;
    }
  }
  EXPECT_EQ(d->envelope, e);
}

TEST(Ampdet, FollowsWithoutSmoothingAtZeroAndHoldsWithoutOutput) {
  Rig rig(16);
  KT_Buffer* in = rig.buffer(std::vector<int32_t>(16, 0x20000000));
  KT_Buffer* env = rig.buffer();
  KT_Buffer* rect = rig.buffer();
  auto* d = rig.make<KT_Effect_Ampdet>("KT_Effect_Ampdet -clock 44100 -i %o -o %o", in, env);
  rig.run();
  EXPECT_GE(env->mainHalf[0], 0x20000000 - 1);
  EXPECT_LE(env->mainHalf[0], 0x20000000);
  const int32_t held = d->envelope;
  KT_exec("%o -o 0 -a %o", d, rect);
  Rig::fill(in, std::vector<int32_t>(16, -0x30000000));
  rig.run();
  EXPECT_EQ(Rig::samples(rect), std::vector<int32_t>(16, 0x30000000));
  EXPECT_EQ(d->envelope, held);
}

// ---- Distortion ------------------------------------------------------------

std::vector<int32_t> shape(const char* options, const std::vector<int32_t>& x, int blocks = 1) {
  Rig rig(static_cast<int32_t>(x.size()));
  KT_Buffer* b = rig.buffer();
  KT_Object* d = rig.make("KT_Effect_Dist -i %o -o %o", b, b);
  KT_exec((std::string("%o ") + options).c_str(), d);
  std::vector<int32_t> out;
  for (int i = 0; i < blocks; ++i) {
    Rig::fill(b, x);
    rig.run();
    for (int32_t y : Rig::samples(b)) out.push_back(y);
  }
  return out;
}

TEST(Dist, ThresholdsKneeAndSymmetry) {
  Rig rig;
  auto* d = rig.make<KT_Effect_Dist>("KT_Effect_Dist -d 0.5 -s 0.5 -k 0 -clock 48000");
  EXPECT_EQ(d->threshold.load(), 134217728);
  EXPECT_EQ(d->kneeHalfWidth.load(), 67108864);
  EXPECT_EQ(d->feedback.load(), 0);
  EXPECT_FLOAT_EQ(query_real(d, "%o -d 1.0 -d"), 0.5f);
  auto* fresh = rig.make<KT_Effect_Dist>("KT_Effect_Dist");
  EXPECT_EQ(fresh->feedback.load(), 0x4000000);
  EXPECT_EQ(fresh->level.load(), 0x1000000);
  EXPECT_EQ(fresh->threshold.load(), 0x800000);
  EXPECT_EQ(fresh->kneeHalfWidth.load(), 0x400000);

  const int32_t one = 1 << 30;
  const std::vector<int32_t> x = {one / 4, one / 2, one, 0x7FFFFFFF, -one, -one / 4, 0};
  const auto y = shape("-d 0.5 -s 0.5 -k 0 -clock 48000", x);
  // 0.875 less a little: the knee approaches its limit from below.
  const std::vector<int32_t> want = {one / 4, one / 2, 805306368, 939524092, -805306368, -one / 4, 0};
  EXPECT_EQ(y, want);
}

TEST(Dist, KernelMatchesTheShaperDefinition) {
  // Reference written from the definition with 64-bit values throughout.
  struct Ref {
    int64_t A, B, F;
    bool flag;
    int64_t bias = 0;
    int32_t step(int32_t x) {
      const int64_t e = low32(int64_t{x >> 1} - bias) >> 1;
      const int64_t lower = flag ? std::max<int64_t>(low32(-A - B), std::min(bias, A)) : low32(-A);
      const int64_t c = std::max(lower, std::min(e, A));
      const int64_t excess = low32(e - c);
      const int64_t t = low32(B * 4), u = t >> 1;
      const int64_t D = excess > 0 ? u : flag ? low32(t - u) >> 3 : low32(t - u);
      const int64_t den = low32(D + (excess < 0 ? -excess : excess));
      const int64_t y = low32(c + (den ? low32((D * excess) / den) : 0));
      bias = low32(bias + ((low32(e - y) * F) >> 32));
      return low32(y * 4);
    }
  };
  const char* settings[] = {
      "-d 0.3 -s 0.5 -k 0.02 -l 0", "-d 0.3 -s 0.5 -k 0.02 -l 1", "-d 0.9 -s 0.0 -k 0.1 -l 0",
      "-d 0.2 -s 1.0 -k 0.5 -l 3",  "-d 1.5 -s 2.5 -k 0.9 -l 1",
  };
  for (const char* s : settings) {
    Rig rig(96);
    KT_Buffer* b = rig.buffer();
    auto* d = rig.make<KT_Effect_Dist>("KT_Effect_Dist -clock 48000 -i %o -o %o", b, b);
    KT_exec((std::string("%o ") + s).c_str(), d);
    Ref ref{d->threshold.load(), d->kneeHalfWidth.load(), d->feedback.load(), (d->asymmetry.load() & 1) != 0};
    for (int block = 0; block < 3; ++block) {
      const auto x = noise(96, 0x7FFFFFFF, 60 + block);
      Rig::fill(b, x);
      rig.run();
      for (int k = 0; k < 96; ++k) ASSERT_EQ(b->mainHalf[k], ref.step(x[k])) << s << " " << block << ":" << k;
    }
    EXPECT_EQ(d->bias, ref.bias) << s;
  }
}

TEST(Dist, BiasFollowsOneSidedClipping) {
  const int n = 512;
  std::vector<int32_t> x(n);
  for (int k = 0; k < n; ++k) x[k] = static_cast<int32_t>(0x30000000 * std::sin(k * 0.05)) + 0x20000000;
  const auto still = shape("-d 0.4 -s 0.3 -k 0 -clock 48000", x, 4);
  const auto moving = shape("-d 0.4 -s 0.3 -k 0.01 -clock 48000", x, 4);
  auto mean = [&](const std::vector<int32_t>& v) {
    double s = 0;
    for (int k = 3 * n; k < 4 * n; ++k) s += v[k];
    return s / n;
  };
  EXPECT_LT(mean(moving), mean(still) - 0x01000000);
}

// ---- Oversampler -------------------------------------------------------------

std::vector<int32_t> oversample(const std::vector<int32_t>& x, int32_t outLength) {
  const int32_t n = static_cast<int32_t>(x.size());
  Rig rig(n);
  KT_Buffer* in = rig.buffer();
  KT_Buffer* out = rig.buffer(outLength > 0 ? outLength : 8 * n);
  if (outLength <= 0) out->setRequestedLength(outLength);
  Rig::fill(out, std::vector<int32_t>(out->capacity, 12345));
  Rig::fill(in, x);
  rig.make("KT_Effect_Oversam -i %o -o %o -k 8", in, out);
  rig.run();
  return std::vector<int32_t>(out->mainHalf, out->mainHalf + out->capacity);
}

TEST(Oversam, RampAndImpulseResponses) {
  const auto ramp = oversample({0, 64, 128, 192, 256}, 40);
  for (int i = 24; i < 40; ++i) EXPECT_EQ(ramp[i], 64 + 8 * (i - 24)) << i;

  const auto imp = oversample({0, 0, 0, 640, 0, 0, 0, 0, 0}, 72);
  const std::vector<int32_t> want = {0,   -35, -60, -75, -80, -75, -60, -35, 0,   115, 220,
                                     315, 400, 475, 540, 595, 640, 595, 540, 475, 400, 315,
                                     220, 115, 0,   -35, -60, -75, -80, -75, -60, -35, 0};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(imp[24 + i], want[i]) << 24 + i;
  for (std::size_t i = 24 + want.size(); i < 72; ++i) EXPECT_EQ(imp[i], 0) << i;
}

TEST(Oversam, OutputLengthDrivesTheLoopWithinBothBuffers) {
  const std::vector<int32_t> x = {800, 1600, 2400, 3200};
  // Following the pipe (-1): nothing written.
  EXPECT_EQ(oversample(x, -1), std::vector<int32_t>(32, 12345));
  // Shorter than 8x: only that many samples.
  const auto part = oversample(x, 20);
  EXPECT_EQ(part.size(), 20u);
  const auto full = oversample(x, 32);
  EXPECT_EQ(part, std::vector<int32_t>(full.begin(), full.begin() + 20));
  // Longer than 8x: stops after the input's last sample.
  const auto longer = oversample(x, 100);
  EXPECT_EQ(std::vector<int32_t>(longer.begin() + 32, longer.end()), std::vector<int32_t>(68, 12345));

  Rig rig;
  KT_Object* o = rig.make("KT_Effect_Oversam -k 4");
  EXPECT_EQ(query_int(o, "%o -k"), 4);
  EXPECT_EQ(query_int(o, "%o -k 7.9 -k"), 7);
}

TEST(Oversam, BlocksJoinWithoutASeam) {
  std::vector<int32_t> x = noise(16, 0x20000000, 5);
  const auto whole = oversample(x, 128);
  Rig rig(8);
  KT_Buffer* in = rig.buffer();
  KT_Buffer* out = rig.buffer(64);
  rig.make("KT_Effect_Oversam -i %o -o %o", in, out);
  std::vector<int32_t> joined;
  for (int block = 0; block < 2; ++block) {
    Rig::fill(in, std::vector<int32_t>(x.begin() + 8 * block, x.begin() + 8 * block + 8));
    rig.run();
    joined.insert(joined.end(), out->mainHalf, out->mainHalf + 64);
  }
  EXPECT_EQ(joined, whole);
}

// ---- Missing buffers and short blocks ---------------------------------------

TEST(Safety, MissingBuffersAndEmptyBlocksSkipTheBlock) {
  const char* commands[] = {
      "KT_Effect_Zero",   "KT_Effect_Lopass -i %o", "KT_Effect_Hipass -o %o", "KT_Effect_Bapass -i %o",
      "KT_Effect_Copy -o %o", "KT_Effect_Oper -i1 %o -o %o", "KT_Effect_Koef -o %o", "KT_Effect_Ampdet -o %o",
      "KT_Effect_Dist -i %o", "KT_Effect_Oversam -o %o",
  };
  Rig rig(8);
  KT_Buffer* b = rig.buffer(std::vector<int32_t>(8, 77));
  for (const char* c : commands) rig.make(c, b, b);
  rig.run();
  EXPECT_EQ(Rig::samples(b), std::vector<int32_t>(8, 77));
  KT_exec("%o -bl 0", rig.pipe);
  KT_Buffer* follower = rig.buffer();  // no storage at block length 0
  rig.make("KT_Effect_Lopass -i %o -o %o", follower, b);
  rig.make("KT_Effect_Copy -i %o -o %o", b, follower);
  rig.run();
  EXPECT_EQ(Rig::samples(b), std::vector<int32_t>(8, 77));
}

TEST(Safety, BlockLongerThanTheStorageStaysInside) {
  // A buffer of fixed length, and one that follows the pipe's block length
  // of 4 when it is made and then sees a block of 1000.
  for (const bool follows : {false, true}) {
    SCOPED_TRACE(follows ? "following buffer" : "fixed length");
    Rig rig(follows ? 4 : 16);
    KT_Buffer* in = rig.buffer(1000);
    KT_Buffer* small = rig.buffer(follows ? -1 : 4);
    ASSERT_EQ(small->capacity, 4);
    Rig::fill(in, std::vector<int32_t>(1000, 0x100000));
    for (const char* c : {"KT_Effect_Lopass -clock 1000 -f 100 -i %o -o %o", "KT_Effect_Hipass -i %o -o %o",
                          "KT_Effect_Bapass -i %o -o %o", "KT_Effect_Koef -k 1. -i %o -o %o",
                          "KT_Effect_Oper -i1 %o -o %o -i2 %o", "KT_Effect_Ampdet -i %o -o %o -a %o",
                          "KT_Effect_Dist -i %o -o %o", "KT_Effect_Copy -i %o -o %o", "KT_Effect_Oversam -i %o -o %o"}) {
      rig.make(c, in, small, in);
    }
    rig.make("KT_Effect_Zero -o %o", small);
    KT_exec("%o -bl 1000", rig.pipe);
    // A kernel running past the main half's 4 samples would write into the
    // alternate half that follows it in the same allocation.
    for (int k = 0; k < 4; ++k) small->alternateHalf[k] = 0x5A5A5A5A;
    rig.run(2);
    EXPECT_EQ(std::vector<int32_t>(small->alternateHalf, small->alternateHalf + 4),
              std::vector<int32_t>(4, 0x5A5A5A5A));
    EXPECT_EQ(Rig::samples(small), std::vector<int32_t>(4, 0));
  }
}

}  // namespace
