// The filter and shaper kernels compute their recurrences in rearranged
// forms (a negated or widened state, split regions, a double division).
// Each must give the same words as the plain step functions for any
// coefficient word, state and input, including the wrap-around cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/effects/KT_Effect_Dist.h"
#include "KT/KT/audio/effects/KT_Effect_Onepole.h"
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

// A distortion on the rig with its shape, feedback and bias set directly.
KT_Effect_Dist* makeDist(Rig& rig, KT_Buffer* in, KT_Buffer* out, int flag, const KT_DistParams& p, int32_t bias = 0) {
  auto* d = rig.make<KT_Effect_Dist>("KT_Effect_Dist -i %o -o %o -l %i", in, out, flag);
  if (!d) return nullptr;
  d->threshold.store(p.A);
  d->kneeHalfWidth.store(p.B);
  d->feedback.store(p.F);
  d->bias = bias;
  return d;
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
        auto* d = makeDist(rig, b, b, flag, p, start);
        ASSERT_TRUE(d);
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
  auto* d = makeDist(rig, b, b, 0, p);
  ASSERT_TRUE(d);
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
    auto* d = makeDist(rig, b, b, 1, p, start);
    ASSERT_TRUE(d);
    std::vector<int32_t> x(kBlock);
    for (int k = 0; k < kBlock; ++k) x[k] = KT_add(KT_shl(start, 1), k * 0x200000);  // e = k * 2^19
    Rig::fill(b, x);
    rig.run();
    int32_t bias = start;
    for (int k = 0; k < kBlock; ++k) ASSERT_EQ(b->mainHalf[k], KT_dist_step<true>(x[k], bias, p)) << start << ":" << k;
  }
}

// The waveshaper step as its definition reads: 64-bit arithmetic, reduced
// to 32 bits wherever the definition wraps.
int32_t lo32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

int32_t plainDist(int32_t x, int32_t& bias, const KT_DistParams& p, bool flag) {
  const int32_t e = lo32(int64_t{x >> 1} - bias) >> 1;
  const int32_t outer = lo32(-int64_t{p.A} - p.B);
  const int32_t lower = flag ? std::max(outer, std::min(bias, p.A)) : lo32(-int64_t{p.A});
  const int32_t c = std::max(lower, std::min(e, p.A));
  const int32_t excess = lo32(int64_t{e} - c);
  const int32_t t = lo32(int64_t{p.B} * 4), u = t >> p.sh;
  const int32_t width = excess > 0 ? u : flag ? lo32(int64_t{t} - u) >> 3 : lo32(int64_t{t} - u);
  const int32_t magnitude = excess < 0 ? lo32(-int64_t{excess}) : excess;
  const int32_t den = lo32(int64_t{width} + magnitude);
  int32_t y = c;
  if (den != 0) y = lo32(int64_t{c} + lo32(int64_t{width} * excess / den));
  bias = lo32(int64_t{bias} + ((int64_t{lo32(int64_t{e} - y)} * p.F) >> 32));
  return lo32(int64_t{y} * 4);
}

// Input shapes: full-range words; a loud tone (long runs in one region, a
// bias that drifts steadily); noise across the whole clipping range; and
// samples dithered around the thresholds, where the knee is steepest.
std::vector<int32_t> distSignal(int shape, int n, int32_t a, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<int32_t> v(n);
  for (int k = 0; k < n; ++k) {
    switch (shape) {
      case 0: v = words(n, seed); return v;
      case 1: v[k] = static_cast<int32_t>(0x30000000 * std::sin(k * 0.0036 + seed) + 0x8000000 * std::sin(k * 0.11)); break;
      case 2: v[k] = static_cast<int32_t>(g() % 0x40000001u) - 0x20000000; break;
      default: {
        const int32_t edge = (k & 1) ? a : lo32(-int64_t{a});
        v[k] = lo32(4 * (int64_t{edge} + static_cast<int32_t>(g() % 4097u) - 2048));
      }
    }
  }
  return v;
}

