// Mix, Output and the bands' solos: what they do to the output word for
// word, that the first release's presets and sessions leave them at their
// defaults, and how softly they move.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/app/KT_App_preset_format.h"
#include "plugin/app/KT_Plugin.h"

#if KT_APP_TESTS_HAVE_RESOURCES
#include "resources/ventrix_resources.h"
#endif

namespace {

constexpr int kRate = 48000;

int32_t id(const char* name) {
  const int32_t i = KT_Plugin::indexOf(name);
  EXPECT_GE(i, 0) << name;
  return i;
}

// Plucks and noise, with words the conversion into the graph cannot keep:
// beyond full scale, tiny, negative zero.
std::vector<float> input(int frames) {
  std::vector<float> x(static_cast<std::size_t>(frames));
  uint32_t r = 17;
  float held = 0.0f;
  for (int i = 0; i < frames; ++i) {
    if (i % 3000 == 0) held = 1.3f;
    r = r * 1664525u + 1013904223u;
    x[static_cast<std::size_t>(i)] = held * (static_cast<float>(r >> 8) * (2.0f / 16777216.0f) - 1.0f);
    held *= 0.9993f;
  }
  x[5] = -0.0f;
  x[6] = 1e-40f;
  x[7] = -3.0f;
  return x;
}

std::vector<float> sine(int frames, double hz, float level) {
  std::vector<float> x(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) x[static_cast<std::size_t>(i)] = level * static_cast<float>(std::sin(2 * M_PI * hz * i / kRate));
  return x;
}

struct Output {
  std::vector<float> left, right;
};

// Renders in host blocks; before each block, between(block index) may
// change the plug-in. inPlace: the left output is the input's memory.
Output render(KT_Plugin& p, const std::vector<float>& in, int block,
              const std::function<void(int)>& between = nullptr, bool inPlace = false) {
  Output out{std::vector<float>(in.size()), std::vector<float>(in.size())};
  if (inPlace) out.left = in;
  for (std::size_t at = 0, k = 0; at < in.size(); at += static_cast<std::size_t>(block), ++k) {
    if (between) between(static_cast<int>(k));
    const auto n = static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), in.size() - at));
    p.process(inPlace ? out.left.data() + at : in.data() + at, out.left.data() + at, out.right.data() + at, n);
  }
  return out;
}

bool sameWords(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
           return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y);
         });
}

class Mixing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if KT_APP_TESTS_HAVE_RESOURCES
    ventrix_install_resources();
#endif
  }
  // An activated instance with these plain values.
  static void start(KT_Plugin& p, std::initializer_list<std::pair<const char*, float>> values = {}) {
    p.setSampleRate(kRate);
    for (const auto& [name, v] : values) p.setPlain(id(name), v);
    p.reset();
  }
};

TEST_F(Mixing, NoMixGivesTheInputWordForWord) {
  const std::vector<float> in = input(4000);
  struct Case {
    int block;
    bool inPlace;
  } cases[] = {{1, false}, {300, false}, {1300, true}, {512, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << (c.inPlace ? " in place" : ""));
    KT_Plugin p;
    start(p, {{"mix", 0.0f}});
    const Output out = render(p, in, c.block, nullptr, c.inPlace);
    EXPECT_TRUE(sameWords(out.left, in));
    EXPECT_TRUE(sameWords(out.right, in));
  }
}

TEST_F(Mixing, OutputAtMinusSixDecibelsHalves) {
  const std::vector<float> in = input(6000);
  KT_Plugin plain, halved;
  start(plain);
  start(halved, {{"output", -6.0206f}});
  const Output a = render(plain, in, 256), b = render(halved, in, 256);
  std::vector<float> half(a.left);
  for (float& v : half) v *= 0.5f;
  EXPECT_TRUE(sameWords(b.left, half));
  EXPECT_TRUE(sameWords(b.right, half));
  // Half of the input, too, with nothing processed.
  KT_Plugin dry;
  start(dry, {{"output", -6.0206f}, {"mix", 0.0f}});
  std::vector<float> halfIn(in);
  for (float& v : halfIn) v *= 0.5f;
  EXPECT_TRUE(sameWords(render(dry, in, 300).left, halfIn));
}

