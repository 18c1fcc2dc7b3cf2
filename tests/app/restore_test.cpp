// A state given to an instance and then resumed renders, word for word,
// what an instance that had that state all along renders after its own
// suspend and resume: from the first block on, however the values and the
// resume are ordered.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/app/KT_Plugin.h"

#if KT_APP_TESTS_HAVE_RESOURCES
#include "resources/ventrix_resources.h"
#endif

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;

using State = std::array<float, KT_Plugin::numParams>;

// Values as a host restores them: every parameter's x, switches included.
State randomState(uint32_t seed) {
  State s{};
  uint32_t r = seed * 2654435761u + 1u;
  for (float& x : s) {
    r = r * 1664525u + 1013904223u;
    x = static_cast<float>(r >> 8) * (1.0f / 16777216.0f);
  }
  return s;
}

// A state that flips every switch away from its default, so that each
// stage switches on or off across the restore.
State switchesFlipped() {
  State s{};
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
    const KT_Plugin::ParamInfo& p = KT_Plugin::param(i);
    s[static_cast<std::size_t>(i)] = p.isSwitch ? 1.0f - p.defaultNormalized : 0.37f;
  }
  return s;
}

void give(KT_Plugin& plugin, const State& s) {
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) plugin.setNormalized(i, s[static_cast<std::size_t>(i)]);
}

// A pluck-like signal, loud enough to drive every band.
std::vector<float> input(int frames, uint32_t seed) {
  std::vector<float> x(static_cast<std::size_t>(frames));
  uint32_t r = seed;
  float held = 0.0f;
  for (int i = 0; i < frames; ++i) {
    if (i % 4000 == 0) held = 0.9f;
    r = r * 1664525u + 1013904223u;
    const float noise = static_cast<float>(r >> 8) * (2.0f / 16777216.0f) - 1.0f;
    x[static_cast<std::size_t>(i)] = held * noise;
    held *= 0.9995f;
  }
  return x;
}

std::vector<float> render(KT_Plugin& plugin, const std::vector<float>& in) {
  std::vector<float> left(in.size()), right(in.size());
  for (std::size_t at = 0; at < in.size(); at += kBlock) {
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(kBlock, in.size() - at));
    plugin.process(in.data() + at, left.data() + at, right.data() + at, n);
  }
  return left;
}

std::unique_ptr<KT_Plugin> instance() {
  auto p = std::make_unique<KT_Plugin>();
  p->setSampleRate(kRate);
  p->reset();
  return p;
}

// When the values reach the instance that is restored.
enum class Order { BeforeAnyAudio, WhileSuspended, AfterResume };

struct Restore {
  const char* name;
  Order order;
  friend void PrintTo(const Restore& r, std::ostream* os) { *os << r.name; }
};

class RestoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if KT_APP_TESTS_HAVE_RESOURCES
    ventrix_install_resources();
#endif
  }

  // Differing output words of the restored instance and the reference,
  // over `seconds` after the resume.
  static int64_t differences(const State& state, Order order, double seconds) {
    const std::vector<float> before = input(kRate / 2, 7);
    const std::vector<float> after = input(static_cast<int>(kRate * seconds), 11);

    auto reference = instance();
    give(*reference, state);
    render(*reference, before);
    reference->reset();
    const std::vector<float> expected = render(*reference, after);

    auto restored = instance();
    if (order != Order::BeforeAnyAudio) render(*restored, before);
    if (order != Order::AfterResume) give(*restored, state);
    restored->reset();
    if (order == Order::AfterResume) give(*restored, state);
    const std::vector<float> got = render(*restored, after);

    int64_t differing = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::memcmp(&got[i], &expected[i], sizeof(float)) != 0) ++differing;
    }
    return differing;
  }
};

class StateRestore : public RestoreTest, public ::testing::WithParamInterface<Restore> {};

TEST_P(StateRestore, RendersWhatTheStateRendersAllAlong) {
  const Order order = GetParam().order;
  EXPECT_EQ(differences(switchesFlipped(), order, 0.25), 0) << "every switch flipped";
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    EXPECT_EQ(differences(randomState(seed), order, 1.0), 0) << "random state " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, StateRestore,
                         ::testing::Values(Restore{"BeforeAnyAudio", Order::BeforeAnyAudio},
                                           Restore{"WhileSuspended", Order::WhileSuspended},
                                           Restore{"AfterResume", Order::AfterResume}),
                         [](const ::testing::TestParamInfo<Restore>& i) { return std::string(i.param.name); });

// A switch changed in a running pipe still crossfades over one block: the
// fade block starts on the old state's output, and the block after it is
// the new state's.
TEST_F(RestoreTest, RunningPipeStillCrossfades) {
  const std::vector<float> warm = input(kRate / 4, 3);
  const std::vector<float> next = input(2 * kBlock, 5);
  auto switched = instance();
  auto on = instance();
  auto off = instance();
  off->setNormalized(KT_Application::P_SPEAKER, 0.0f);
  for (KT_Plugin* p : {switched.get(), on.get(), off.get()}) render(*p, warm);
  switched->setNormalized(KT_Application::P_SPEAKER, 0.0f);
  const std::vector<float> got = render(*switched, next);
  const std::vector<float> old = render(*on, next);
  const std::vector<float> steady = render(*off, next);
  EXPECT_EQ(got[0], old[0]);
  EXPECT_NE(got[0], steady[0]);
  EXPECT_NE(std::vector<float>(got.begin(), got.begin() + kBlock),
            std::vector<float>(steady.begin(), steady.begin() + kBlock));
  EXPECT_EQ(std::vector<float>(got.begin() + kBlock, got.end()),
            std::vector<float>(steady.begin() + kBlock, steady.end()));
}

}  // namespace
