// The shared editor at its scales, offscreen: the layout drawn at twice its
// size piece by piece, where its scale comes from (the user's remembered
// choice, the host's, the desktop's), and settings that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Wid_Text.h"
#include "KT/KT/gui/KT_Win_Image.h"
#include "app/app_access.h"
#include "plugin/app/KT_Editor_Settings.h"
#include "plugin/app/KT_Plugin_Editor.h"
#include "resources/ventrix_resources.h"

#if defined(KT_APP_TESTS_HAVE_RESOURCES)

namespace {

const bool g_resources = (ventrix_install_resources(), true);

// Where a widget alone leaves pixels that are not transparent, in device
// pixels; empty (left >= right) when it leaves none.
KT_Rect inkOf(KT_Wid* w, int32_t width, int32_t height, int32_t scale) {
  KT_Win_Image win(width, height);
  EXPECT_TRUE(win.setScale(scale));
  KT_Win::attach(&win, w);
  // Cell by cell from a clear back buffer: nothing else covers the window.
  for (int32_t y = 0; y < height; y += KT_Win::cellSize)
    for (int32_t x = 0; x < width; x += KT_Win::cellSize) {
      std::memset(static_cast<void*>(win.back.pixels), 0,
                  sizeof(KT_Pix_A32) * static_cast<size_t>(win.back.width) * win.back.height);
      win.repaint(x, y, x + KT_Win::cellSize, y + KT_Win::cellSize);
    }
  KT_Rect ink{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t y = 0; y < win.image.height; ++y)
    for (int32_t x = 0; x < win.image.width; ++x)
      if (win.image.row(y)[x].a) {
        ink.left = std::min(ink.left, x);
        ink.top = std::min(ink.top, y);
        ink.right = std::max(ink.right, x + 1);
        ink.bottom = std::max(ink.bottom, y + 1);
      }
  KT_Win::attach(nullptr, w);
  return ink;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class EditorScale : public ::testing::Test {
 protected:
  void SetUp() override {
    file = KT_editor_settings::userFile();
    ASSERT_FALSE(file.empty());
    std::remove(file.c_str());
  }
  void TearDown() override {
    KT_editor_settings::useFile("");
    std::remove(file.c_str());
  }
  std::string file;
};

}  // namespace

// Every widget of the editor drawn alone at 200 covers twice its place at
// 100: the pictures, strips and texts drawn for the scale line up with the
// layout. Antialiased edges may differ by a pixel.
TEST(EditorAtTwice, EveryWidgetCoversTwiceItsPlace) {
  KT_Plugin plugin;
  KT_Application& app = plugin.application();
  int checked = 0;
  for (KT_Wid* w : KT_ApplicationTestAccess(app).widgets) {
    if (!w) continue;
    const KT_Rect one = inkOf(w, app.width, app.height, 100);
    const KT_Rect two = inkOf(w, app.width, app.height, 200);
    SCOPED_TRACE(std::string(w->command ? w->command : "?") + " at " + std::to_string(w->l) + "," +
                 std::to_string(w->t));
    if (one.left >= one.right) {
      EXPECT_GE(two.left, two.right) << "nothing drawn at 100, nothing at 200";
      continue;
    }
    // Glyphs hinted at each size advance by whole pixels of their own: a
    // centred word may end a little shorter or longer than twice.
    const int slack = dynamic_cast<KT_Wid_Text_Base*>(w) ? 4 : 2;
    EXPECT_NEAR(two.left, 2 * one.left, slack);
    EXPECT_NEAR(two.top, 2 * one.top, slack);
    EXPECT_NEAR(two.right, 2 * one.right, slack);
    EXPECT_NEAR(two.bottom, 2 * one.bottom, slack);
    // And always inside twice the widget's rectangle.
    EXPECT_GE(two.left, 2 * w->l);
    EXPECT_LE(two.right, 2 * (w->l + w->w));
    ++checked;
  }
  EXPECT_GT(checked, 90);
}

// The whole editor at 200, each two by two block averaged, is the editor at
// 100 within a few levels: the same panel, not another layout.
TEST(EditorAtTwice, TheSnapshotAtTwoIsTheNormalOneDrawnFiner) {
  KT_Plugin plugin;
  KT_Plugin_Editor editor(plugin);
  const int32_t w = editor.widthAt(100), h = editor.heightAt(100);
  std::vector<uint32_t> one(static_cast<size_t>(w) * h), two(4 * one.size());
  ASSERT_TRUE(editor.snapshot(one.data(), one.size(), 100));
  EXPECT_FALSE(editor.snapshot(two.data(), two.size() - 1, 200)) << "room for 976 x 724 or none";
  ASSERT_TRUE(editor.snapshot(two.data(), two.size(), 200));
  EXPECT_EQ(editor.scale(), 100) << "a snapshot at another scale leaves the editor's own";
  EXPECT_FALSE(editor.snapshot(two.data(), two.size(), 120));
  double total = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int shift = 0; shift < 24; shift += 8) {
        int sum = 0;
        for (int k = 0; k < 4; ++k) sum += (two[static_cast<size_t>(2 * y + k / 2) * 2 * w + 2 * x + k % 2] >> shift) & 0xFF;
        total += std::abs(sum / 4.0 - ((one[static_cast<size_t>(y) * w + x] >> shift) & 0xFF));
      }
  EXPECT_LT(total / (3.0 * w * h), 6.0);
}

