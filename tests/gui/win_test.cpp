// The window: cell grid, composition, hit search, hover and mouse routing.
#include <atomic>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>

#include "KT/KT/gui/KT_Win_System.h"
#include "common.h"

using namespace guitest;

namespace {

// Drives a 200 x 130 window through its own calls, such as repaint, mouseMove and mousePress, and
// compares the result with pixels and values worked out by hand. Widgets attached to the window
// are linked to the 64-pixel cells they touch, and both composition and pointer search go through
// those links. Composition draws a cell into the shared back buffer and brings the requested part
// to the image, which the tests read. Pointer calls change the hovered and captured widgets, which
// in turn ask for repaints or write bound values. Tests of exact blends clear the back buffer
// first, because half-transparent pixels mix with what is already there.
class WinTest : public WidgetFixture {
 protected:
  WinTest() : WidgetFixture(200, 130) {}
  // Attaches at once, so the order of add calls is the order of drawing: the widget added last
  // lies on top and is the first the pointer meets.
  template <class T, class... Args>
  T* add(const char* command, Args... args) {
    T* w = make<T>(command, args...);
    attach(w, &win);
    return w;
  }
  KT_Pix_A32 at(int32_t x, int32_t y) const { return win.image.row(y)[x]; }
  // The back buffer keeps what the last composition left; tests that check
  // exact pixels start from a clear one.
  void clearBack() { std::memset(static_cast<void*>(win.back.pixels), 0, 64 * 64 * sizeof(KT_Pix_A32)); }
};

}  // namespace

TEST(WinGrid, ColumnsAndRowsRoundUp) {
  // With 64-pixel cells a remainder needs a cell of its own: 130 is 2 * 64 + 2, giving 3 columns,
  // and 296 is 4 * 64 + 40, giving 5 rows. An exact 64 stays at one.
  KT_Win a(130, 64), b(488, 296), c(64, 65);
  EXPECT_EQ(a.cols, 3);
  EXPECT_EQ(a.rows, 1);
  EXPECT_EQ(b.cols, 8);
  EXPECT_EQ(b.rows, 5);
  EXPECT_EQ(c.cols, 1);
  EXPECT_EQ(c.rows, 2);
}

TEST_F(WinTest, ComposesOnlyTheRectangleAndTilesPictures) {
  add<KT_Wid_Pic>("KT_Wid_Pic -w 200 -h 130 -l 0 -t 0 -res tile");
  // (63, 63, 65, 65) meets four cells, each clipped to one pixel.
  win.repaint(63, 63, 65, 65);
  // Counts over the whole image, so a pixel written outside the requested rectangle fails the test
  // as well as a missing one.
  int changed = 0;
  for (int32_t y = 0; y < win.height; ++y)
    for (int32_t x = 0; x < win.width; ++x) changed += at(x, y).word() != 0;
  EXPECT_EQ(changed, 4);
  // One cell composed from a clear back buffer shows the tile repeated.
  for (const KT_Rect& cell : {KT_Rect{0, 0, 64, 64}, KT_Rect{192, 64, 200, 128}}) {
    // The second cell is the narrow last column, 8 pixels wide. Its first pixel, (192, 64), must
    // show tile pixel (2, 4), so the pattern runs on from the picture's origin and does not
    // restart at the cell.
    clearBack();
    win.repaint(cell);
    for (int32_t y = cell.top; y < cell.bottom; ++y)
      for (int32_t x = cell.left; x < cell.right; ++x)
        ASSERT_EQ(at(x, y), over(px(0), tilePixel(x % 10, y % 10))) << x << "," << y;
  }
}

