// What KT_Plugin tells a host as edits: a preset the user loads is edits
// (each value begun, set and ended), a state the host restores itself is
// none, and hasEdits says when takeEdits has something to give.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plugin/app/KT_Plugin.h"

#if KT_APP_TESTS_HAVE_RESOURCES
#include "resources/ventrix_resources.h"
#endif

namespace {

struct Seen {
  int begins = 0, values = 0, ends = 0;
};

Seen take(KT_Plugin& p) {
  Seen s;
  p.takeEdits([&s](int32_t, KT_Plugin::EditKind k, float) {
    if (k == KT_Plugin::EditKind::Begin) ++s.begins;
    if (k == KT_Plugin::EditKind::Value) ++s.values;
    if (k == KT_Plugin::EditKind::End) ++s.ends;
  });
  return s;
}

class PluginEdits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if KT_APP_TESTS_HAVE_RESOURCES
    ventrix_install_resources();
#endif
  }
  // A state whose every value differs from the defaults.
  std::vector<uint8_t> otherState() {
    KT_Plugin source;
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
      source.setNormalized(i, KT_Plugin::param(i).defaultNormalized > 0.5f ? 0.0f : 1.0f);
    }
    return source.saveState();
  }
};

TEST_F(PluginEdits, HostRestoreIsNoEditAndAUsersPresetIs) {
  const std::vector<uint8_t> state = otherState();
  KT_Plugin restored;
  ASSERT_EQ(restored.loadState(state.data(), state.size()), nullptr);
  EXPECT_EQ(restored.saveState(), state);
  EXPECT_FALSE(restored.hasEdits());
  const Seen none = take(restored);
  EXPECT_EQ(none.begins + none.values + none.ends, 0);

  KT_Plugin loaded;
  ASSERT_EQ(loaded.application().loadPresetBytes(state.data(), state.size()), nullptr);
  EXPECT_TRUE(loaded.hasEdits());
  const Seen all = take(loaded);
  EXPECT_EQ(all.begins, KT_Plugin::numParams);
  EXPECT_EQ(all.values, KT_Plugin::numParams);
  EXPECT_EQ(all.ends, KT_Plugin::numParams);
  EXPECT_FALSE(loaded.hasEdits());
}

TEST_F(PluginEdits, HostValuesAreNoEdits) {
  KT_Plugin p;
  p.setNormalized(4, 0.3f);
  p.setPlain(5, 1500.0f);
  EXPECT_FALSE(p.hasEdits());
}

}  // namespace
