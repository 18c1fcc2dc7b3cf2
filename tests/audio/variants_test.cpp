// Every form of the recurrent kernels, in every lane count and over every
// short length and some longer ones, against the kernel's one plain step;
// outputs sit between guard words that no form may touch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "KT/KT/audio/effects/KT_Effect_Onepole.h"
#include "KT/KT/audio/kernels/KT_Dist_kernels.h"
#include "KT/KT/audio/kernels/KT_Kernels.h"
#include "simd_levels.h"

namespace {

constexpr int32_t kGuard = 16;
constexpr int32_t kSentinel = 0x5A5A5A5A;

std::vector<int32_t> lengths() {
  std::vector<int32_t> v;
  for (int32_t n = 0; n <= 25; ++n) v.push_back(n);
  for (int32_t n : {31, 32, 33, 64, 100, 301}) v.push_back(n);
  return v;
}

constexpr int32_t kLaneCounts[] = {1, 2, 3, 4, 5, 8, 9, 17};

// Words over the whole range, with the extremes and runs near a level.
std::vector<int32_t> signal(int32_t n, uint32_t seed, int32_t level) {
  std::mt19937 g(seed);
  std::vector<int32_t> v(static_cast<std::size_t>(n));
  for (auto& x : v) {
    const uint32_t r = g();
    switch (r % 8) {
      case 0: x = INT32_MIN; break;
      case 1: x = INT32_MAX; break;
      case 2: x = static_cast<int32_t>(static_cast<uint32_t>(level) * 4u + (g() % 4097u) - 2048u); break;
      default: x = static_cast<int32_t>(g()) >> (r % 24);
    }
  }
  return v;
}

// One lane's arrays: input, and output between guards; in place when asked.
struct Arrays {
  std::vector<int32_t> input;
  std::vector<int32_t> storage;  // guard, n words, guard
  std::vector<int32_t> before;   // the output words before the run
  bool inPlace;

