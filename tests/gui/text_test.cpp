// The text widget: opaque glyph pixels in the text colour on transparent,
// alignment, vertical centring, cutting, and font changes.
#include <algorithm>

#include "KT/KT/gui/KT_Wid_Text.h"
#include "common.h"

using namespace guitest;


namespace {

// The box starts inside out, so the first pixel found sets all four bounds. While count is 0 the
// bounds mean nothing: minX is INT32_MAX and maxX is -1.
struct Ink {
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1, count = 0;
};

Ink inkOf(const KT_Pic<>& pic) {
  Ink ink;
  for (int32_t y = 0; y < pic.height; ++y)
    for (int32_t x = 0; x < pic.width; ++x) {
      // Alpha alone decides what counts as ink; the colour plays no part.
      if (pic.row(y)[x].a == 0) continue;
      ink.minX = std::min(ink.minX, x);
      ink.maxX = std::max(ink.maxX, x);
      ink.minY = std::min(ink.minY, y);
      ink.maxY = std::max(ink.maxY, y);
      ++ink.count;
    }
  return ink;
}

struct CountingText : KT_Wid_Text {
  int rebuilds = 0;
  void rebuildFont() override {
    // Counts the call and then does the real work, so fontHandle still changes as it would in a
    // plain text widget.
    ++rebuilds;
    KT_Wid_Text::rebuildFont();
  }
};

class TextTest : public ::testing::Test {
 protected:
  KT_Wid_Text* text(const char* command) {
    auto* t = create<KT_Wid_Text>(command);
    // Remembered so that TearDown destroys it while win, a member of the fixture, still exists.
    made.push_back(t);
    attach(t, &win);
    return t;
  }
  void TearDown() override {
    for (KT_Wid* w : made) destroy(w);
  }
  KT_Win win{200, 64};
  std::vector<KT_Wid*> made;
};

}  // namespace

TEST_F(TextTest, GlyphPixelsAreOpaqueTextColourAndTheRestTransparent) {
  auto* t = text("KT_Wid_Text -l 0 -t 0 -w 80 -h 16 -color 0x00A57BBD -text Distortion");
  t->update();
  ASSERT_EQ(t->picture.width, 80);
  ASSERT_EQ(t->picture.height, 16);
  KT_Pix_A32 brightest;
  for (int32_t i = 0; i < 80 * 16; ++i) {
    const KT_Pix_A32 p = t->picture.pixels[i];
    EXPECT_TRUE(p.a == 0 || p.a == 255);
    // Holds because the text colour is not black: a pixel has colour bits exactly where it is
    // opaque, and a transparent pixel must have zero colour too.
    EXPECT_EQ(p.a == 255, (p.word() & 0xFFFFFF) != 0);
    if (p.r > brightest.r) brightest = p;
  }
  // The option keeps red in its lowest byte while the pixel word keeps it in bits 16 to 23, so
  // 0x00A57BBD comes back with its outer colour bytes swapped.
  EXPECT_EQ(brightest.word(), 0xFFBD7BA5u) << "red 0xBD, green 0x7B, blue 0xA5 where a glyph covers a pixel";
  EXPECT_GT(inkOf(t->picture).count, 40);
  EXPECT_STREQ(t->lastText, "Distortion");
}

TEST_F(TextTest, AlignsByHorzAndCentresVertically) {
  struct Case {
    int horz;
    const char* name;
  } cases[] = {{-1, "left"}, {0, "centre"}, {1, "right"}};
  for (const Case& c : cases) {
    auto* t = text("KT_Wid_Text -l 0 -t 0 -w 120 -h 30 -text H");
    KT_exec("%o -horz %i", t, c.horz);
    t->update();
    const Ink ink = inkOf(t->picture);
    ASSERT_GT(ink.count, 0) << c.name;
    // Empty columns on each side; 119 is the last column of the 120. Left and right alignment look
    // at their own side only, centring at the difference: gaps of 55 and 56 give 1.
    const int32_t left = ink.minX, right = 119 - ink.maxX;
    const int32_t off = c.horz < 0 ? left : c.horz > 0 ? right : std::abs(left - right);
    EXPECT_LE(off, 2) << c.name << ": " << left << " / " << right;
    // The line (ascent and descent) is centred; a capital sits a little above the middle.
    const int32_t top = ink.minY, bottom = 29 - ink.maxY;
    EXPECT_GE(bottom, top) << c.name;
    EXPECT_LE(bottom - top, 6) << c.name;
  }
}

