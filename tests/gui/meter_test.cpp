// The level meter: segment colours, the blended end segment, lines, and
// level from another thread while the editor thread draws.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include "KT/KT/gui/KT_Wid_Pal.h"
#include "common.h"

using namespace guitest;

// Allocations made by a thread while it counts them.
namespace {
thread_local bool t_counting = false;
std::atomic<int> g_allocations{0};
}  // namespace

// GCC pairs the inlined delete with the library's new and warns; both of
// ours go through malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (t_counting) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The framework allocates some objects with the nothrow form: it must pair
// with the delete below too.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (t_counting) ++g_allocations;
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// 30 x 5: bar 0 in rows 0-1 (blue 0), bar 1 in rows 2-3 (blue 1), segment
// number in red; row 4 all zero bytes.
KT_Pix_A32 meterPixel(int32_t x, int32_t y) {
  if (y == 4) return px(0);
  return px(0xFF000000u | static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y / 2));
}

constexpr uint32_t kBg = 0xFF000000u, kFg = 0xFFE0E0E0u, kRg = 0xFFFF0000u;

class MeterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installResources();
    static bool once = false;
    if (!once) {
      once = true;
      install({{"METER", ktif(30, 5, meterPixel)}});
    }
    meter = create<KT_Wid_Pal>("KT_Wid_Pal -w 30 -h 5 -l 0 -t 0 -res meter");
    attach(meter, &win);
    configure(line0, 0);
  }
  void TearDown() override { destroy(meter); }

  void configure(KT_Wid_Pal_Line& line, int key) {
    ASSERT_EQ(KT_exec("KT_Wid_Pal %o -ln %o -cg %i -ch r -bg 0xFF000000 -mn 0 -mx 29 -fg 0xFFE0E0E0 -rl .9 "
                      "-rg 0xFFFF0000",
                      meter, &line, key),
              KT_OK);
  }
  uint32_t seg(int32_t i, int bar = 0) const { return meter->picture.row(2 * bar)[i].word(); }

  RecordingWin win{64, 64};
  KT_Wid_Pal* meter = nullptr;
  KT_Wid_Pal_Line line0, line1;
};

// The end segment's colour: (1 - d) of bg and d of lit, byte by byte.
uint32_t mix(uint32_t bg, uint32_t lit, double d) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const double b = (bg >> (8 * k)) & 0xFF, l = (lit >> (8 * k)) & 0xFF;
    out |= static_cast<uint32_t>((1.0 - d) * b + d * l) << (8 * k);
  }
  return out;
}

}  // namespace

TEST_F(MeterTest, FirstLevelPreparesTheBarUnlitAndLightsUpToTheLevel) {
  meter->level(1.0f, false);
  for (int32_t i = 0; i < 30; ++i) EXPECT_EQ(seg(i), i <= 26 ? kFg : kRg) << i;  // 26/29 < .9 <= 27/29
  EXPECT_EQ(line0.boxes[29].minX, 29);
  EXPECT_EQ(line0.boxes[29].maxY, 1);
  EXPECT_GT(line0.boxes[30].minX, line0.boxes[30].maxX) << "no segment 30";
  EXPECT_EQ(seg(0, 1), meterPixel(0, 2).word()) << "the other bar is untouched";
  EXPECT_FALSE(win.repaints.empty());
}

TEST_F(MeterTest, FallingAndRisingPaintOnlyTheCrossedSegmentsWithABlendedEnd) {
  meter->level(1.0f, false);
  meter->level(0.5f, false);
  for (int32_t i = 0; i < 30; ++i) EXPECT_EQ(seg(i), i < 15 ? kFg : kBg) << i;
  meter->level(0.51f, false);
  const float e = static_cast<float>(30.0 * 0.51f);
  EXPECT_EQ(seg(15), mix(kBg, kFg, e - 15.0f));
  EXPECT_EQ(seg(16), kBg);
  // Level 0 from 0 touches segment 0 alone.
  meter->level(0.0f, false);
  meter->picture.row(0)[1] = px(0x12345678u);
  meter->level(0.0f, false);
  EXPECT_EQ(seg(0), kBg);
  EXPECT_EQ(seg(1), 0x12345678u);
}