  Arrays(int32_t n, uint32_t seed, int32_t level, bool place) : inPlace(place) {
    input = signal(n, seed, level);
    storage.assign(static_cast<std::size_t>(n + 2 * kGuard), kSentinel);
    before = inPlace ? input : signal(n, seed ^ 0xABCDu, level);
    std::copy(before.begin(), before.end(), storage.begin() + kGuard);
  }
  int32_t* out() { return storage.data() + kGuard; }
  const int32_t* in() { return inPlace ? out() : input.data(); }
  bool guardsIntact(int32_t n) const {
    for (int32_t k = 0; k < kGuard; ++k) {
      if (storage[static_cast<std::size_t>(k)] != kSentinel ||
          storage[static_cast<std::size_t>(kGuard + n + k)] != kSentinel) {
        return false;
      }
    }
    return true;
  }
};

// Every lane in one mode for one length in three (the forms have paths for
// that), each lane its own otherwise.
int32_t laneMode(int32_t lane, int32_t n) { return n % 3 == 0 ? (n / 3) % KT_MODES : (lane + n) % KT_MODES; }

std::string where(const char* name, int32_t lanes, int32_t n, int32_t lane, int32_t k) {
  return std::string(name) + " lanes " + std::to_string(lanes) + " n " + std::to_string(n) + " lane " +
         std::to_string(lane) + " sample " + std::to_string(k);
}

struct Coefficients {
  int32_t c1, c2, c3;
};

// Every band-pass form against the plain step, lane i taking row i + n of
// the table.
template <std::size_t Rows>
void check_bandpass_forms(const Coefficients (&table)[Rows]) {
  const KT_BapassState starts[] = {{0, 0, 0, 0}, {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN}, {1, -1, INT32_MAX, 1}};
  for (int32_t v = 0; v < KT_bapass_variant_count; ++v) {
    const KT_BapassVariant& form = KT_bapass_variants[v];
    if (!form.runnable()) continue;
    for (int32_t count : kLaneCounts) {
      for (int32_t n : lengths()) {
        // Lanes share one input on even lengths, as a bank on one buffer does.
        const bool shared = n % 2 == 0;
        std::vector<Arrays> arrays;
        for (int32_t i = 0; i < count; ++i) arrays.emplace_back(n, shared ? 7u : 7u + i, 0, false);
        std::vector<KT_BapassLane> lanes;
        for (int32_t i = 0; i < count; ++i) {
          const Coefficients& c = table[static_cast<std::size_t>(i + n) % Rows];
          lanes.push_back({arrays[static_cast<std::size_t>(shared ? 0 : i)].in(), arrays[static_cast<std::size_t>(i)].out(),
                           laneMode(i, n), c.c1, c.c2, c.c3, starts[(i + v) % 3]});
        }
        std::vector<KT_BapassLane> want = lanes;
        form.run(lanes.data(), count, n);
        for (int32_t i = 0; i < count; ++i) {
          KT_BapassLane& w = want[static_cast<std::size_t>(i)];
          Arrays& a = arrays[static_cast<std::size_t>(i)];
          ASSERT_TRUE(a.guardsIntact(n)) << where(form.name, count, n, i, -1);
          for (int32_t k = 0; k < n; ++k) {
            int32_t expect = a.before[static_cast<std::size_t>(k)];
            KT_put_mode(w.mode, &expect, KT_bapass_step(w.in[k], w.state, w.c1, w.c2, w.c3));
            ASSERT_EQ(a.out()[k], expect) << where(form.name, count, n, i, k);
          }
          const KT_BapassState& s = lanes[static_cast<std::size_t>(i)].state;
          ASSERT_TRUE(s.x1 == w.state.x1 && s.x2 == w.state.x2 && s.y1 == w.state.y1 && s.y2 == w.state.y2)
              << where(form.name, count, n, i, n);
        }
      }
    }
  }
}

TEST(Variants, BandPassFormsMatchThePlainStep) {
  const Coefficients table[] = {{251649515, 414685853, 207342926}, {124793024, 155043473, 77521736},
                                {INT32_MIN, INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX, INT32_MAX},
                                {0, 0, 0},                         {-1, 1, -1},
                                {0x40000000, -0x40000000, 0x12345678}};
  check_bandpass_forms(table);
}

// Feedback words of 0 or more in every lane, which the forms may hold less
// 2^31: the ends of that range and words of the plug-in's filters.
TEST(Variants, BandPassFormsMatchThePlainStepWithFeedbackOfOneSign) {
  const Coefficients table[] = {{251649515, 414685853, 207342926}, {0, 0, INT32_MIN},
                                {INT32_MAX, INT32_MAX, INT32_MAX}, {124793024, 155043473, -77521736},
                                {0, INT32_MAX, 1},                 {INT32_MAX, 0, -1}};
  check_bandpass_forms(table);
}

TEST(Variants, LowPassFormsMatchThePlainStep) {
  const uint32_t coefficients[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x2D1C6C4Fu, 0xC0000001u};
  const int32_t starts[] = {0, INT32_MIN, INT32_MAX, -1};
  for (int32_t v = 0; v < KT_lopass_variant_count; ++v) {
    const KT_LopassVariant& form = KT_lopass_variants[v];
    if (!form.runnable()) continue;
    for (int32_t count : kLaneCounts) {
      for (int32_t n : lengths()) {
        std::vector<Arrays> arrays;
        for (int32_t i = 0; i < count; ++i) arrays.emplace_back(n, 11u + i, 0, i % 2 == 1);
        std::vector<KT_LopassLane> lanes;
        for (int32_t i = 0; i < count; ++i) {
          Arrays& a = arrays[static_cast<std::size_t>(i)];
          lanes.push_back({a.in(), a.out(), laneMode(i, n), coefficients[(i + n) % 7], starts[(i + v) % 4]});
        }
        std::vector<KT_LopassLane> want = lanes;
        std::vector<std::vector<int32_t>> inputs;
        for (Arrays& a : arrays) inputs.emplace_back(a.in(), a.in() + n);  // in place, the run overwrites them
        form.run(lanes.data(), count, n);
        for (int32_t i = 0; i < count; ++i) {
          KT_LopassLane& w = want[static_cast<std::size_t>(i)];
          Arrays& a = arrays[static_cast<std::size_t>(i)];
          ASSERT_TRUE(a.guardsIntact(n)) << where(form.name, count, n, i, -1);
          for (int32_t k = 0; k < n; ++k) {
            w.state = KT_onepole_step(inputs[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)], w.state, w.c);
            int32_t expect = a.before[static_cast<std::size_t>(k)];
            KT_put_mode(w.mode, &expect, w.state);
            ASSERT_EQ(a.out()[k], expect) << where(form.name, count, n, i, k);
          }
          ASSERT_EQ(lanes[static_cast<std::size_t>(i)].state, w.state) << where(form.name, count, n, i, n);
        }
      }
    }
  }
}