TEST_F(TextTest, WideTextIsCutAtBothEdgesAndEmptyTextIsTransparent) {
  // Twenty capitals are far wider than 40 pixels, so ink has to reach both the first and the last
  // column.
  auto* wide = text("KT_Wid_Text -l 0 -t 0 -w 40 -h 14 -text WWWWWWWWWWWWWWWWWWWW");
  wide->update();
  const Ink ink = inkOf(wide->picture);
  EXPECT_EQ(ink.minX, 0);
  EXPECT_EQ(ink.maxX, 39);
  auto* empty = text("KT_Wid_Text -l 0 -t 20 -w 40 -h 14");
  // An option with nothing after it is a query, so the text is passed as an argument instead of
  // being left out of the command.
  KT_exec("%o -text %s", empty, "");
  empty->update();
  EXPECT_EQ(inkOf(empty->picture).count, 0);
}

TEST_F(TextTest, RendersAtFirstCompositionAndNotWhileDetached) {
  // Not made through text(), which would attach it at once. It is therefore missing from the list
  // TearDown works through and is destroyed by hand at the end.
  auto* t = create<KT_Wid_Text>("KT_Wid_Text -l 0 -t 0 -w 60 -h 14 -text abc");
  t->update();
  EXPECT_TRUE(t->picture.empty()) << "detached: nothing rendered";
  attach(t, &win);
  KT_Pic<> target;
  target.resize(200, 64);
  std::fill(target.pixels, target.pixels + 200 * 64, KT_Pix_A32{});
  // No update() is called after attaching, so the widget has to render without being told to.
  win.compose(KT_Rect{0, 0, 60, 14}, target);
  EXPECT_STREQ(t->lastText, "abc");
  EXPECT_GT(inkOf(t->picture).count, 0);
  destroy(t);
}

TEST_F(TextTest, FontOptionsRebuildOnlyOnChange) {
  // Made with new so that the overriding rebuildFont() is in place; the descriptor is then set by
  // hand before the first command reaches the widget.
  auto* t = new CountingText;
  made.push_back(t);
  t->descriptor = KT_Wid_Text_descriptor;
  // The rebuild numbers are running totals: a repeated command must leave the total where the line
  // before it put it.
  struct Step {
    const char* command;
    int rebuilds;
  } steps[] = {{"%o -font DejaVu", 1}, {"%o -font DejaVu", 1}, {"%o -size 12", 2}, {"%o -size 12", 2},
               {"%o -bold 1", 3},      {"%o -bold 1", 3},      {"%o -bold 0", 4}};
  for (const Step& s : steps) {
    KT_exec(s.command, t);
    EXPECT_EQ(t->rebuilds, s.rebuilds) << s.command;
  }
  ASSERT_NE(t->fontHandle, nullptr) << "a face is found for a set font and size";
  // The last step was -bold 0, so this is the regular face at size 12.
  auto* regular = t->fontHandle;
  KT_exec("%o -bold 1", t);
  EXPECT_NE(t->fontHandle, regular);
#if !defined(_WIN32)
  // Going back to regular must find the very handle saved above; on Windows only the change to
  // bold is checked.
  KT_exec("%o -bold 0", t);
  EXPECT_EQ(t->fontHandle, regular) << "faces are shared, not made again";
#endif
}
