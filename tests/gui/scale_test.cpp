// The window at 150 and 200 percent: coordinates, pictures drawn for the
// scale or enlarged, the meter and the texts at the scale, and pop-ups.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "KT/KT/gui/KT_Wid_Menu.h"
#include "KT/KT/gui/KT_Wid_Pal.h"
#include "KT/KT/gui/KT_Wid_Text.h"
#include "common.h"

using namespace guitest;

namespace {

// The tile as drawn for 200: twice the size, its own colours (blue 9).
KT_Pix_A32 tile2xPixel(int32_t x, int32_t y) {
  return px(0xFF000000u | static_cast<uint32_t>(x * 10) << 16 | static_cast<uint32_t>(y * 10) << 8 | 9u);
}
// Meter templates: three one-pixel segments (red = number) and the same
// drawn for 200, each segment two pixels wide and two high.
KT_Pix_A32 meterAt(int32_t x, int32_t) { return px(0xFF000000u | static_cast<uint32_t>(x) << 16); }
KT_Pix_A32 meter2xAt(int32_t x, int32_t) { return px(0xFF000000u | static_cast<uint32_t>(x / 2) << 16); }

void installScaled() {
  static bool done = false;
  if (done) return;
  done = true;
  install({{"TILE_2X", ktif(20, 20, tile2xPixel)},
           {"MTR", ktif(3, 1, meterAt)},
           {"MTR_2X", ktif(6, 2, meter2xAt)}});
}

class ScaleTest : public WidgetFixture {
 protected:
  ScaleTest() : WidgetFixture(130, 70) {}
  void SetUp() override {
    WidgetFixture::SetUp();
    installScaled();
  }
  KT_Pix_A32 at(int32_t x, int32_t y) const { return win.image.row(y)[x]; }
  void clearBack() {
    std::memset(static_cast<void*>(win.back.pixels), 0,
                static_cast<std::size_t>(win.back.width) * win.back.height * sizeof(KT_Pix_A32));
  }
  void composeAll() {
    clearBack();
    win.repaint(0, 0, win.width, win.height);
  }
};

}  // namespace

TEST(Scale, CoordinatesMapEdgeByEdge) {
  struct Case {
    int32_t v, percent, device, back;
  } cases[] = {{0, 150, 0, 0},   {21, 100, 21, 21}, {21, 150, 31, 14}, {21, 200, 42, 10},
               {64, 150, 96, 42}, {-3, 150, -5, -2}, {-1, 200, -2, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.v) + " at " + std::to_string(c.percent));
    EXPECT_EQ(KT_scale::toDevice(c.v, c.percent), c.device);
    // The device coordinate c.v lies in window pixel c.back.
    EXPECT_EQ(KT_scale::toWindow(c.v, c.percent), c.back);
  }
  // Rectangles that meet keep meeting, and a widget 32 wide is 48 at 150
  // wherever it starts on an even pixel.
  EXPECT_EQ(KT_scale::toDevice(KT_Rect{21, 3, 53, 35}, 150), (KT_Rect{31, 4, 79, 52}));
  EXPECT_EQ(KT_scale::covering(KT_Rect{31, 4, 79, 52}, 150), (KT_Rect{20, 2, 53, 35}));
  EXPECT_EQ(KT_scale::deviceLength(61, 150), 92);
  struct Factor {
    double f;
    int32_t percent;
  } factors[] = {{0.5, 100}, {1.0, 100}, {1.24, 100}, {1.25, 150}, {1.5, 150}, {1.75, 200}, {3.0, 200}, {-1, 100}};
  for (const Factor& f : factors) EXPECT_EQ(KT_scale::ofFactor(f.f), f.percent) << f.f;
}

TEST_F(ScaleTest, TheWindowTakesOnlyItsScalesAndGrowsItsImage) {
  for (int32_t bad : {0, 120, 300}) EXPECT_FALSE(win.setScale(bad)) << bad;
  EXPECT_EQ(win.scale(), 100);
  ASSERT_TRUE(win.setScale(150));
  EXPECT_EQ(win.image.width, 195);
  EXPECT_EQ(win.image.height, 105);
  EXPECT_EQ(win.back.width, 96);
  ASSERT_TRUE(win.setScale(200));
  EXPECT_EQ(win.deviceWidth(), 260);
  EXPECT_EQ(win.image.height, 140);
  EXPECT_EQ(win.cols, 3) << "the cells stay in window pixels";
}