TEST(Variants, ShaperFormsMatchThePlainStep) {
  // Threshold A, knee half-width B, feedback F: the plug-in's shapes, a hard
  // clip, knee widths whose products reach 2^53 and far beyond (2^60),
  // negative widths, wrapping bounds and divisors.
  const KT_DistParams table[] = {
      {66973, 338, 21474836, 1},      {0, 33825, 2147483, 1},        {0, 0x10000000, 2684354, 1},
      {100, 0x1FFFFFFF, 12345, 1},    {26843, 13422, 2684354, 1},    {67650, 0, 0x4000000, 1},
      {0, (1 << 20) - 1, 268435, 1},  {3, 1 << 21, 12345, 1},        {-1000, 500, 0x7FFFFFFF, 1},
      {100, -50000, INT32_MIN, 1},    {INT32_MAX, INT32_MAX, -1, 1}, {INT32_MIN, 7, 0x4000000, 1},
      {0, -0x60000000, 0x4000000, 1}, {0x3FFFFFFF, 1000, 0, 1},      {0, (1 << 25) - 3, 2684354, 1},
      {12345, 1 << 25, 21474836, 1},
  };
  constexpr std::size_t kShapes = sizeof(table) / sizeof(table[0]);
  const int32_t starts[] = {0, INT32_MIN, 0x1FFFFFFF, -12345};
  for (int32_t v = 0; v < KT_dist_variant_count; ++v) {
    const KT_DistVariant& form = KT_dist_variants[v];
    if (!form.runnable()) continue;
    for (int32_t count : kLaneCounts) {
      for (int32_t n : lengths()) {
        // The lanes of one run share a kind of shape, so that the four-lane
        // form meets both its own range and the cases it hands on.
        const int32_t family = (n + count) % 3;
        std::vector<Arrays> arrays;
        std::vector<KT_DistLane> lanes;
        for (int32_t i = 0; i < count; ++i) {
          const KT_DistParams& p = table[static_cast<std::size_t>(family * 4 + i) % kShapes];
          arrays.emplace_back(n, 23u + i + n, p.A, i % 2 == 0);
        }
        for (int32_t i = 0; i < count; ++i) {
          const KT_DistParams& p = table[static_cast<std::size_t>(family * 4 + i) % kShapes];
          Arrays& a = arrays[static_cast<std::size_t>(i)];
          lanes.push_back({a.in(), a.out(), p, (i + n) % 2 == 1, starts[(i + v) % 4]});
        }
        std::vector<KT_DistLane> want = lanes;
        std::vector<std::vector<int32_t>> inputs;
        for (Arrays& a : arrays) inputs.emplace_back(a.in(), a.in() + n);
        form.run(lanes.data(), count, n);
        for (int32_t i = 0; i < count; ++i) {
          KT_DistLane& w = want[static_cast<std::size_t>(i)];
          Arrays& a = arrays[static_cast<std::size_t>(i)];
          ASSERT_TRUE(a.guardsIntact(n)) << where(form.name, count, n, i, -1);
          for (int32_t k = 0; k < n; ++k) {
            const int32_t x = inputs[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
            const int32_t expect = w.flag ? KT_dist_step<true>(x, w.bias, w.p) : KT_dist_step<false>(x, w.bias, w.p);
            ASSERT_EQ(a.out()[k], expect) << where(form.name, count, n, i, k);
          }
          ASSERT_EQ(lanes[static_cast<std::size_t>(i)].bias, w.bias) << where(form.name, count, n, i, n);
        }
      }
    }
  }
}

TEST(Variants, ShaperFormsKeepWideKneeQuotientsJustBelowAnInteger) {
  // Knee widths near 2^27 and excesses near 2^30: products of about 2^57,
  // for excesses where the true quotient lies within 2^-30 below an integer
  // and a double quotient rounds up to it; and widths whose square less one
  // a double rounds. Without feedback every sample of a lane meets the same
  // excess; the lanes run four and two to a call.
  struct Case {
    int32_t B, excess;
  } cases[] = {// D = 2^27, den = 2^28 and D = 2^28, den = 2^29: D^2 - 1 rounds to D^2 in a
               // double, whose quotient by den is one over.
               {67108864, 134217728},
               {67108864, 1073741815}, {67108865, 927227351}, {67108866, 1031527939}, {67108869, 783723683},
               {134217728, 268435456}};
  const int32_t x = 2 * ((1 << 30) - 1);
  for (int32_t v = 0; v < KT_dist_variant_count; ++v) {
    const KT_DistVariant& form = KT_dist_variants[v];
    if (!form.runnable()) continue;
    constexpr int kCases = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
    std::vector<std::vector<int32_t>> out(kCases, std::vector<int32_t>(12));
    const std::vector<int32_t> in(12, x);
    std::vector<KT_DistLane> lanes;
    for (int i = 0; i < kCases; ++i) {
      const int32_t start = static_cast<int32_t>(static_cast<int64_t>((1 << 30) - 1) - 2 * int64_t{cases[i].excess});
      lanes.push_back({in.data(), out[static_cast<std::size_t>(i)].data(), {0, cases[i].B, 0, 1}, false, start});
    }
    std::vector<KT_DistLane> want = lanes;
    form.run(lanes.data(), kCases, 12);
    for (int i = 0; i < kCases; ++i) {
      for (int k = 0; k < 12; ++k) {
        const int32_t expect = KT_dist_step<false>(x, want[static_cast<std::size_t>(i)].bias, want[static_cast<std::size_t>(i)].p);
        ASSERT_EQ(out[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)], expect) << form.name << " " << cases[i].B;
      }
    }
  }
}