TEST_F(WinTest, LaterWidgetsCoverEarlierOnesForDrawingAndPointer) {
  auto* knob = add<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 10 -t 10 -res knob");
  auto* cover = add<KT_Wid_Pic>("KT_Wid_Pic -w 8 -h 8 -l 10 -t 10 -res tile");
  EXPECT_EQ(win.widgetAt(14, 14), cover);
  win.mouseMove(14, 14);
  // The picture on top takes the pointer but no hover, and it also keeps the hover from reaching
  // the knob it covers.
  EXPECT_EQ(win.hovered, nullptr);
  // A half-transparent cover shows the order of drawing: the knob beneath.
  add<KT_Wid_Pic>("KT_Wid_Pic -w 4 -h 4 -l 30 -t 10 -res half");
  auto* under = add<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 30 -t 10 -res knob");
  add<KT_Wid_Pic>("KT_Wid_Pic -w 4 -h 4 -l 30 -t 10 -res half");
  clearBack();
  win.repaint(30, 10, 38, 18);
  const KT_Pix_A32 half = px(0x80FF0000u);
  // Read from the inside out: clear buffer, first half picture, knob, second half picture. Any
  // other order of drawing gives a different blend.
  EXPECT_EQ(at(32, 12), over(over(over(px(0), half), knobPixel(under->frame, 2, 2)), half));
  EXPECT_EQ(at(35, 15), over(px(0), knobPixel(under->frame, 5, 5))) << "beyond the cover";
  // Hidden, the cover lets the knob be found again.
  KT_exec("%o -vis 0", cover);
  EXPECT_EQ(win.widgetAt(14, 14), knob);
}

TEST_F(WinTest, TransparentKnobCornerGoesToTheWidgetBeneath) {
  auto* bg = add<KT_Wid_Pic>("KT_Wid_Pic -w 40 -h 40 -l 0 -t 0 -res tile");
  auto* knob = add<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 16 -t 16 -res knob");
  // (16, 16) is the knob's own pixel (0, 0), which is transparent, so the search goes on to the
  // picture below. (20, 20) is its pixel (4, 4) and stops at the knob.
  EXPECT_EQ(win.widgetAt(16, 16), bg);
  EXPECT_EQ(win.widgetAt(20, 20), knob);
  win.mouseMove(16, 16);
  EXPECT_EQ(win.hovered, nullptr);
}

TEST_F(WinTest, HoverHighlightsAndDisabledFades) {
  auto* knob = add<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 0 -t 0 -res knob");
  // What the knob leaves in the scratch picture (drawn over transparent
  // black, then scaled), pixel by pixel.
  auto scratch = [&](int32_t x, int32_t y) { return win.scratch.row(y)[x].word(); };
  win.mouseMove(4, 4);
  ASSERT_EQ(win.hovered, knob);
  EXPECT_EQ(scratch(1, 0), 0x3A060C12u);  // alpha 39 takes x1.5: 58
  EXPECT_EQ(scratch(4, 4), 0xFE0000BEu);  // alpha 254 would pass 255: blue 127 -> 190
  EXPECT_EQ(scratch(2, 0), 0xFEFF942Eu);  // red 199 -> 255, capped
  EXPECT_EQ(at(4, 4), over(px(0), px(0xFE0000BEu)));
  // The highlighted knob is still in the back buffer. Without this clear, the plain knob drawn on
  // leaving would blend over it and miss the expected value.
  clearBack();
  win.mouseMove(100, 100);
  EXPECT_EQ(at(4, 4), over(px(0), knobPixel(0, 4, 4)));
  KT_exec("%o -enabled 0", knob);
  // Fading scales alpha alone: 254 * 0.4 is 101.6, cut to 101 or 0x65, while blue stays 0x7F.
  EXPECT_EQ(scratch(4, 4), 0x6500007Fu);  // 40 % of alpha 254
}

TEST_F(WinTest, MovingBetweenKnobsRepaintsOldThenNew) {
  auto* a = add<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 0 -t 0 -res knob");
  auto* b = add<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 8 -t 0 -res knob");
  win.mouseMove(4, 4);
  // Drops the repaint caused by the first hover, so the two counted below belong to the move from
  // one knob to the other.
  win.repaints.clear();
  win.mouseMove(12, 4);
  ASSERT_EQ(win.repaints.size(), 2u);
  EXPECT_EQ(win.repaints[0], a->rect());
  EXPECT_EQ(win.repaints[1], b->rect());
  // Outside the window the position is clamped; (250, 4) finds nothing there.
  win.mouseMove(250, 4);
  EXPECT_EQ(win.hovered, nullptr);
}

