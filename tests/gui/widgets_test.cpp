// Widgets through their commands: options, value and frame mapping,
// resources, visibility and the button's state.
#include <cmath>

#include "KT/KT/gui/KT_Wid_Text.h"
#include "common.h"

using namespace guitest;

namespace {

class WidgetTest : public WidgetFixture {
 protected:
  WidgetTest() : WidgetFixture(128, 128) {}
};

float realReply(KT_Object* o, const char* command) {
  float f = NAN;
  EXPECT_EQ(KT_exec(command, o, &f), KT_OK);
  return f;
}

}  // namespace

TEST_F(WidgetTest, BaseOptionsReadBackAndTruncateReals) {
  auto* pic = make<KT_Wid_Pic>("KT_Wid_Pic -l 9.9 -t -3.7 -w 20 -h 10");
  int32_t l = 0, t = 0, w = 0, h = 0, vis = 0, enabled = 0;
  ASSERT_EQ(KT_exec("%o -l -t -w -h -vis -enabled", pic, &l, &t, &w, &h, &vis, &enabled), KT_OK);
  EXPECT_EQ(l, 9);
  EXPECT_EQ(t, -3);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(vis, 1);
  EXPECT_EQ(enabled, 1);
  KT_Win* reply = &win;
  attach(pic, &win);
  ASSERT_EQ(KT_exec("KT_Wid %o -win", pic, &reply), KT_OK);
  EXPECT_EQ(reply, &win);
  // A string is no window: nothing changes.
  KT_exec("%o -win abc", pic);
  EXPECT_EQ(pic->window(), &win);
  EXPECT_EQ(KT_exec("KT_Wid -l 1"), KT_ERROR_COMMAND_NOT_FOUND) << "the base cannot be created";
}

TEST_F(WidgetTest, PictureTakesItsSizeFromTheResourceUnlessGiven) {
  auto* own = make<KT_Wid_Pic>("KT_Wid_Pic -res Tile");
  EXPECT_EQ(own->w, 10);
  EXPECT_EQ(own->h, 10);
  auto* given = make<KT_Wid_Pic>("KT_Wid_Pic -w 300 -h 200 -res tile");
  EXPECT_EQ(given->w, 300);
  EXPECT_EQ(given->h, 200);
  auto* after = make<KT_Wid_Pic>("KT_Wid_Pic -res tile -w 30");
  EXPECT_EQ(after->w, 30);
  EXPECT_TRUE(captured_boxes().empty());
}

TEST_F(WidgetTest, BadPictureResourcesAreReportedAndLeaveTheWidgetEmpty) {
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {{"nosuch", "nosuch"}, {"knob", "Invalid KTIF header"}};
  for (const Case& c : cases) {
    clear_captured_boxes();
    auto* pic = make<KT_Wid_Pic>("KT_Wid_Pic -res %s", c.name);
    ASSERT_EQ(captured_boxes().size(), 1u) << c.name;
    EXPECT_NE(captured_boxes()[0].text.find(c.message), std::string::npos) << captured_boxes()[0].text;
    EXPECT_TRUE(pic->picture.empty());
    EXPECT_EQ(pic->w, 0);
    const char* res = nullptr;
    KT_exec("%o -res", pic, &res);
    EXPECT_STREQ(res, c.name);
  }
}

TEST_F(WidgetTest, KnobMapsValuesToFramesAndBack) {
  struct Case {
    float mn, mx, val;
    int32_t frame;
    float reply;
  } cases[] = {
      {200, 2000, 1100, 49, 1090.9091f},
      {0, -72, -36, 49, -35.636364f},
      {0, 100, 100, 99, 100},
      {0, 100, 150, 148, 149.49495f},  // beyond the range: a frame outside the strip
      {5, 5, 7, 0, 5},                 // no range: frame 0
  };
  for (const Case& c : cases) {
    auto* knob = make<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -res knob -mn %f -mx %f -val %f", c.mn, c.mx, c.val);
    EXPECT_EQ(knob->frame, c.frame) << c.mn << ".." << c.mx << " " << c.val;
    EXPECT_FLOAT_EQ(realReply(knob, "%o -val"), c.reply);
  }
}