TEST(Variants, ShaperFormsLeaveTheCallersControlWordAsTheyFoundIt) {
  // Hosts run their audio threads with flush-to-zero and denormals-are-zero,
  // or with exceptions unmasked while debugging; forms that set their own
  // rounding give the control word back, and the words are the same.
  const unsigned words[] = {0x9FC0u /* FTZ, DAZ */, 0x1F80u & ~0x0280u /* invalid, zero-divide unmasked */};
  const KT_DistParams shapes[] = {{66973, 338, 21474836, 1}, {0, 33825, 2147483, 1}, {0, 33825, 21474836, 1},
                                  {26843, 13422, -2684354, 1}};
  const int32_t n = 301;
  const unsigned saved = _mm_getcsr();
  for (int32_t v = 0; v < KT_dist_variant_count; ++v) {
    const KT_DistVariant& form = KT_dist_variants[v];
    if (!form.runnable()) continue;
    for (const unsigned word : words) {
      std::vector<Arrays> arrays;
      std::vector<KT_DistLane> lanes;
      for (int32_t i = 0; i < 4; ++i) arrays.emplace_back(n, 7u + i, shapes[i].A, false);
      for (int32_t i = 0; i < 4; ++i) lanes.push_back({arrays[i].in(), arrays[i].out(), shapes[i], i != 1, 1000 * i});
      std::vector<KT_DistLane> want = lanes;
      _mm_setcsr(word);
      form.run(lanes.data(), 4, n);
      const unsigned after = _mm_getcsr() & ~0x3Fu;  // the sticky flags aside
      _mm_setcsr(saved);
      EXPECT_EQ(after, word & ~0x3Fu) << form.name;
      for (int32_t i = 0; i < 4; ++i) {
        KT_DistLane& w = want[static_cast<std::size_t>(i)];
        for (int32_t k = 0; k < n; ++k) {
          const int32_t expect = w.flag ? KT_dist_step<true>(arrays[i].in()[k], w.bias, w.p)
                                        : KT_dist_step<false>(arrays[i].in()[k], w.bias, w.p);
          ASSERT_EQ(arrays[i].out()[k], expect) << where(form.name, 4, n, i, k) << " control word " << word;
        }
      }
    }
  }
}