TEST_F(WinTest, KnobDragReanchorsAtTheEndsAndWritesItsValue) {
  auto* knob = add<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 20 -t 20 -res knob -mn 0 -mx 99");
  // The range 0..99 matches the knob's 99 steps, so value and frame are the same number throughout
  // this test.
  KT_exec("%o -val 97", knob);
  ASSERT_EQ(knob->frame, 97);
  win.mouseMove(24, 24);
  win.mousePress(24, 24);
  ASSERT_EQ(win.captured, knob);
  win.mouseMove(27, 22);  // three right, two up: 102 asked, 99 given
  EXPECT_EQ(knob->frame, 99);
  // Hitting the end moved the anchor to (27, 22). Measured from the press at (24, 24), this
  // position would still ask for 97 + 4 = 101 and the knob would stay at 99.
  win.mouseMove(26, 22);  // one back from the new anchor
  EXPECT_EQ(knob->frame, 98);
  // The captured knob gets positions far outside the window.
  win.mouseMove(-30000, 30000);
  EXPECT_EQ(knob->frame, 0);
  win.mouseRelease();
  EXPECT_EQ(win.captured, nullptr);

  CountingValue var;
  KT_exec("%o -var %o -val 50", knob, &var);
  win.mouseMove(24, 24);
  win.mousePress(24, 24);
  win.repaints.clear();
  // With a bound value the drag writes 50 + 10 = 60 and notifies. The knob is redrawn when the
  // owner of the value answers with -val.
  win.mouseMove(24, 14);  // ten up
  EXPECT_EQ(var.notices, 1);
  EXPECT_EQ(var.type, KT_TYPE_REAL);
  EXPECT_EQ(var.extra, -1);
  EXPECT_FLOAT_EQ(var.asReal(), 60.0f);
  EXPECT_TRUE(win.repaints.empty()) << "the answer through val redraws, not the drag";
  win.mouseLeave();
  EXPECT_EQ(win.captured, nullptr);
}

TEST_F(WinTest, ButtonPressGoesThroughItsBoundValue) {
  auto* butt = add<KT_Wid_Butt>("KT_Wid_Butt -w 8 -h 8 -l 40 -t 0 -res but");
  CountingValue var;
  var.type = 6;  // the record's own kind stays
  KT_exec("%o -var %o", butt, &var);
  win.mouseMove(44, 4);
  win.mousePress(44, 4);
  win.mouseRelease();
  // Press and release together give one notice, not one each.
  EXPECT_EQ(var.notices, 1);
  EXPECT_EQ(var.value, 1u);
  EXPECT_EQ(var.type, 6);
  EXPECT_EQ(butt->state, 0) << "the button waits for the application's answer";
  KT_exec("%o -val %i", butt, 1);
  EXPECT_EQ(butt->frame, 1);
  // The answer has set the button to 1, so this press asks for the opposite, 0.
  win.mousePress(44, 4);
  EXPECT_EQ(var.value, 0u);
}

TEST_F(WinTest, DisabledKnobTakesNoPress) {
  auto* knob = add<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 0 -t 0 -res knob -val 10");
  KT_exec("%o -enabled 0", knob);
  win.mouseMove(4, 4);
  win.mousePress(4, 4);
  EXPECT_EQ(win.captured, nullptr);
  // Had the press been taken, moving 36 pixels down would have turned the knob from frame 9 to 0.
  win.mouseMove(4, 40);
  EXPECT_EQ(knob->frame, 9);  // val 10 of 0..100 over 99 steps
}

TEST_F(WinTest, CellsAreCutToTheGridAndAttachedOnce) {
  auto* half = add<KT_Wid_Pic>("KT_Wid_Pic -w 400 -h 20 -l -70 -t 120 -res half");
  // Columns -1..5 and rows 1..2 cut to 0..3 and 1..2.
  EXPECT_EQ(half->cellCount, 4 * 2);
  // Attaching again to the same window must leave the links as they are: still 4 columns times 2
  // rows.
  attach(half, &win);
  EXPECT_EQ(half->cellCount, 8);
  for (int32_t r = 0; r < win.rows; ++r)
    for (int32_t c = 0; c < win.cols; ++c) EXPECT_EQ(win.cells[r * win.cols + c].count, r == 0 ? 0 : 1);
  clearBack();
  win.repaint(0, 0, 200, 130);
  // Drawn once: a second set of links would blend the half-opaque pixel twice.
  EXPECT_EQ(at(0, 125), over(px(0), px(0x80FF0000u)));
  KT_exec("%o -win 0", half);
  EXPECT_EQ(half->cellCount, 0);
  EXPECT_EQ(win.widgets.count, 0);
}