TEST_F(MeterTest, TransparentTemplatePixelsStayTransparent) {
  meter->level(1.0f, false);
  // Row 4's zero pixels belong to segment 0 of key 0, and keep alpha 0.
  for (int32_t x = 0; x < 30; ++x) EXPECT_EQ(meter->picture.row(4)[x].a, 0) << x;
}

TEST_F(MeterTest, LinesShareTheTemplateAndKeepTheirOwnLevel) {
  configure(line1, 1);
  meter->level(0.2f, false);
  KT_Wid_Pal::m_ln(meter, KT_value::ofObject(&line0));
  meter->level(1.0f, false);
  EXPECT_EQ(seg(29, 0), kRg);
  EXPECT_EQ(seg(5, 1), kFg);
  EXPECT_EQ(seg(6, 1), kBg);
  EXPECT_FLOAT_EQ(line1.level, 0.2f);
}

TEST_F(MeterTest, NoRedrawChangesThePictureOnly) {
  meter->level(0.0f, false);
  win.repaints.clear();
  meter->level(0.5f, true);
  EXPECT_TRUE(win.repaints.empty());
  EXPECT_EQ(seg(3), kFg);
}

TEST_F(MeterTest, ChannelOptionClearsTheKeyEvenForAnUnknownLetter) {
  const char* ch = nullptr;
  int32_t cg = 0;
  ASSERT_EQ(KT_exec("%o -cg 0x7F00FF00 -ch x -ch -cg", meter, &ch, &cg), KT_OK);
  EXPECT_STREQ(ch, "r");
  EXPECT_EQ(static_cast<uint32_t>(cg), 0x0000FF00u);
  ASSERT_EQ(KT_exec("%o -ch g -cg", meter, &cg), KT_OK);
  EXPECT_EQ(static_cast<uint32_t>(cg), 0u);
  EXPECT_EQ(line0.ch, 1);
}

TEST_F(MeterTest, WithoutALineOptionsAndLevelDoNothing) {
  KT_Wid_Pal::m_ln(meter, KT_value::ofObject(nullptr));
  int32_t untouched = 12345;
  ASSERT_EQ(KT_exec("%o -bg 5 -bg", meter, &untouched), KT_OK);
  EXPECT_EQ(untouched, 12345);
  EXPECT_EQ(KT_Wid_Pal::m_mn(meter, KT_EMPTY).type, KT_TYPE_QUERY);
  const uint32_t before = seg(0);
  meter->level(1.0f, false);
  EXPECT_EQ(seg(0), before);
}

TEST_F(MeterTest, LevelFromAnotherThreadNeverWaitsAndEndsShown) {
  // A window that records nothing: its repaint runs on both threads here.
  KT_Win_Image win(64, 64);
  attach(meter, &win);
  meter->level(0.0f, false);
  win.flush();
  std::atomic<bool> done{false};
  std::thread audio([&] {
    t_counting = true;
    for (int n = 0; n < 20000; ++n) {
      KT_Wid_Pal::m_ln(meter, KT_value::ofObject(&line0));
      meter->level(static_cast<float>(n % 31) / 30.0f, false);
    }
    meter->level(0.4f, false);
    t_counting = false;
    done = true;
  });
  while (!done) {
    win.flush();
    win.repaint(0, 0, 30, 5);
  }
  audio.join();
  win.flush();
  win.flush();
  EXPECT_EQ(g_allocations.load(), 0) << "the audio side allocates nothing";
  // Whatever the editor thread met meanwhile, the last level is what shows.
  for (int32_t i = 0; i < 30; ++i) EXPECT_EQ(seg(i), i < 12 ? kFg : kBg) << i;
  EXPECT_EQ(win.image.row(0)[5], over(px(0), px(kFg)));
}