TEST(Rearranged, DistMatchesTheDefinitionForEveryKneeFeedbackAndState) {
  // Thresholds and knee half-widths: the plug-in's shapes, knee widths at
  // both ends of the four-sample kernel's range and beyond it (products
  // D * |excess| of 2^53 and more), and thresholds whose bounds cross or
  // whose excess reaches 2^31.
  struct Shape {
    int32_t A, B;
  } shapes[] = {
      {26843, 13422}, {66752, 337},       {0, 33713},           {-1000, 500},        {INT32_MIN, 7},
      {1, 4},         {5, 1},             {0, (1 << 20) - 1},   {3, (1 << 21) - 1},  {3, 1 << 21},
      {0x3FFFFFFF, 1000}, {-0x40000000, 12345}, {0x40000000, 99}, {INT32_MAX, 2}, {-0x30000000, 0x100000},
      {1 << 23, 1 << 22}, {0, 0x10000000},  {100, 0x1FFFFFFF},
  };
  const int32_t feedbacks[] = {0, 2684354, 268435, INT32_MAX, INT32_MIN, -1, 1, -2684354};
  const int32_t starts[] = {0, INT32_MIN, INT32_MAX, 0x1FFFFFFF, -0x1000000};
  const int lengths[] = {512, 8, 11, 3};
  int run = 0;
  for (const Shape& sh : shapes) {
    for (int32_t f : feedbacks) {
      for (int flag : {0, 1}) {
        ++run;
        const KT_DistParams p{sh.A, sh.B, f, 1};
        const int n = lengths[run % 4];
        const bool inPlace = run % 3 != 0;
        const int32_t start = starts[run % 5];
        Rig rig(n);
        KT_Buffer* in = rig.buffer();
        KT_Buffer* out = inPlace ? in : rig.buffer();
        auto* d = makeDist(rig, in, out, flag, p, start);
        ASSERT_TRUE(d);
        int32_t bias = start;
        for (int block = 0; block < 8; ++block) {
          const auto x = distSignal(block % 4, n, p.A, static_cast<unsigned>(run * 8 + block));
          Rig::fill(in, x);
          rig.run();
          for (int k = 0; k < n; ++k) {
            const int32_t want = plainDist(x[k], bias, p, flag != 0);
            ASSERT_EQ(out->mainHalf[k], want) << p.A << " " << p.B << " " << p.F << " " << flag << " " << start << " "
                                              << block << ":" << k;
          }
          ASSERT_EQ(d->bias, bias) << p.A << " " << p.B << " " << p.F << " " << flag << " " << block;
        }
      }
    }
  }
}

TEST(Rearranged, DistPlainStepOfTheHeaderMatchesTheDefinition) {
  // The kernels fall back to KT_dist_step, so it is held to the definition too.
  const KT_DistParams cases[] = {{26843, 13422, 2684354, 1}, {0, 0, -1, 1}, {-1000, -500, INT32_MIN, 1},
                                 {INT32_MIN, INT32_MAX, INT32_MAX, 1}, {100, -(1 << 19), 12345, 1}};
  for (const KT_DistParams& p : cases) {
    for (int flag : {0, 1}) {
      int32_t b1 = static_cast<int32_t>(0x9E3779B9u), b2 = b1;
      for (int32_t x : words(2000, static_cast<unsigned>(p.A) ^ static_cast<unsigned>(flag))) {
        const int32_t want = plainDist(x, b1, p, flag != 0);
        const int32_t got = flag ? KT_dist_step<true>(x, b2, p) : KT_dist_step<false>(x, b2, p);
        ASSERT_EQ(got, want) << p.A << " " << p.B << " " << flag << " " << x;
        ASSERT_EQ(b2, b1);
      }
    }
  }
}

TEST(Rearranged, DistWideKneeQuotientsJustBelowAnIntegerStayExact) {
  // Knee widths near 2^27 and excesses near 2^30: products of about 2^57,
  // which a double holds only approximately, for excesses where the true
  // quotient lies within 2^-30 below an integer and the rounded one reaches
  // it. Without feedback the samples are independent, so any kernel may take
  // them four at a time.
  struct Case {
    int32_t B, excess;
  } cases[] = {{67108864, 1073741815}, {67108865, 927227351}, {67108866, 1031527939}, {67108869, 783723683}};
  for (const Case& c : cases) {
    const KT_DistParams p{0, c.B, 0, 1};
    // e = ((x >> 1) - bias) >> 1 = excess above a threshold of 0.
    const int32_t x = 2 * ((1 << 30) - 1);
    const int32_t start = lo32(int64_t{(1 << 30) - 1} - 2 * int64_t{c.excess});
    Rig rig(8);
    KT_Buffer* b = rig.buffer();
    auto* d = makeDist(rig, b, b, 0, p, start);
    ASSERT_TRUE(d);
    const std::vector<int32_t> in = {x, 0, x, x, 123456, x, -x, x};
    Rig::fill(b, in);
    rig.run();
    int32_t bias = start;
    for (int k = 0; k < 8; ++k) ASSERT_EQ(b->mainHalf[k], plainDist(in[k], bias, p, false)) << c.B << ":" << k;
  }
}

}  // namespace