TEST(Variants, ShaperChainRunsTheRecurrenceInTheLevelsForm) {
  // The bound's chain is the shapers' own recurrence: its biases end where
  // the plain step's do, in the form the level gives the lanes.
  std::vector<int32_t> in(64);
  for (std::size_t k = 0; k < in.size(); ++k) in[k] = static_cast<int32_t>(0x20000000 * std::sin(0.1 * static_cast<double>(k)));
  const KT_DistLane shapes[] = {{in.data(), nullptr, {66752, 337, 21474835, 1}, true, 0},
                                {in.data(), nullptr, {0, 33713, 2147483, 1}, false, 0},
                                {in.data(), nullptr, {0, 33713, 21474835, 1}, true, 0}};
  const int64_t steps = 1000;
  for (const int32_t level : simdLevels()) {
    const SimdLimit limit(level);
    KT_DistLane lanes[3] = {shapes[0], shapes[1], shapes[2]};
    const KT_Isa isa = KT_dist_chain(lanes, 3, static_cast<int32_t>(in.size()), steps);
    EXPECT_TRUE(KT_simd_allows(isa)) << levelName(level);
    if (level >= KT_SIMD_AVX2) {
      EXPECT_EQ(KT_isa_level(isa), level) << levelName(level);
    }
    for (int i = 0; i < 3; ++i) {
      KT_DistLane w = shapes[i];
      for (int64_t k = 0; k < steps; ++k) {
        const int32_t x = in[static_cast<std::size_t>(k) % in.size()];
        if (w.flag) {
          KT_dist_step<true>(x, w.bias, w.p);
        } else {
          KT_dist_step<false>(x, w.bias, w.p);
        }
      }
      EXPECT_EQ(lanes[i].bias, w.bias) << levelName(level) << " lane " << i;
    }
  }
}

// The effects run the best form the level allows, also when a test lowers it.
template <class V>
void expect_best_form(const V* variants, int32_t count, const V& chosen, int32_t level) {
  ASSERT_EQ(variants[0].isa, KT_ISA_PLAIN) << variants[0].name;
  int32_t best = 0;
  for (int32_t v = 1; v < count; ++v) {
    if (KT_isa_level(variants[v].isa) <= level) best = v;
  }
  EXPECT_EQ(&chosen, &variants[best]) << "level " << level << ": " << chosen.name;
}

TEST(Variants, EveryTableStartsWithThePlainStepAndFollowsTheLevel) {
  EXPECT_STREQ(KT_bapass_variants[0].name, "step");
  EXPECT_STREQ(KT_lopass_variants[0].name, "step");
  EXPECT_STREQ(KT_dist_variants[0].name, "step");
  for (const int32_t level : simdLevels()) {
    const SimdLimit limit(level);
    expect_best_form(KT_bapass_variants, KT_bapass_variant_count, KT_bapass_form(), level);
    expect_best_form(KT_lopass_variants, KT_lopass_variant_count, KT_lopass_form(), level);
    expect_best_form(KT_dist_variants, KT_dist_variant_count, KT_dist_form(), level);
  }
}

}  // namespace
