// The bank of filters with gains (the speaker simulation) in its one pass,
// against the plain pipe word for word: every SIMD form, block lengths with
// and without a tail, gains that saturate, and the blocks it must leave to
// the plain path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/kernels/KT_Simd.h"
#include "KT/KT/audio/pipe/KT_Soundpipe_groups.h"
#include "rig.h"
#include "simd_levels.h"

namespace {

constexpr int32_t kMaxBlock = 600;

// The plug-in's speaker gains, in dB.
constexpr int kSpeakerDb[17] = {-26, -4, 1, 7, -6, -3, -1, -3, -3, -6, -5, -4, -3, -17, -15, -19, -31};

enum class Gains { Speaker, Large, Edges };

struct Tuning {
  int32_t count;
  Gains gains;
  unsigned seed;
  bool fits = true;  // whether the pass takes a bank of this size
};

// What every filter and gain is set to; both banks of a comparison get the same.
struct Member {
  int32_t clock;
  double f, q, k;
};

std::vector<Member> members(const Tuning& t) {
  std::mt19937 r(t.seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Member> m;
  for (int32_t i = 0; i < t.count; ++i) {
    double k = 0;
    switch (t.gains) {
      case Gains::Speaker: k = std::pow(10.0, kSpeakerDb[i % 17] / 20.0); break;
      // Both signs, up to 100 times: most products of full-scale words saturate.
      case Gains::Large: k = (r() & 1 ? 1 : -1) * 100 * std::pow(u(r), 2); break;
      // Around the gain word 2^24, from which a product can saturate.
      case Gains::Edges: {
        constexpr double edges[] = {0.9921875, -0.9921875, 0.99, -0.99, 1.0, -1.0, 126.0, -126.0};
        k = edges[i % 8];
        break;
      }
    }
    m.push_back({t.seed % 2 ? 48000 : 44100, 30 + 9000 * u(r), 0.3 + 0.65 * u(r), k});
  }
  return m;
}

// One bank in its own pipe: filters x -> t, gains t -> s ("set", then "add").
struct Bank {
  Rig rig{kMaxBlock};
  KT_Buffer* x = rig.buffer();
  KT_Buffer* y = rig.buffer();  // another input a member can be wired to
  KT_Buffer* t = rig.buffer();
  KT_Buffer* s = rig.buffer();
  std::vector<KT_Effect_Bapass*> filters;
  std::vector<KT_Effect_Koef*> gains;

  Bank(const std::vector<Member>& m, bool grouped) {
    for (std::size_t i = 0; i < m.size(); ++i) {
      filters.push_back(rig.make<KT_Effect_Bapass>("KT_Effect_Bapass -clock %i -f %f -q %f -i %o -o %o", m[i].clock,
                                                   m[i].f, m[i].q, x, t));
      gains.push_back(rig.make<KT_Effect_Koef>("KT_Effect_Koef -oper mul -k %f -mode %s -i %o -o %o", m[i].k,
                                               i == 0 ? "set" : "add", t, s));
    }
    KT_exec("%o -e", rig.pipe, nullptr);
    if (!grouped) rig.pipe->chainChanged();  // the plan stays unused
  }

  const std::vector<int32_t>& copies() const { return rig.pipe->plan()->groups[0].scratch[0].copies; }

  // Runs one block; returns whether it ran in the one pass. The plain group
  // path writes the private copies of t that the pass leaves alone, and the
  // blocks of the plain pipe (when the group cannot run) touch neither.
  bool run(int32_t n) {
    rig.pipe->setBlockLength(n);
    const bool grouped = rig.pipe->groupRunnable(0);
    const std::vector<int32_t> before = copies();
    rig.run();
    return grouped && copies() == before;
  }
};

void feed(Bank& a, Bank& b, int32_t n, std::mt19937& r) {
  // Full scale (whose filter outputs wrap) or quiet.
  const int shift = r() % 3 == 0 ? 12 : 0;
  for (int32_t k = 0; k < n; ++k) {
    a.x->mainHalf[k] = b.x->mainHalf[k] = static_cast<int32_t>(r()) >> shift;
    a.y->mainHalf[k] = b.y->mainHalf[k] = static_cast<int32_t>(r()) >> 2;
  }
}

// Sums, the last filter's output and every filter's state, word for word.
void expect_same(const Bank& a, const Bank& b, int32_t n, const std::string& where) {
  ASSERT_EQ(std::vector<int32_t>(a.s->mainHalf, a.s->mainHalf + n), std::vector<int32_t>(b.s->mainHalf, b.s->mainHalf + n))
      << where;
  ASSERT_EQ(std::vector<int32_t>(a.t->mainHalf, a.t->mainHalf + n), std::vector<int32_t>(b.t->mainHalf, b.t->mainHalf + n))
      << where;
  for (std::size_t i = 0; i < a.filters.size(); ++i) {
    const KT_Effect_Bapass& f = *a.filters[i];
    const KT_Effect_Bapass& g = *b.filters[i];
    ASSERT_TRUE(f.x1 == g.x1 && f.x2 == g.x2 && f.y1 == g.y1 && f.y2 == g.y2) << where << " filter " << i;
  }
}

TEST(Bank, OnePassMatchesThePlainPipeInEveryForm) {
  const Tuning tunings[] = {
      {17, Gains::Speaker, 1},  // the plug-in's bank: two gains that can saturate
      {17, Gains::Large, 2},    // every vector's gains saturate
      {17, Gains::Edges, 3},
      {2, Gains::Large, 4},     // one vector, mostly empty
      {8, Gains::Speaker, 5},   // whole vectors
      {20, Gains::Edges, 6},    // the largest bank the pass takes
      {21, Gains::Large, 8, false},
  };
  const int32_t lengths[] = {16, 17, 19, 20, 31, 64, 255, 256, 257, 258, 511, 512, 513, 599, 600};
  for (int32_t level : simdLevels()) {
    const SimdLimit limit(level);
    for (const Tuning& tuning : tunings) {
      const std::vector<Member> m = members(tuning);
      Bank grouped(m, true), plain(m, false);
      ASSERT_NE(grouped.rig.pipe->plan(), nullptr);
      ASSERT_EQ(grouped.rig.pipe->plan()->groups.size(), 1u);
      std::mt19937 r(tuning.seed);
      for (int block = 0; block < 18; ++block) {
        const int32_t n = lengths[(block * 7 + tuning.seed) % std::size(lengths)];
        feed(grouped, plain, n, r);
        const bool onePass = grouped.run(n);
        plain.run(n);
        const std::string where = std::string(levelName(level)) + " bank of " + std::to_string(tuning.count) +
                                  " seed " + std::to_string(tuning.seed) + " block " + std::to_string(block) +
                                  " n " + std::to_string(n);
        expect_same(grouped, plain, n, where);
        // The first block prepares the members and takes the plain path.
        if (block > 0) {
          EXPECT_EQ(onePass, tuning.fits && level >= KT_SIMD_AVX2) << where;
        }
      }
    }
  }
}

// Banks whose words the pass would not give exactly are left to the plain
// group path, and a block in which a member switches or is rewired to the
// plain pipe; the pass takes over again once the members agree.
TEST(Bank, LeavesOtherStructuresToThePlainPath) {
  using Change = void (*)(Bank&);
  struct Case {
    const char* name;
    Change change;
    bool onePass;
  } cases[] = {
      {"every gain adds", [](Bank& b) { KT_exec("%o -mode add", b.gains[0]); }, true},
      {"a gain subtracts", [](Bank& b) { KT_exec("%o -mode sub", b.gains[5]); }, false},
      {"a gain adds its k", [](Bank& b) { KT_exec("%o -oper add", b.gains[3]); }, false},
      // q above 1 turns the feedback words negative.
      {"a filter with q above 1", [](Bank& b) { KT_exec("%o -q %f", b.filters[9], 1.25); }, false},
  };
  const std::vector<Member> m = members({17, Gains::Speaker, 7});
  for (int32_t level : simdLevels()) {
    if (level < KT_SIMD_AVX2) continue;  // the plain path throughout
    const SimdLimit limit(level);
    for (const Case& c : cases) {
      Bank grouped(m, true), plain(m, false);
      c.change(grouped);
      c.change(plain);
      std::mt19937 r(11);
      for (int block = 0; block < 3; ++block) {
        feed(grouped, plain, 256, r);
        const bool onePass = grouped.run(256);
        plain.run(256);
        const std::string where = std::string(levelName(level)) + " " + c.name + " block " + std::to_string(block);
        expect_same(grouped, plain, 256, where);
        if (block > 0) {
          EXPECT_EQ(onePass, c.onePass) << where;
        }
      }
    }
  }

  // A member switched off and on, and one wired to another input and back,
  // whose history then differs from the others' for a block.
  struct Step {
    Change change;  // before the block
    bool onePass;
  } steps[] = {
      {nullptr, false},  // prepares the members
      {nullptr, true},
      {[](Bank& b) { KT_exec("KT_Effect %o -on 0", b.filters[4]); }, false},
      {nullptr, false},  // a member off: the plain pipe
      {[](Bank& b) { KT_exec("KT_Effect %o -on 1", b.filters[4]); }, false},
      {nullptr, true},
      {[](Bank& b) { KT_exec("%o -i %o", b.filters[9], b.y); }, false},
      {nullptr, false},  // other wiring: the plain pipe
      {[](Bank& b) { KT_exec("%o -i %o", b.filters[9], b.x); }, false},
      {nullptr, true},
  };
  const SimdLimit limit(KT_SIMD_BEST);
  Bank grouped(m, true), plain(m, false);
  std::mt19937 r(13);
  for (std::size_t block = 0; block < std::size(steps); ++block) {
    if (steps[block].change) {
      steps[block].change(grouped);
      steps[block].change(plain);
    }
    feed(grouped, plain, 200, r);
    const bool onePass = grouped.run(200);
    plain.run(200);
    const std::string where = "step " + std::to_string(block);
    expect_same(grouped, plain, 200, where);
    if (block > 0) {
      EXPECT_EQ(onePass, steps[block].onePass) << where;
    }
  }
}

}  // namespace