TEST_F(EditorScale, TheUsersChoiceWinsOverTheHostsAndTheDesktopsAndIsRemembered) {
  KT_Plugin plugin;
  struct Step {
    const char* what;
    double host;     // -1: unchanged
    int32_t choose;  // -1: none
    int32_t scale;
  } steps[] = {
      {"the desktop's", -1, -1, 100},
      {"the host's", 2.0, -1, 200},
      {"the host's again", 1.4, -1, 150},
      {"the user's over the host's", -1, 100, 100},
      {"the user's stays", 2.0, -1, 100},
      {"automatic again", -1, 0, 200},
      {"no host: the desktop's", 0.0, -1, 100},
  };
  KT_Plugin_Editor editor(plugin);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.host >= 0) editor.setHostScale(s.host);
    if (s.choose >= 0) {
      editor.choose(s.choose);
      EXPECT_NE(editor.choice(), s.choose) << "carried out at the next turn";
      editor.pump();
      EXPECT_EQ(editor.choice(), s.choose);
    }
    EXPECT_EQ(editor.scale(), s.scale);
    EXPECT_EQ(editor.width(), 488 * s.scale / 100);
    EXPECT_EQ(editor.height(), 362 * s.scale / 100);
  }
  // The last choice made is what the next editor starts with.
  editor.choose(150);
  editor.pump();
  EXPECT_NE(slurp(file).find("scale=150"), std::string::npos) << slurp(file);
  KT_Plugin other;
  KT_Plugin_Editor next(other);
  EXPECT_EQ(next.choice(), 150);
  EXPECT_EQ(next.width(), 732);
  // Values not to be taken.
  for (int32_t bad : {-5, 50, 175, 300}) next.choose(bad);
  next.pump();
  EXPECT_EQ(next.scale(), 150);
}

TEST_F(EditorScale, TheDesktopsScaleCountsWithoutTheUsersOrTheHosts) {
  const char* was = std::getenv("GDK_SCALE");
  const std::string saved = was ? was : "";
#if !defined(_WIN32)
  setenv("GDK_SCALE", "2", 1);
  KT_Plugin plugin;
  KT_Plugin_Editor editor(plugin);
  EXPECT_EQ(editor.scale(), 200);
  editor.setHostScale(1.0);
  EXPECT_EQ(editor.scale(), 100) << "a host that says 1 means 1";
  setenv("GDK_SCALE", saved.c_str(), 1);
#else
  GTEST_SKIP() << "the desktop's DPI under Wine is its registry's";
#endif
}

// A settings file that cannot be written (its folder is a file) costs the
// user only the memory of the choice: the editor takes it for the session.
TEST_F(EditorScale, ASettingsFileThatCannotBeWrittenIsNoFailure) {
  const std::string blocker = file + ".blocker";
  ASSERT_TRUE(KT_editor_settings::makeFolders(blocker));
  { std::ofstream(blocker) << "a file where a folder would have to be"; }
  KT_editor_settings::useFile(blocker + "/ventrix/editor.conf");
  KT_Plugin plugin;
  KT_Plugin_Editor editor(plugin);
  EXPECT_EQ(editor.choice(), 0);
  editor.choose(200);
  editor.pump();
  EXPECT_EQ(editor.scale(), 200);
  EXPECT_FALSE(KT_editor_settings::setScale(150));
  EXPECT_EQ(KT_editor_settings::scale(), 150) << "held for the session";
  // Reopened, the editor keeps the session's choice.
  KT_Plugin other;
  KT_Plugin_Editor next(other);
  EXPECT_EQ(next.scale(), 150);
  // A damaged file reads as automatic.
  KT_editor_settings::useFile(blocker);
  EXPECT_EQ(KT_editor_settings::scale(), 0);
  std::remove(blocker.c_str());
}

#endif  // KT_APP_TESTS_HAVE_RESOURCES
