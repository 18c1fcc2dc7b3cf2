// The host's state of an instance (LV2, CLAP and VST 3 keep it): the bytes
// of a preset file, taken back by another instance, also from builds with
// other parameters.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/app/KT_App_preset_format.h"
#include "plugin/app/KT_Plugin.h"

#if KT_APP_TESTS_HAVE_RESOURCES
#include "resources/ventrix_resources.h"
#endif

namespace {

class State : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if KT_APP_TESTS_HAVE_RESOURCES
    ventrix_install_resources();
#endif
  }
  static std::vector<float> plain(const KT_Plugin& p) {
    std::vector<float> v;
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) v.push_back(p.plain(i));
    return v;
  }
};

TEST_F(State, SavedStateMovesEveryValueToAnotherInstance) {
  KT_Plugin a, b;
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) a.setNormalized(i, static_cast<float>(i % 7) / 7.0f);
  const std::vector<uint8_t> state = a.saveState();
  EXPECT_EQ(state.size(), KT_Application::presetSize);
  const char* message = "unset";
  EXPECT_TRUE(b.loadState(state.data(), state.size(), message));
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(plain(b), plain(a));
  // The first release's presets are states too.
  std::ifstream file(std::string(KT_TEST_DATA_DIR) + "/release/crunch.zelk", std::ios::binary);
  const std::vector<uint8_t> crunch((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(crunch.size(), kt_app::preset::kFirstReleaseSize);
  EXPECT_EQ(b.loadState(crunch.data(), crunch.size()), nullptr);
  EXPECT_EQ(b.plain(KT_Plugin::indexOf("cutoff.2")), -24.0f);
}

TEST_F(State, StatesOfOtherBuildsTakeWhatTheyShare) {
  KT_Plugin plugin;
  const int32_t tone = KT_Plugin::indexOf("tone.1");
  plugin.setPlain(tone, 1234.0f);
  // Of a newer build: one value more (a group's own identifier has no ".",
  // so no parameter of this build has that one). Of an older one: only the tone.
  const std::vector<kt_app::preset::Value> newer = {{"tone.1", std::bit_cast<uint32_t>(600.0f)}, {"later.trim", 0}};
  const std::vector<kt_app::preset::Value> older = {{"tone.1", std::bit_cast<uint32_t>(700.0f)}};
  for (const auto& values : {newer, older}) {
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) plugin.setNormalized(i, 0.3f);
    const std::vector<uint8_t> bytes = kt_app::preset::encode(values);
    const char* message = nullptr;
    EXPECT_TRUE(plugin.loadState(bytes.data(), bytes.size(), message));
    EXPECT_EQ(plugin.plain(tone), std::bit_cast<float>(values[0].word));
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
      if (i != tone) {
        EXPECT_EQ(plugin.plain(i), KT_Plugin::param(i).defaultValue) << KT_Plugin::param(i).id;
      }
    }
    if (values.size() > 1) {
      ASSERT_NE(message, nullptr);
      EXPECT_NE(std::string(message).find("later.trim"), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, nullptr);
    }
  }
  // A state nothing can be taken from changes nothing.
  const std::vector<float> before = plain(plugin);
  const uint8_t junk[] = {'V', 'x', 'P', 'r', 9, 0, 0, 0, 0, 0, 0, 0};
  const char* message = nullptr;
  EXPECT_FALSE(plugin.loadState(junk, sizeof junk, message));
  EXPECT_STREQ(message, kt_app::preset::kNewerFormat);
  EXPECT_EQ(plain(plugin), before);
}

}  // namespace