// A solo is the render with the other bands switched off, also while it
// switches: both go through the same fades.
TEST_F(Mixing, SoloIsTheRenderWithTheOtherBandsOff) {
  const std::vector<float> in = input(9000);
  struct Case {
    const char* name;
    std::vector<const char*> solos, off;
  } cases[] = {
      {"band 2", {"solo.2"}, {"state.1", "state.3"}},
      {"bands 1 and 3", {"solo.1", "solo.3"}, {"state.2"}},
      {"every band", {"solo.1", "solo.2", "solo.3"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool switching : {false, true}) {
      KT_Plugin soloed, switchedOff;
      start(soloed);
      start(switchedOff);
      auto at = [switching](KT_Plugin& p, const std::vector<const char*>& names, float v) {
        return [&p, names, v, switching](int block) {
          if (block == (switching ? 7 : 0)) {
            for (const char* n : names) p.setPlain(id(n), v);
          }
          if (switching && block == 13) {
            for (const char* n : names) p.setPlain(id(n), 1.0f - v);
          }
        };
      };
      const Output a = render(soloed, in, 300, at(soloed, c.solos, 1.0f));
      const Output b = render(switchedOff, in, 300, at(switchedOff, c.off, 0.0f));
      EXPECT_TRUE(sameWords(a.left, b.left)) << (switching ? "switching" : "all along");
    }
  }
}

// The first release's files and a host's 32 values know nothing of the new
// parameters: those go to their defaults from a file and stay as they are
// when a host sets the 32 it saved.
TEST_F(Mixing, FirstReleaseStatesLeaveTheNewParametersAtTheirDefaults) {
  for (std::size_t i = 0; i < std::size(kt_app::preset::kFirstRelease); ++i) {
    EXPECT_EQ(KT_Plugin::param(static_cast<int32_t>(i)).id, kt_app::preset::kFirstRelease[i]) << "index " << i;
  }
  std::ifstream file(std::string(KT_TEST_DATA_DIR) + "/release/crunch.zelk", std::ios::binary);
  const std::vector<uint8_t> crunch((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(crunch.size(), 152u);
  const char* added[] = {"mix", "output", "solo.1", "solo.2", "solo.3"};
  KT_Plugin p;
  for (const char* n : added) p.setNormalized(id(n), 0.75f);
  EXPECT_EQ(p.loadState(crunch.data(), crunch.size()), nullptr);
  for (const char* n : added) EXPECT_EQ(p.plain(id(n)), KT_Plugin::param(id(n)).defaultValue) << n;
  EXPECT_EQ(p.plain(id("cutoff.2")), -24.0f);

  KT_Plugin session;
  for (const char* n : added) session.setNormalized(id(n), 0.75f);
  const std::vector<float> before = {session.plain(id("mix")), session.plain(id("output"))};
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kt_app::preset::kFirstRelease)); ++i) {
    session.setNormalized(i, KT_Plugin::param(i).defaultNormalized);
  }
  EXPECT_EQ((std::vector<float>{session.plain(id("mix")), session.plain(id("output"))}), before);
}

// The largest second difference over the samples from `from` on: a step in
// a smooth signal shows as a spike, a ramp as no more than its bend.
double click(const std::vector<float>& y, std::size_t from, std::size_t to) {
  double worst = 0.0;
  for (std::size_t i = std::max<std::size_t>(from, 2); i < to; ++i) {
    worst = std::max(worst, std::fabs(static_cast<double>(y[i]) - 2.0 * y[i - 1] + y[i - 2]));
  }
  return worst;
}

double dB(double ratio) { return 20.0 * std::log10(ratio); }

