/*
 * Checks the built-in pictures and frame strips against a table of expected sizes and against
 * rules their pixels must keep. The fixture installs the resources before each test and clears the
 * captured message boxes, so a box raised during a test fails it at the end. The tests look data
 * up by name, map it as a picture or a strip and read the mapped fields directly. Alpha values of
 * strips go through stripAlpha.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KT/KT/Pic/Base.h"
#include "KT/KT/Vid.h"
#include "KT/KT_cfuncs.h"
#include "resources/ventrix_resources.h"
#include "support/capture.h"

namespace {

struct Expected {
  const char* name;
  int32_t width, height, frames;  // frames 0: a KTIF picture
};

const Expected kAll[] = {
    {"ALT", 10, 10, 0},   {"AMT", 10, 10, 0},     {"ART", 10, 10, 0},       {"ALM", 10, 10, 0},
    {"ARM", 10, 10, 0},   {"ALB", 10, 10, 0},     {"AMB", 10, 10, 0},       {"ARB", 10, 10, 0},
    {"BGND", 128, 128, 0}, {"GLT", 10, 10, 0},    {"GMT", 10, 10, 0},       {"GRT", 10, 10, 0},
    {"GLM", 10, 10, 0},   {"GRM", 10, 10, 0},     {"GLB", 10, 10, 0},       {"GMB", 10, 10, 0},
    {"GRB", 10, 10, 0},   {"GMM", 128, 128, 0},   {"BUT", 40, 24, 2},       {"LOAD", 40, 24, 2},
    {"SAVE", 40, 24, 2},  {"KNOB", 32, 32, 100},  {"I61X17", 61, 17, 0},    {"LOGO", 160, 30, 0},
    {"S_HIGH", 24, 11, 0}, {"S_LOW", 23, 9, 0},   {"S_MIDDLE", 36, 9, 0},   {"S_MIDDLE_FREQ", 37, 22, 0},
    {"S_MIDDLE_WIDTH", 37, 20, 0}, {"T_EQUALIZER", 80, 24, 0},
};

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    ventrix_install_resources();
    clear_captured_boxes();
  }
  void TearDown() override { EXPECT_TRUE(captured_boxes().empty()); }
};

// Alpha of pixel (x, y) of frame f, read through the block layout.
uint8_t stripAlpha(const KT_Vid& v, int f, int x, int y) {
  // Each frame has blocksX * blocksY entries, row by row, and a block is 16 pixels in rows of
  // four. In a 32x32 strip, pixel (16, 16) of frame 1 uses entry 64 + 4 * 8 + 4 = 100. Nothing
  // checks the range here, so f, x and y must lie inside the strip.
  const int k = v.table[f * v.blocksX() * v.blocksY() + (y / 4) * v.blocksX() + x / 4];
  return v.blocks[16 * k + 4 * (y % 4) + x % 4].a;
}

}  // namespace

TEST_F(Resources, EveryResourceHasItsFormatSizeAndLength) {
  for (const Expected& e : kAll) {
    std::size_t size = 0;
    const unsigned char* data = KT_resource(e.name, &size);
    ASSERT_NE(data, nullptr) << e.name;
    if (e.frames == 0) {
      KT_Pic<> p;
      ASSERT_TRUE(p.map(data, size)) << e.name;
      EXPECT_EQ(p.width, e.width) << e.name;
      EXPECT_EQ(p.height, e.height) << e.name;
      // The size must match exactly: ALT takes 12 + 4 * 10 * 10 = 412 bytes.
      EXPECT_EQ(size, 12u + 4u * e.width * e.height) << e.name;
    } else {
      KT_Vid v;
      ASSERT_TRUE(v.map(data, size)) << e.name;
      EXPECT_EQ(v.width, e.width) << e.name;
      EXPECT_EQ(v.height, e.height) << e.name;
      EXPECT_EQ(v.frameCount, e.frames) << e.name;
      const std::size_t entries = static_cast<std::size_t>(e.frames) * v.blocksX() * v.blocksY();
      EXPECT_EQ(size, 20u + 64u * v.blockCount + 2u * entries) << e.name;
      // An entry at or past blockCount would make stripAlpha read beyond the blocks.
      for (std::size_t i = 0; i < entries; ++i) ASSERT_LT(v.table[i], v.blockCount) << e.name;
    }
  }
}

TEST_F(Resources, NamesAreFoundWithoutRegardToCase) {
  const unsigned char* upper = KT_resource("KNOB");
  ASSERT_NE(upper, nullptr);
  // Comparing pointers shows that each spelling reaches the same data, not an equal copy.
  EXPECT_EQ(KT_resource("knob"), upper);
  EXPECT_EQ(KT_resource("Knob"), upper);
  EXPECT_EQ(KT_resource("i61x17"), KT_resource("I61X17"));
}

TEST_F(Resources, KnobStripLayout) {
  std::size_t size = 0;
  const unsigned char* data = KT_resource("knob", &size);
  KT_Vid v;
  ASSERT_TRUE(v.map(data, size));
  EXPECT_EQ(v.blocksX(), 8);
  EXPECT_EQ(v.blocksY(), 8);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(v.table), data + 20 + 64 * v.blockCount);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(v.table + 99 * 64 + 64), data + size);
  // Shared blocks make the strip much smaller than its raw frames.
  EXPECT_LT(size, 100u * 32 * 32 * 4 / 2);
  // Transparent corners in every frame (the pointer reaches what lies below),
  // an opaque centre, and each frame differs from the one before.
  for (int f = 0; f < 100; ++f) {
    for (int c : {0, 31}) {
      EXPECT_EQ(stripAlpha(v, f, c, 0), 0) << f;
      EXPECT_EQ(stripAlpha(v, f, c, 31), 0) << f;
    }
    EXPECT_GE(stripAlpha(v, f, 16, 16), 128) << f;
    if (f > 0) {
      const int n = v.blocksX() * v.blocksY();
      // This compares the 64 block numbers of each frame, 128 bytes, not the pixels.
      EXPECT_NE(std::memcmp(v.table + f * n, v.table + (f - 1) * n, 2u * n), 0) << f;
    }
  }
}

TEST_F(Resources, TwoStateButtonsShowTwoDifferentFrames) {
  for (const char* name : {"but", "load", "save"}) {
    std::size_t size = 0;
    KT_Vid v;
    const unsigned char* data = KT_resource(name, &size);
    ASSERT_TRUE(v.map(data, size));
    // A 40x24 frame takes 10 * 6 = 60 entries of two bytes, so the second frame starts at entry
    // 60.
    EXPECT_NE(std::memcmp(v.table, v.table + 60, 120), 0) << name;
    EXPECT_GE(stripAlpha(v, 0, 20, 12), 128) << name;  // the plate takes the pointer
    EXPECT_EQ(stripAlpha(v, 0, 0, 0), 0) << name;
  }
}

TEST_F(Resources, TilesAreNotQuiteOpaque) {
  for (const char* name : {"bgnd", "gmm"}) {
    KT_Pic<> p;
    ASSERT_TRUE(p.map(KT_resource(name)));
    for (int i = 0; i < p.width * p.height; ++i) ASSERT_EQ(p.pixels[i].a, 254) << name << " " << i;
  }
}

TEST_F(Resources, MeterTemplateHoldsTwoKeyedBarsOfThirtySegments) {
  KT_Pic<> p;
  ASSERT_TRUE(p.map(KT_resource("i61x17")));
  int count[2][30] = {};
  for (int i = 0; i < p.width * p.height; ++i) {
    // A visible pixel is a key: red is the segment, 0 to 29, and blue the bar, 0 or 1.
    const KT_Pix_A32 q = p.pixels[i];
    if (q.a == 0) continue;
    ASSERT_EQ(q.a, 255) << i;
    ASSERT_EQ(q.g, 0) << i;
    ASSERT_LE(q.b, 1) << i;
    ASSERT_LT(q.r, 30) << i;
    // The assertions above must come first, since they keep both indexes inside count.
    ++count[q.b][q.r];
  }
  for (int bar = 0; bar < 2; ++bar)
    for (int seg = 0; seg < 30; ++seg) EXPECT_GT(count[bar][seg], 0) << bar << " " << seg;
}