TEST_F(ScaleTest, APictureDrawnForTheScaleIsShownAndOneWithoutIsEnlarged) {
  auto* tile = make<KT_Wid_Pic>("KT_Wid_Pic -w 30 -h 20 -l 0 -t 0 -res tile");
  auto* knob = make<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 40 -t 4 -res knob -mn 0 -mx 99 -val 30");
  attach(tile, &win);
  attach(knob, &win);
  ASSERT_TRUE(win.setScale(200));
  composeAll();
  // TILE_2X tiled over the doubled rectangle.
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x) ASSERT_EQ(at(x, y), over(px(0), tile2xPixel(x % 20, y % 20))) << x << "," << y;
  // No KNOB_2X: each pixel of frame 30 covers two by two.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      ASSERT_EQ(at(80 + x, 8 + y), over(px(0), knobPixel(30, x / 2, y / 2))) << x << "," << y;
    }
  // Back at 100 the same widgets draw as before.
  ASSERT_TRUE(win.setScale(100));
  composeAll();
  EXPECT_EQ(at(13, 4), over(px(0), tilePixel(3, 4)));
  EXPECT_EQ(at(41, 4), over(px(0), knobPixel(30, 1, 0)));
}

TEST_F(ScaleTest, PointerHighlightAndFadeCoverTheWholeDeviceRectangle) {
  auto* knob = make<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 10 -t 10 -res knob -mn 0 -mx 99 -val 30");
  auto* butt = make<KT_Wid_Butt>("KT_Wid_Butt -w 8 -h 8 -l 30 -t 10 -res but");
  attach(knob, &win);
  attach(butt, &win);
  ASSERT_TRUE(win.setScale(150));
  KT_exec("%o -enabled 0", butt);
  win.mouseMove(14, 14);  // window coordinates: the platforms turn device ones into these
  ASSERT_EQ(win.hovered, knob);
  composeAll();
  // Knob at (15, 15)-(27, 27), button at (45, 15)-(57, 27) on the device.
  // Both go through the cleared scratch picture first.
  KT_Pix_A32 lit = over(px(0), knobPixel(30, 4, 4));
  lit.r = static_cast<uint8_t>(std::min(255.0f, lit.r * 1.5f));
  lit.b = static_cast<uint8_t>(std::min(255.0f, lit.b * 1.5f));
  for (int32_t d : {17, 20, 26}) EXPECT_EQ(at(d, d), over(px(0), lit)) << d;
  // The knob's transparent corner pixel covers one and a half device pixels.
  for (int32_t d : {15, 16}) EXPECT_EQ(at(d, d).word(), 0u) << d;
  KT_Pix_A32 faded = over(px(0), buttPixel(0, 0, 0));
  faded.a = static_cast<uint8_t>(faded.a * 0.4);
  for (int32_t x : {45, 56}) EXPECT_EQ(at(x, 20), over(px(0), faded)) << x;
  EXPECT_EQ(at(57, 20).word(), 0u) << "nothing beyond the button's device edge";
}

TEST_F(ScaleTest, TheMeterShowsTheSameSegmentsOnItsTemplateForTheScale) {
  auto* meter = make<KT_Wid_Pal>("KT_Wid_Pal -w 3 -h 1 -l 0 -t 0 -res mtr");
  attach(meter, &win);
  KT_Wid_Pal_Line line;
  KT_exec("KT_Wid_Pal %o -ln %o -cg 0 -ch r -bg 0xFF000000 -mn 0 -mx 2 -fg 0xFFE0E0E0 -rl .9 -rg 0xFFFF0000", meter,
          static_cast<void*>(&line));
  meter->level(0.5f, false);  // segment 0 lit, 1 half way, 2 unlit
  ASSERT_TRUE(win.setScale(200));
  composeAll();
  for (int32_t x = 0; x < 6; ++x)
    for (int32_t y = 0; y < 2; ++y) ASSERT_EQ(at(x, y), over(px(0), meter->picture.row(0)[x / 2])) << x << "," << y;
  EXPECT_EQ(meter->picture.row(0)[0].word(), 0xFFE0E0E0u);
  // A level from another thread lands in the 100 picture; the scaled one follows.
  std::thread([&] { meter->level(1.0f, false); }).join();
  clearBack();
  win.flush();
  EXPECT_EQ(at(5, 1), over(px(0), px(0xFFFF0000u)));
}

