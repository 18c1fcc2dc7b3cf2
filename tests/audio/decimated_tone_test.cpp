// The bands' decimation, tone filter and gain into the sum in one pass,
// against the plain pipe word for word: every SIMD form, block lengths with
// and without a tail, gains that saturate, feedback words of either sign,
// and the blocks it must leave to the plain path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/pipe/KT_Soundpipe_groups.h"
#include "rig.h"
#include "simd_levels.h"

namespace {

constexpr int32_t kMaxBlock = 600;
constexpr int32_t kRate = 8;

struct Member {
  double level, f, q, k;
};

// Gains up to 100 times on inputs up to full scale: many products saturate.
// With `wideQ` some edge ratios lie above 1, which turns the filters'
// feedback words negative.
std::vector<Member> members(int32_t count, unsigned seed, bool wideQ) {
  std::mt19937 r(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Member> m;
  for (int32_t i = 0; i < count; ++i) {
    const double q = wideQ && i % 2 ? 1.05 + 0.5 * u(r) : 0.2 + 0.75 * u(r);
    m.push_back({(r() & 1 ? 1 : -1) * 100 * u(r), 60 + 4000 * u(r), q, (r() & 1 ? 1 : -1) * 100 * u(r) * u(r)});
  }
  return m;
}

// Bands in one pipe, each as in the plug-in: a copy x -> t (which makes t
// the bands' scratch buffer, written wholly first), a gain u -> r at the
// upsampled length (so that every band decimates words of its own), a copy
// r -> t taking every eighth sample, a filter in place on t and a gain
// t -> o ("add"). u and r are sized for the largest block, the others for
// the block.
struct Bands {
  Rig rig{kMaxBlock};
  KT_Buffer* x = rig.buffer();
  KT_Buffer* u = rig.buffer(kRate * kMaxBlock);
  KT_Buffer* r = rig.buffer(kRate * kMaxBlock);
  KT_Buffer* t = rig.buffer();
  KT_Buffer* o = rig.buffer();
  KT_Buffer* other = rig.buffer();  // a sum a member can be wired to
  std::vector<KT_Effect_Koef*> levels, mixes;
  std::vector<KT_Effect_Copy*> starts, copies;
  std::vector<KT_Effect_Bapass*> filters;

  Bands(const std::vector<Member>& m, bool grouped) {
    for (const Member& b : m) {
      starts.push_back(rig.make<KT_Effect_Copy>("KT_Effect_Copy -i %o -o %o", x, t));
      levels.push_back(rig.make<KT_Effect_Koef>("KT_Effect_Koef -oper mul -k %f -i %o -o %o", b.level, u, r));
      copies.push_back(rig.make<KT_Effect_Copy>("KT_Effect_Copy -is 8 -i %o -o %o", r, t));
      filters.push_back(rig.make<KT_Effect_Bapass>("KT_Effect_Bapass -clock 48000 -f %f -q %f -i %o -o %o", b.f, b.q, t, t));
      mixes.push_back(rig.make<KT_Effect_Koef>("KT_Effect_Koef -oper mul -mode add -k %f -i %o -o %o", b.k, t, o));
    }
    KT_exec("%o -e", rig.pipe, nullptr);
    if (!grouped) rig.pipe->chainChanged();  // the plan stays unused
  }

  // The group's private copies of t.
  const std::vector<int32_t>& tCopies() const {
    for (const KT_Group::Scratch& s : rig.pipe->plan()->groups[0].scratch) {
      if (s.buffer == t) return s.copies;
    }
    ADD_FAILURE() << "t is not scratch";
    return rig.pipe->plan()->groups[0].scratch[0].copies;
  }

  // Runs one block; returns whether it ran in the one pass. The plain group
  // path leaves the first band's filter output in its private copy of t,
  // the pass leaves what the first copy put there: x.
  bool run(int32_t n) {
    rig.pipe->setBlockLength(n);
    const bool grouped = rig.pipe->groupRunnable(0);
    rig.run();
    return grouped && std::equal(x->mainHalf, x->mainHalf + n, tCopies().begin());
  }
};

void feed(Bands& a, Bands& b, std::mt19937& r) {
  // Full scale or quiet; the sum starts anywhere, so that it wraps.
  const int shift = r() % 3 == 0 ? 12 : 0;
  for (int32_t k = 0; k < kRate * kMaxBlock; ++k) a.u->mainHalf[k] = b.u->mainHalf[k] = static_cast<int32_t>(r()) >> shift;
  for (int32_t k = 0; k < kMaxBlock; ++k) {
    a.x->mainHalf[k] = b.x->mainHalf[k] = static_cast<int32_t>(r());
    a.o->mainHalf[k] = b.o->mainHalf[k] = static_cast<int32_t>(r());
  }
}

std::vector<int32_t> words(const KT_Buffer* b, int32_t n) { return std::vector<int32_t>(b->mainHalf, b->mainHalf + n); }

// The sum, all that t holds (the copy writes beyond the block) and every
// filter's state, word for word.
void expect_same(const Bands& a, const Bands& b, int32_t n, const std::string& where) {
  ASSERT_EQ(words(a.o, n), words(b.o, n)) << where;
  ASSERT_EQ(words(a.t, a.t->capacity), words(b.t, b.t->capacity)) << where;
  for (std::size_t i = 0; i < a.filters.size(); ++i) {
    const KT_Effect_Bapass& f = *a.filters[i];
    const KT_Effect_Bapass& g = *b.filters[i];
    ASSERT_TRUE(f.x1 == g.x1 && f.x2 == g.x2 && f.y1 == g.y1 && f.y2 == g.y2) << where << " filter " << i;
  }
}

TEST(DecimatedTone, OnePassMatchesThePlainPipeInEveryForm) {
  struct Tuning {
    int32_t bands;
    unsigned seed;
    bool wideQ;
    bool fits;  // whether the pass takes this many bands
  } tunings[] = {
      {3, 1, false, true},  // the plug-in's bands
      {3, 2, true, true},   // feedback words of both signs
      {2, 3, false, true},
      {4, 4, true, true},  // every slot filled
      {5, 5, false, false},
  };
  const int32_t lengths[] = {16, 17, 19, 20, 31, 64, 255, 256, 257, 258, 511, 513, 599, 600};
  for (int32_t level : simdLevels()) {
    const SimdLimit limit(level);
    for (const Tuning& tuning : tunings) {
      const std::vector<Member> m = members(tuning.bands, tuning.seed, tuning.wideQ);
      Bands grouped(m, true), plain(m, false);
      ASSERT_EQ(grouped.rig.pipe->plan()->groups.size(), 1u);
      std::mt19937 r(tuning.seed);
      for (int block = 0; block < 16; ++block) {
        const int32_t n = lengths[(block * 5 + tuning.seed) % std::size(lengths)];
        feed(grouped, plain, r);
        const bool onePass = grouped.run(n);
        plain.run(n);
        const std::string where = std::string(levelName(level)) + " " + std::to_string(tuning.bands) + " bands seed " +
                                  std::to_string(tuning.seed) + " block " + std::to_string(block) + " n " + std::to_string(n);
        expect_same(grouped, plain, n, where);
        // The first block prepares the members and takes the plain path.
        if (block > 0) {
          EXPECT_EQ(onePass, tuning.fits && level >= KT_SIMD_AVX2) << where;
        }
      }
    }
  }
}

// Structures whose words the pass would not give exactly are left to the
// plain path, and blocks in which a member switches or is rewired; the
// pass takes over again once the members agree.
TEST(DecimatedTone, LeavesOtherStructuresToThePlainPath) {
  using Change = void (*)(Bands&);
  struct Step {
    const char* name;
    Change change;  // before the block
    bool onePass;
  } steps[] = {
      {"prepares the members", nullptr, false},
      {"steady", nullptr, true},
      {"a gain sets", [](Bands& b) { KT_exec("%o -mode set", b.mixes[0]); }, false},
      {"every gain adds", [](Bands& b) { KT_exec("%o -mode add", b.mixes[0]); }, true},
      {"a gain adds its k", [](Bands& b) { KT_exec("%o -oper add", b.mixes[1]); }, false},
      {"every gain multiplies", [](Bands& b) { KT_exec("%o -oper mul", b.mixes[1]); }, true},
      {"a copy spreads", [](Bands& b) { KT_exec("%o -os 2", b.copies[0]); }, false},
      {"every copy packs", [](Bands& b) { KT_exec("%o -os 1", b.copies[0]); }, true},
      {"a copy takes every fourth", [](Bands& b) { KT_exec("%o -is 4", b.copies[1]); }, true},
      {"a filter subtracts", [](Bands& b) { KT_exec("%o -mode sub", b.filters[1]); }, false},
      {"every filter sets", [](Bands& b) { KT_exec("%o -mode set", b.filters[1]); }, true},
      {"a filter switches off", [](Bands& b) { KT_exec("KT_Effect %o -on 0", b.filters[0]); }, false},
      {"a filter is off", nullptr, false},
      {"it switches on", [](Bands& b) { KT_exec("KT_Effect %o -on 1", b.filters[0]); }, false},
      {"steady again", nullptr, true},
      {"a gain into another sum", [](Bands& b) { KT_exec("%o -o %o", b.mixes[2], b.other); }, false},
      {"rewired back", [](Bands& b) { KT_exec("%o -o %o", b.mixes[2], b.o); }, true},
  };
  const std::vector<Member> m = members(3, 9, false);
  for (int32_t level : simdLevels()) {
    if (level < KT_SIMD_AVX2) continue;  // the plain path throughout
    const SimdLimit limit(level);
    Bands grouped(m, true), plain(m, false);
    std::mt19937 r(13);
    for (const Step& step : steps) {
      if (step.change) {
        step.change(grouped);
        step.change(plain);
      }
      feed(grouped, plain, r);
      const bool onePass = grouped.run(200);
      plain.run(200);
      const std::string where = std::string(levelName(level)) + " " + step.name;
      expect_same(grouped, plain, 200, where);
      EXPECT_EQ(onePass, step.onePass) << where;
    }
  }
}

}  // namespace
