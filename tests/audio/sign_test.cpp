// The sign gates against their definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Sign.h"
#include "rig.h"

namespace {

constexpr int32_t half = KT_SAMPLE_ONE / 2, quarter = KT_SAMPLE_ONE / 4;

struct Case {
  const char* command;  // the gate with its level; "-i %o -o %o" follow
  bool keepsAbove;
  int32_t level;
};

// The kept side written on 64-bit values.
int32_t gate(bool keepsAbove, int64_t x, int64_t level) {
  return static_cast<int32_t>(keepsAbove ? (x > level ? x : level) : (x < level ? x : level));
}

TEST(SignGates, KeepOneSideOfTheLevel) {
  const Case cases[] = {
      {"KT_Effect_Gtzero", true, 0},
      {"KT_Effect_Ltzero", false, 0},
      {"KT_Effect_Gtzero -l 268435456", true, quarter},
      {"KT_Effect_Ltzero -l -268435456", false, -quarter},
      {"KT_Effect_Gtzero -l 0.75", true, 0},  // a real level truncates to a raw word
      {"KT_Effect_Ltzero -l -2147483648", false, INT32_MIN},
      {"KT_Effect_Gtzero -l 2147483647", true, INT32_MAX},
  };
  constexpr int n = 64;
  std::mt19937 g(3);
  std::vector<int32_t> x(n);
  for (int32_t& s : x) s = static_cast<int32_t>(g());
  // The figures: -0.5, 0, 0.25, and the extremes.
  x[0] = -half, x[1] = 0, x[2] = quarter, x[3] = INT32_MIN, x[4] = INT32_MAX, x[5] = quarter + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Rig rig(n);
    KT_Buffer* in = rig.buffer(x);
    KT_Buffer* out = rig.buffer();
    KT_Object* e = rig.make((std::string(c.command) + " -i %o -o %o -mode sub").c_str(), in, out);
    EXPECT_EQ(query_int(e, "%o -l"), c.level);
    rig.run();
    for (int k = 0; k < n; ++k) ASSERT_EQ(out->mainHalf[k], gate(c.keepsAbove, x[k], c.level)) << k;
  }
}

TEST(SignGates, RectifySineInPlace) {
  constexpr int n = 256;
  std::vector<int32_t> sine(n);
  for (int k = 0; k < n; ++k) sine[k] = static_cast<int32_t>(std::lround(std::sin(k * 0.1) * (KT_SAMPLE_ONE - 1)));
  Rig rig(n);
  KT_Buffer* above = rig.buffer(sine);
  KT_Buffer* below = rig.buffer(sine);
  rig.make("KT_Effect_Gtzero -i %o -o %o -l 268435456", above, above);
  rig.make("KT_Effect_Ltzero -i %o -o %o", below, below);
  rig.run();
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(above->mainHalf[k], std::max(sine[k], quarter)) << k;
    EXPECT_EQ(below->mainHalf[k], std::min(sine[k], 0)) << k;
  }
}

}  // namespace
