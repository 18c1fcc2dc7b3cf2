// The filter and shaper kernels compute their recurrences in rearranged
// forms (a negated or widened state, split regions, a double division).
// Each must give the same words as the plain step functions for any
// coefficient word, state and input, including the wrap-around cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "KT/KT/audio/KT_Effect_Bapass.h"
#include "KT/KT/audio/KT_Effect_Dist.h"
#include "KT/KT/audio/KT_Effect_Onepole.h"
#include "rig.h"

namespace {

// Full-range words with the extremes and zeros mixed in.
std::vector<int32_t> words(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<int32_t> v(n);
  for (auto& x : v) {
    const uint32_t r = g();
    switch (r % 8) {
      case 0: x = INT32_MIN; break;
      case 1: x = INT32_MAX; break;
      case 2: x = 0; break;
      default: x = static_cast<int32_t>(g()) >> (r % 24);
    }
  }
  return v;
}

constexpr int kBlock = 37;  // odd: the kernels' two-sample passes end with a single sample

TEST(Rearranged, OnepoleFiltersMatchThePlainStep) {
  const uint32_t coefficients[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x2D1C6C4Fu, 0xC0000001u};
  const int32_t states[] = {0, INT32_MIN, INT32_MAX, -1};
  for (uint32_t c : coefficients) {
    for (int32_t start : states) {
      Rig rig(kBlock);
      KT_Buffer* in = rig.buffer();
      KT_Buffer* lo = rig.buffer();
      KT_Buffer* hi = rig.buffer();
      auto* lp = rig.make<KT_Effect_Onepole>("KT_Effect_Lopass -i %o -o %o", in, lo);
      auto* hp = rig.make<KT_Effect_Onepole>("KT_Effect_Hipass -i %o -o %o", in, hi);
      ASSERT_TRUE(lp && hp);
      lp->coefficient.store(c);
      hp->coefficient.store(c);
      lp->state = hp->state = start;
      int32_t y = start;
      for (int block = 0; block < 3; ++block) {
        const auto x = words(kBlock, c ^ static_cast<uint32_t>(start) ^ block);
        Rig::fill(in, x);
        rig.run();
        for (int k = 0; k < kBlock; ++k) {
          y = KT_onepole_step(x[k], y, c);
          ASSERT_EQ(lo->mainHalf[k], y) << c << " " << start << " " << block << ":" << k;
          ASSERT_EQ(hi->mainHalf[k], KT_sub(x[k], y)) << c << " " << start << " " << block << ":" << k;
        }
      }
      EXPECT_EQ(lp->state, y);
      EXPECT_EQ(hp->state, y);
    }
  }
}

TEST(Rearranged, BapassMatchesThePlainStep) {
  struct Case {
    int32_t c1, c2, c3;
  } cases[] = {
      {251649515, 414685853, 207342926},  // a tuned band
      {INT32_MIN, INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX, INT32_MAX}, {0, 0, 0},
      {-1, 1, -1},  {0x40000000, -0x40000000, 0x12345678},
  };
  const KT_BapassState starts[] = {{0, 0, 0, 0}, {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN},
                                   {1, -1, INT32_MAX, 1}, {0, 0, 1, 0}};
  for (const Case& c : cases) {
    for (const KT_BapassState& start : starts) {
      for (const char* mode : {"set", "sbn"}) {
        Rig rig(kBlock);
        KT_Buffer* in = rig.buffer();
        KT_Buffer* out = rig.buffer();
        auto* bp = rig.make<KT_Effect_Bapass>("KT_Effect_Bapass -i %o -o %o -mode %s", in, out, mode);
        ASSERT_TRUE(bp);
        bp->c1.store(c.c1);
        bp->c2.store(c.c2);
        bp->c3.store(c.c3);
        bp->x1 = start.x1, bp->x2 = start.x2, bp->y1 = start.y1, bp->y2 = start.y2;
        KT_BapassState s = start;
        for (int block = 0; block < 3; ++block) {
          // The last block is silence, which drives a small band to a state of 0.
          const auto x = block < 2 ? words(kBlock, static_cast<unsigned>(c.c1) + block) : std::vector<int32_t>(kBlock, 0);
          const auto before = words(kBlock, 99);
          Rig::fill(in, x);
          Rig::fill(out, before);
          rig.run();
          for (int k = 0; k < kBlock; ++k) {
            const int32_t v = KT_bapass_step(x[k], s, c.c1, c.c2, c.c3);
            const int32_t want = mode[1] == 'e' ? v : KT_sub(v, before[k]);
            ASSERT_EQ(out->mainHalf[k], want) << c.c1 << " " << start.y1 << " " << mode << " " << block << ":" << k;
          }
        }
        EXPECT_EQ(bp->y1, s.y1);
        EXPECT_EQ(bp->y2, s.y2);
        EXPECT_EQ(bp->x1, s.x1);
        EXPECT_EQ(bp->x2, s.x2);
      }
    }
  }
}

TEST(Rearranged, DistMatchesThePlainStepInEveryRegion) {
  // Threshold A, knee half-width B, feedback F: the plug-in's shapes and
  // settings whose knee divisor wraps, vanishes or goes negative, whose
  // numerator reaches 2^53, and whose outer bound lies above A.
  const KT_DistParams cases[] = {
      {134217728, 67108864, 0x4000000, 1},  {0, 33779, 2684354, 1},   {66, 0, 268435, 1},
      {-1000, 500, 0x7FFFFFFF, 1},          {100, -50000, INT32_MIN, 1}, {1 << 20, 0x3FFFFFFF, 0x10000, 1},
      {INT32_MAX, INT32_MAX, -1, 1},        {INT32_MIN, 7, 0x4000000, 1}, {-0x30000000, 0x10000000, 12345, 1},
      {0, -0x60000000, 0x4000000, 1},  // e minus the outer bound wraps to a positive excess
      {-0x1000000, -0x3FF00000, 0, 1},  // from a bias of -2^31 the inputs below give a divisor just past 2^31
  };
  const int32_t nearWrap[] = {0x03C00000, 0x03C40000, 0x03C20000};
  for (const KT_DistParams& p : cases) {
    for (int flag : {0, 1}) {
      for (int32_t start : {0, INT32_MIN, 0x1FFFFFFF}) {
        Rig rig(kBlock);
        KT_Buffer* b = rig.buffer();
        auto* d = rig.make<KT_Effect_Dist>("KT_Effect_Dist -i %o -o %o -l %i", b, b, flag);
        ASSERT_TRUE(d);
        d->threshold.store(p.A);
        d->kneeHalfWidth.store(p.B);
        d->feedback.store(p.F);
        d->bias = start;
        int32_t bias = start;
        for (int block = 0; block < 3; ++block) {
          auto x = words(kBlock, static_cast<unsigned>(p.A) + static_cast<unsigned>(p.B) + block);
          std::copy(std::begin(nearWrap), std::end(nearWrap), x.begin());
          Rig::fill(b, x);
          rig.run();
          for (int k = 0; k < kBlock; ++k) {
            const int32_t want = flag ? KT_dist_step<true>(x[k], bias, p) : KT_dist_step<false>(x[k], bias, p);
            ASSERT_EQ(b->mainHalf[k], want) << p.A << " " << p.B << " " << flag << " " << block << ":" << k;
          }
        }
        EXPECT_EQ(d->bias, bias) << p.A << " " << p.B << " " << flag;
      }
    }
  }
}

TEST(Rearranged, DistKneeQuotientsBeyond32BitsWrapLikeThePlainStep) {
  // A negative knee width of -2^20 over an excess just wider than it gives
  // divisors of 1, 2, 3...: quotients near 2^40, which keep their low word.
  const KT_DistParams p{1000, -(1 << 19), 0, 1};
  Rig rig(8);
  KT_Buffer* b = rig.buffer();
  auto* d = rig.make<KT_Effect_Dist>("KT_Effect_Dist -i %o -o %o", b, b);
  ASSERT_TRUE(d);
  d->threshold.store(p.A);
  d->kneeHalfWidth.store(p.B);
  d->feedback.store(p.F);
  std::vector<int32_t> x(8);
  for (int k = 0; k < 8; ++k) x[k] = 4 * (-1000 - (1 << 20) - 1 - k);  // e = -A - 2^20 - 1 - k
  Rig::fill(b, x);
  rig.run();
  int32_t bias = 0;
  for (int k = 0; k < 8; ++k) ASSERT_EQ(b->mainHalf[k], KT_dist_step<false>(x[k], bias, p)) << k;
}

TEST(Rearranged, DistRunsOfSamplesHonourTheBiasedLowerBound) {
  // With the flag the lower bound follows the bias: runs of samples just
  // above 0 are clipped when the bias is above them and pass when it is not.
  const KT_DistParams p{0x8000000, 0x4000000, 0, 1};
  for (int32_t start : {0x1000000, -0x1000000, 0}) {
    Rig rig(kBlock);
    KT_Buffer* b = rig.buffer();
    auto* d = rig.make<KT_Effect_Dist>("KT_Effect_Dist -i %o -o %o -l 1", b, b);
    ASSERT_TRUE(d);
    d->threshold.store(p.A);
    d->kneeHalfWidth.store(p.B);
    d->feedback.store(p.F);
    d->bias = start;
    std::vector<int32_t> x(kBlock);
    for (int k = 0; k < kBlock; ++k) x[k] = KT_add(KT_shl(start, 1), k * 0x200000);  // e = k * 2^19
    Rig::fill(b, x);
    rig.run();
    int32_t bias = start;
    for (int k = 0; k < kBlock; ++k) ASSERT_EQ(b->mainHalf[k], KT_dist_step<true>(x[k], bias, p)) << start << ":" << k;
  }
}

}  // namespace
