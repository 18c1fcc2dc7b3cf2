// Shared by the portable window and widget tests: the test resources, a
// window that records its repaints, and a bound value that counts notices.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Wid_Butt.h"
#include "KT/KT/gui/KT_Wid_Knob.h"
#include "KT/KT/gui/KT_Win_Image.h"
#include "KT/KT_interp.h"
#include "fixture.h"
#include "support/capture.h"

namespace guitest {

// tile: 10 x 10, opaque, colour encodes the position.
inline KT_Pix_A32 tilePixel(int32_t x, int32_t y) {
  return px(0xFF000000u | static_cast<uint32_t>(x * 20) << 16 | static_cast<uint32_t>(y * 20) << 8 | 7u);
}
// knob: 8 x 8, 100 frames. Corner (0, 0) transparent; (1, 0) alpha 100 and
// (2, 0) a bright red for the highlight; the rest opaque, coloured by frame.
inline KT_Pix_A32 knobPixel(int32_t f, int32_t x, int32_t y) {
  if (x == 0 && y == 0) return px(0);
  if (x == 1 && y == 0) return px(0x64102030u);
  if (x == 2 && y == 0) return px(0xFFC86420u);
  return px(0xFF000000u | static_cast<uint32_t>(f) << 16 | 0x0080u);
}
inline KT_Pix_A32 buttPixel(int32_t f, int32_t, int32_t) { return px(f ? 0xFF00FF00u : 0xFF0000FFu); }

inline void installResources() {
  static bool done = false;
  if (done) return;
  done = true;
  install({{"TILE", ktif(10, 10, tilePixel)},
           {"KNOB", ktvf(8, 8, 100, knobPixel)},
           {"BUT", ktvf(8, 8, 2, buttPixel)},
           {"HALF", ktif(4, 4, [](int32_t, int32_t) { return px(0x80FF0000u); })}});
}

// A window that keeps the rectangles it was asked to repaint.
struct RecordingWin : KT_Win_Image {
  using KT_Win_Image::KT_Win_Image;
  std::vector<KT_Rect> repaints;
  using KT_Win_Image::repaint;
  void repaint(const KT_Rect& r) override {
    repaints.push_back(r);
    KT_Win_Image::repaint(r);
  }
};

// A bound value that counts its notices.
struct CountingValue : KT_value {
  int notices = 0;
  void notify(void*) override { ++notices; }
};

// Runs a creating command and returns the new widget.
template <class T, class... Args>
T* create(const char* command, Args... args) {
  KT_Object* o = nullptr;
  EXPECT_EQ(KT_exec(command, &o, args...), KT_OK) << command;  // the new object comes first
  return static_cast<T*>(o);
}

inline void attach(KT_Wid* w, KT_Win* win) { ASSERT_EQ(KT_exec("%o -win %o", w, win), KT_OK); }

inline void destroy(KT_Wid* w) { KT_exec("%o -delete", w); }

// Widgets made by command during a test and deleted after it, with a
// recording window of the given size.
class WidgetFixture : public ::testing::Test {
 protected:
  WidgetFixture(int32_t w, int32_t h) : win{w, h} {}
  void SetUp() override {
    installResources();
    clear_captured_boxes();
  }
  void TearDown() override {
    for (KT_Wid* w : widgets) destroy(w);
  }
  template <class T, class... Args>
  T* make(const char* command, Args... args) {
    T* w = create<T>(command, args...);
    widgets.push_back(w);
    return w;
  }
  RecordingWin win;
  std::vector<KT_Wid*> widgets;
};

}  // namespace guitest