TEST_F(WidgetTest, KnobRangeChangesKeepTheValue) {
  auto* knob = make<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 0 -t 0 -res knob -mn 200");
  EXPECT_EQ(knob->frame, 198);
  KT_exec("%o -mx 2000", knob);
  EXPECT_EQ(knob->frame, -11);
  attach(knob, &win);
  // Outside the strip: not drawn, not found, and redraw does nothing.
  win.repaints.clear();
  knob->redraw();
  EXPECT_TRUE(win.repaints.empty());
  EXPECT_EQ(win.widgetAt(4, 4), nullptr);
  KT_exec("%o -val 1100", knob);
  EXPECT_EQ(knob->frame, 49);
  EXPECT_EQ(win.repaints.size(), 1u);
  // Before a strip is bound, val moves nothing.
  auto* bare = make<KT_Wid_Knob>("KT_Wid_Knob -mn 200 -mx 2000 -val 1000");
  EXPECT_EQ(bare->frame, 0);
  EXPECT_FLOAT_EQ(realReply(bare, "%o -mn"), 200.0f);
}

TEST_F(WidgetTest, KnobIgnoresValuesThatAreNotNumbers) {
  auto* knob = make<KT_Wid_Knob>("KT_Wid_Knob -res knob -val 30");
  KT_exec("%o -val abc", knob);
  EXPECT_EQ(knob->frame, 29);
}

namespace {
int g_calls = 0;
void countCall(void* dat) { g_calls += dat == &g_calls ? 1 : 100; }
}  // namespace

TEST_F(WidgetTest, ButtonValueSwitchesAndCallsItsCallbackOnChangesOnly) {
  auto* butt = make<KT_Wid_Butt>("KT_Wid_Butt -w 8 -h 8 -l 0 -t 0 -res but");
  attach(butt, &win);
  g_calls = 0;
  KT_exec("%o -com %o -dat %o", butt, reinterpret_cast<void*>(&countCall), &g_calls);
  struct Step {
    const char* command;
    int state, calls;
  } steps[] = {
      {"%o -val 0.5", 1, 1}, {"%o -val 1", 1, 1}, {"%o -val 0", 0, 2}, {"%o -val 0.0", 0, 2}, {"%o -val on", 0, 2},
  };
  for (const Step& s : steps) {
    win.repaints.clear();
    KT_exec(s.command, butt);
    EXPECT_EQ(butt->state, s.state) << s.command;
    EXPECT_EQ(butt->frame, s.state) << s.command;
    EXPECT_EQ(g_calls, s.calls) << s.command;
  }
  EXPECT_TRUE(win.repaints.empty()) << "no change, no redraw";
  EXPECT_FLOAT_EQ(realReply(butt, "%o -val"), 0.0f);
  // Without var a press toggles by itself, also through a text over it.
  auto* label = make<KT_Wid_Text>("KT_Wid_Text -w 8 -h 8 -l 0 -t 0 -text x");
  attach(label, &win);
  EXPECT_EQ(win.widgetAt(4, 4), butt);
  win.mouseMove(4, 4);
  win.mousePress(4, 4);
  EXPECT_EQ(butt->state, 1);
  EXPECT_EQ(g_calls, 3);
}

TEST_F(WidgetTest, KnobCallbackFollowsEveryShownChange) {
  auto* knob = make<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 0 -t 0 -res knob");
  attach(knob, &win);
  g_calls = 0;
  KT_exec("%o -com %o -dat %o -val 20 -val 40", knob, reinterpret_cast<void*>(&countCall), &g_calls);
  EXPECT_EQ(g_calls, 2);
}

TEST_F(WidgetTest, HidingRepaintsAndRemovesFromTheHitSearch) {
  auto* pic = make<KT_Wid_Pic>("KT_Wid_Pic -w 10 -h 10 -l 0 -t 0 -res tile");
  attach(pic, &win);
  win.repaint(0, 0, 10, 10);
  ASSERT_NE(win.image.row(0)[0].word(), 0u);
  std::memset(static_cast<void*>(win.back.pixels), 0, 64 * 64 * sizeof(KT_Pix_A32));
  KT_exec("%o -vis 0", pic);
  ASSERT_EQ(win.repaints.size(), 2u);
  EXPECT_EQ(win.repaints[1], (KT_Rect{0, 0, 10, 10}));
  EXPECT_EQ(win.image.row(0)[0].word(), 0u) << "composed without the widget";
  EXPECT_EQ(win.widgetAt(5, 5), nullptr);
}