TEST_F(WinTest, MovingAnAttachedWidgetKeepsItsCells) {
  auto* pic = add<KT_Wid_Pic>("KT_Wid_Pic -w 10 -h 10 -l 0 -t 0 -res tile");
  KT_exec("%o -l 100", pic);
  // Links are made on attaching, and -l changes only the rectangle. Column 1 has no link to the
  // picture, so (100, 5) finds nothing although the rectangle now covers it.
  EXPECT_EQ(win.widgetAt(100, 5), nullptr);
  EXPECT_EQ(win.widgetAt(5, 5), nullptr) << "the old cell, but the rectangle has moved";
  EXPECT_EQ(pic->l, 100);
}

TEST_F(WinTest, DeletingAWidgetDetachesIt) {
  auto* pic = create<KT_Wid_Pic>("KT_Wid_Pic -w 10 -h 10 -l 0 -t 0 -res tile");
  attach(pic, &win);
  win.mouseMove(5, 5);
  destroy(pic);
  EXPECT_EQ(win.widgets.count, 0);
  EXPECT_EQ(win.cells[0].count, 0);
  // Composes the cell the deleted picture was linked to; a link left behind would be followed to
  // freed memory here.
  win.repaint(0, 0, 10, 10);
}

TEST_F(WinTest, CompositionIsDroppedWhileThePaintLockIsHeld) {
  add<KT_Wid_Pic>("KT_Wid_Pic -w 10 -h 10 -l 0 -t 0 -res tile");
  std::atomic<bool> held{false};
  // Holds the lock for 1300 ms, longer than compose is willing to wait, so the call has to give
  // up. The flag makes sure the lock is taken before compose starts.
  std::thread holder([&] {
    std::lock_guard<std::mutex> lock(win.paintLock());
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  });
  while (!held) std::this_thread::yield();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(win.compose(KT_Rect{0, 0, 10, 10}, win.image));
  const auto waited = std::chrono::steady_clock::now() - t0;
  holder.join();
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_EQ(at(0, 0).word(), 0u);
  EXPECT_TRUE(win.compose(KT_Rect{0, 0, 10, 10}, win.image));
  EXPECT_NE(at(0, 0).word(), 0u);
}

TEST_F(WinTest, RepaintsFromOtherThreadsWaitForTheEditorThread) {
  add<KT_Wid_Pic>("KT_Wid_Pic -w 200 -h 130 -l 0 -t 0 -res tile");
  std::thread other([&] {
    win.repaint(70, 70, 80, 80);
    win.repaint(75, 75, 90, 90);
  });
  other.join();
  // The other thread has finished, yet nothing is drawn: its requests are only noted until flush
  // runs on this thread.
  EXPECT_EQ(at(75, 75).word(), 0u);
  EXPECT_TRUE(win.flush());
  // The whole cell (64..127, 64..127), once for both requests.
  EXPECT_EQ(at(64, 64), over(px(0), tilePixel(4, 4)));
  EXPECT_EQ(at(127, 127), over(px(0), tilePixel(7, 7)));
  EXPECT_EQ(at(63, 63).word(), 0u);
  EXPECT_FALSE(win.flush());
}

TEST(WinOffscreen, ClosedPlatformWindowComposesOnTheCallerAndIdleRunsTheTick) {
  installResources();
  std::unique_ptr<KT_Win_System> owned(KT_Win_System::create(64, 64));
  ASSERT_NE(owned, nullptr);
  KT_Win_System& win = *owned;
  int ticks = 0;
  win.setTick([](void* n) { ++*static_cast<int*>(n); }, &ticks);
  auto* pic = create<KT_Wid_Pic>("KT_Wid_Pic -w 64 -h 64 -l 0 -t 0 -res tile");
  attach(pic, &win);
  std::thread([&] { win.repaint(0, 0, 64, 64); }).join();
  EXPECT_EQ(win.pixels()[0].word(), 0u) << "asked from another thread: not yet";
  // One idle call does both jobs: it runs the tick and composes what the other thread asked for.
  win.idle();
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(win.pixels()[0], over(px(0), tilePixel(0, 0)));
  destroy(pic);
}