TEST_F(ScaleTest, TextsRenderAtTheScale) {
  auto* text = make<KT_Wid_Text>("KT_Wid_Text -l 0 -t 0 -w 40 -h 14 -text H");
  attach(text, &win);
  auto inkRows = [&] {
    int32_t top = -1, bottom = -1;
    for (int32_t y = 0; y < text->picture.height; ++y)
      for (int32_t x = 0; x < text->picture.width; ++x)
        if (text->picture.row(y)[x].a) {
          if (top < 0) top = y;
          bottom = y;
        }
    return bottom - top + 1;
  };
  composeAll();
  const int32_t normal = inkRows();
  ASSERT_GT(normal, 4);
  ASSERT_TRUE(win.setScale(200));
  composeAll();
  EXPECT_EQ(text->picture.width, 80);
  EXPECT_EQ(text->picture.height, 28);
  EXPECT_NEAR(inkRows(), 2 * normal, 1) << "rendered at twice the size, not enlarged after";
}

TEST_F(ScaleTest, APopupTakesThePointerUntilAPressChoosesOrFallsOutside) {
  auto* knob = make<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 10 -t 50 -res knob -mn 0 -mx 99 -val 30");
  attach(knob, &win);
  struct Heard {
    int context = 0, chosen = -1;
  } heard;
  win.setContextListener([](void* h, int32_t, int32_t) { ++static_cast<Heard*>(h)->context; }, &heard);
  KT_Wid_Menu menu;
  menu.setItems({"one", "two", "three"}, 1, [](void* h, int32_t i) { static_cast<Heard*>(h)->chosen = i; }, &heard);
  menu.w = 60;
  menu.placeAt(120, 60, win.width, win.height);
  EXPECT_EQ(menu.l, 70) << "moved left and up to stay inside";
  EXPECT_EQ(menu.t + menu.h, win.height);

  struct Round {
    int32_t x, y;
    int chosen;
  } rounds[] = {{75, menu.t + KT_Wid_Menu::padding + KT_Wid_Menu::itemHeight + 3, 1},  // the second item
                {75, menu.t + 1, -1}};                                               // its top margin: none
  for (const Round& r : rounds) {
    heard.chosen = -1;
    win.mouseContext(14, 54);
    EXPECT_EQ(heard.context, 1);
    heard.context = 0;
    win.openPopup(&menu);
    win.mouseMove(r.x, r.y);
    EXPECT_EQ(menu.hot(), r.chosen);
    win.mouseWheel(r.x, r.y, 1);
    EXPECT_EQ(knob->frame, 30);
    win.mousePress(r.x, r.y);
    EXPECT_EQ(heard.chosen, r.chosen);
    EXPECT_EQ(win.popup(), nullptr);
    EXPECT_EQ(menu.window(), nullptr) << "a press ends the pop-up";
  }
  // A press outside and a second context press close it, choosing nothing
  // and reaching nothing beneath.
  for (bool contextPress : {false, true}) {
    win.openPopup(&menu);
    win.mouseMove(14, 54);
    EXPECT_EQ(win.hovered, nullptr) << "nothing beneath takes the pointer";
    if (contextPress) win.mouseContext(14, 54);
    else win.mousePress(14, 54);
    EXPECT_EQ(win.popup(), nullptr);
    EXPECT_EQ(heard.chosen, -1);
    EXPECT_EQ(heard.context, 0);
    EXPECT_EQ(win.captured, nullptr);
  }
}