// A change of Mix or Output against the same change made as a step: a low
// sine, linear paths (no distortion; the speaker filters for a wet that is
// not the dry), the value changed between two blocks.
TEST_F(Mixing, ChangesRampInsteadOfStepping) {
  struct Case {
    const char* name;
    const char* param;
    float from, to;
    bool speaker;
  } cases[] = {
      {"Output 0 to -24 dB", "output", 0.0f, -24.0f, false},
      {"Output -24 to +12 dB", "output", -24.0f, 12.0f, false},
      {"Mix 100 to 0 %", "mix", 1.0f, 0.0f, true},
      {"Mix 0 to 60 %", "mix", 0.0f, 0.6f, true},
  };
  const std::vector<float> in = sine(kRate / 2, 110.0, 0.25f);
  const int block = 256, changeBlock = 40;
  const std::size_t at = static_cast<std::size_t>(block * changeBlock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto instance = [&](KT_Plugin& p, float v) {
      start(p, {{"distort", 0.0f}, {"speaker", c.speaker ? 1.0f : 0.0f}, {c.param, v}});
    };
    KT_Plugin before, after, moved;
    instance(before, c.from);
    instance(after, c.to);
    instance(moved, c.from);
    const Output a = render(before, in, block), b = render(after, in, block);
    const Output m = render(moved, in, block, [&](int k) {
      if (k == changeBlock) moved.setPlain(id(c.param), c.to);
    });
    // The step: the first render up to the change, the second from it on.
    std::vector<float> step(a.left.begin(), a.left.begin() + static_cast<std::ptrdiff_t>(at));
    step.insert(step.end(), b.left.begin() + static_cast<std::ptrdiff_t>(at), b.left.end());
    const std::size_t end = at + static_cast<std::size_t>(0.05 * kRate);
    const double stepped = click(step, at - 8, end), ramped = click(m.left, at - 8, end);
    const double steady = std::max(click(a.left, at - 8, end), click(b.left, at - 8, end));
    std::printf("%-22s step %6.1f dB, ramp %6.1f dB, steady signal %6.1f dB (largest second difference)\n", c.name,
                dB(stepped), dB(ramped), dB(steady));
    EXPECT_LT(ramped, stepped * 0.01) << "at least 40 dB below the step";
    // Where the ramp ends the output is the new value's, word for word.
    const std::size_t settled = at + static_cast<std::size_t>(0.021 * kRate);
    EXPECT_TRUE(sameWords(std::vector<float>(m.left.begin() + static_cast<std::ptrdiff_t>(settled), m.left.end()),
                          std::vector<float>(b.left.begin() + static_cast<std::ptrdiff_t>(settled), b.left.end())));
  }
}

// A solo goes through the bands' own switching: a fade over one host block
// (at most 512 samples), measured here against a step at two block sizes.
TEST_F(Mixing, SolosFadeOverABlock) {
  // Between the default bands' centres, where band 2 carries most.
  const std::vector<float> in = sine(kRate / 2, 909.0, 0.5f);
  for (int block : {64, 512}) {
    SCOPED_TRACE(block);
    const int changeBlock = 10240 / block;
    const std::size_t at = static_cast<std::size_t>(block * changeBlock);
    auto instance = [&](KT_Plugin& p, float solo) {
      start(p, {{"speaker", 0.0f}, {"knee.1", 1.0f}, {"knee.2", 1.0f}, {"knee.3", 1.0f}, {"cutoff.1", 0.0f},
                {"cutoff.2", 0.0f}, {"cutoff.3", 0.0f}, {"solo.2", solo}});
    };
    KT_Plugin before, after, moved;
    instance(before, 0.0f);
    instance(after, 1.0f);
    instance(moved, 0.0f);
    const Output a = render(before, in, block), b = render(after, in, block);
    const Output m = render(moved, in, block, [&](int k) {
      if (k == changeBlock) moved.setPlain(id("solo.2"), 1.0f);
    });
    std::vector<float> step(a.left.begin(), a.left.begin() + static_cast<std::ptrdiff_t>(at));
    step.insert(step.end(), b.left.begin() + static_cast<std::ptrdiff_t>(at), b.left.end());
    const std::size_t end = at + static_cast<std::size_t>(0.05 * kRate);
    const double stepped = click(step, at - 8, end), faded = click(m.left, at - 8, end);
    std::printf("Solo 2 on, blocks of %-4d step %6.1f dB, fade %6.1f dB (largest second difference)\n", block,
                dB(stepped), dB(faded));
    EXPECT_LT(faded, stepped * 0.25) << "at least 12 dB below the step";
  }
}

}  // namespace
