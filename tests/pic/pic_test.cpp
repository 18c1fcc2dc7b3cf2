#include <gtest/gtest.h>

#include "KT/KT/Pic/Base.h"
#include "fixtures.h"

namespace {

KT_Pix_A32 px(uint32_t argb) { return KT_Pix_A32::ofWord(argb); }

void fill(KT_Pic<>& p, KT_Pix_A32 v) {
  for (int32_t i = 0; i < p.width * p.height; ++i) p.pixels[i] = v;
}

}  // namespace

TEST(Pixel, MemoryOrderIsBlueGreenRedAlpha) {
  const KT_Pix_A32 p = px(0xFF102030);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&p);
  EXPECT_EQ(bytes[0], 0x30);
  EXPECT_EQ(bytes[1], 0x20);
  EXPECT_EQ(bytes[2], 0x10);
  EXPECT_EQ(bytes[3], 0xFF);
  EXPECT_EQ(p.word(), 0xFF102030u);
}

TEST(Blend, RuleIsExactFloorOfScaledDifference) {
  struct Case {
    uint32_t source, target, expected;
  } cases[] = {
      // Half-transparent red over opaque blue.
      {0x80FF0000, 0xFF0000FF, 0xBF7F007F},
      // Alpha 0 leaves any target alone.
      {0x00FFFFFF, 0x12345678, 0x12345678},
      // Opaque white over black stops one step short.
      {0xFFFFFFFF, 0x00000000, 0xFEFEFEFE},
      // Opaque black over white: the negative product rounds toward minus infinity.
      {0xFF000000, 0xFFFFFFFF, 0xFF000000},
      // Equal channels stay.
      {0x40808080, 0x40808080, 0x40808080},
      // Small negative difference: floor(-1 * 1 / 256) = -1.
      {0x01000000, 0x02010101, 0x01000000},
  };
  for (const Case& c : cases) {
    KT_Pix_A32 d = px(c.target);
    KT_blend_pixel(d, px(c.source));
    EXPECT_EQ(d.word(), c.expected) << std::hex << c.source << " over " << c.target;
  }
}

TEST(Pic, ResizeOwnsStorageAndRowsFollowEachOther) {
  KT_Pic<> p;
  EXPECT_TRUE(p.empty());
  ASSERT_TRUE(p.resize(7, 3));
  EXPECT_EQ(p.width, 7);
  EXPECT_EQ(p.height, 3);
  EXPECT_TRUE(p.owned());
  EXPECT_EQ(p.row(2), p.pixels + 14);
  ASSERT_TRUE(p.resize(7, 3));  // the same size again still gives valid storage
  EXPECT_TRUE(p.owned());
  p.row(2)[6] = px(1);
  ASSERT_TRUE(p.resize(0, 5));
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.height, 0);
}

TEST(Blend, RepeatsTheSourceWhenTheRectangleIsLarger) {
  // Source pixel (x, y) carries x in blue and y in green; drawn opaque over
  // transparent black each channel lands at floor(v * 255 / 256).
  auto code = [](int v) { return static_cast<uint8_t>(20 * v + 10); };
  auto landed = [](uint8_t v) { return (v * 255) >> 8; };
  KT_Pic<> src, dst;
  src.resize(10, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) src.row(y)[x] = KT_Pix_A32{code(x), code(y), 0, 255};
  dst.resize(40, 25);
  fill(dst, KT_Pix_A32{});
  blend(src, dst, 2, 1, KT_Rect{0, 0, 30, 10});
  for (int x = 0; x < 30; ++x) {
    const KT_Pix_A32 got = dst.row(1 + 4)[2 + x];
    EXPECT_EQ(got.b, landed(code(x % 10))) << x;
    EXPECT_EQ(got.g, landed(code(4))) << x;
    EXPECT_EQ(got.a, 254);
  }
  EXPECT_EQ(dst.row(1)[32].a, 0);   // right of the rectangle
  EXPECT_EQ(dst.row(11)[2].a, 0);   // below it
  EXPECT_EQ(dst.row(0)[2].a, 0);    // above it

  // A rectangle that starts inside the source wraps from there, in both directions.
  fill(dst, KT_Pix_A32{});
  blend(src, dst, 0, 0, KT_Rect{7, 8, 20, 20});
  for (int ty = 0; ty < 12; ++ty)
    for (int tx = 0; tx < 13; ++tx) {
      const KT_Pix_A32 got = dst.row(ty)[tx];
      ASSERT_EQ(got.b, landed(code((7 + tx) % 10))) << tx << "," << ty;
      ASSERT_EQ(got.g, landed(code((8 + ty) % 10))) << tx << "," << ty;
    }
  EXPECT_EQ(dst.row(0)[13].a, 0);
  EXPECT_EQ(dst.row(12)[0].a, 0);
}

TEST(Blend, EmptySourceDrawsNothingAndTheTargetEdgeIsRespected) {
  KT_Pic<> empty, src, dst;
  dst.resize(4, 4);
  fill(dst, px(0xFF112233));
  blend(empty, dst, 0, 0, KT_Rect{0, 0, 4, 4});
  EXPECT_EQ(dst.row(3)[3].word(), 0xFF112233u);

  // Partly outside the target: only the part inside is drawn.
  src.resize(4, 4);
  for (int i = 0; i < 16; ++i) src.pixels[i] = KT_Pix_A32{static_cast<uint8_t>(16 * i), 0, 0, 255};
  fill(dst, KT_Pix_A32{});
  blend(src, dst, -2, 3, KT_Rect{0, 0, 4, 4});
  EXPECT_EQ(dst.row(3)[0].b, 32 * 255 >> 8);
  EXPECT_EQ(dst.row(3)[1].b, 48 * 255 >> 8);
  EXPECT_EQ(dst.row(3)[1].a, 254);
  EXPECT_EQ(dst.row(3)[2].a, 0);
  EXPECT_EQ(dst.row(2)[0].a, 0);
}

TEST(PicMap, BindsInPlaceToKtifData) {
  const Bytes data = ktif(2, 3, {px(1), px(2), px(3), px(4), px(5), px(0xFF000006)});
  KT_Pic<> p;
  clear_captured_boxes();
  ASSERT_TRUE(p.map(data.data()));
  EXPECT_TRUE(captured_boxes().empty());
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.height, 3);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(p.pixels), data.data() + 12);
  EXPECT_FALSE(p.owned());
  EXPECT_EQ(p.row(2)[1].word(), 0xFF000006u);

  // Resizing after a map gives the picture storage of its own.
  ASSERT_TRUE(p.resize(2, 3));
  EXPECT_TRUE(p.owned());
  EXPECT_NE(reinterpret_cast<const unsigned char*>(p.pixels), data.data() + 12);
}

TEST(PicMap, RejectsWhatIsNotKtifAndStaysAsItWas) {
  const Bytes good = ktif(1, 1, {px(0xFF00FF00)});
  Bytes strip{'K', 'T', 'V', 'F'};
  strip.resize(40, 0);
  KT_Pic<> p;
  ASSERT_TRUE(p.map(good.data()));

  clear_captured_boxes();
  EXPECT_FALSE(p.map(strip.data()));
  EXPECT_EQ(p.width, 1);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(p.pixels), good.data() + 12);
  const std::string text = onlyBoxText();
  EXPECT_NE(text.find("Error: Invalid KTIF header"), std::string::npos) << text;
  EXPECT_NE(text.find("File: KT/KT/Pic/Base\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Proc: KT_Pic_Base<TPix>::map"), std::string::npos) << text;

  // Data shorter than its header says, when the caller knows the size.
  clear_captured_boxes();
  EXPECT_FALSE(p.map(good.data(), good.size() - 1));
  EXPECT_EQ(captured_boxes().size(), 1u);
  EXPECT_TRUE(p.map(good.data(), good.size()));

  // A missing resource was reported by its lookup: no second box.
  clear_captured_boxes();
  EXPECT_FALSE(p.map(nullptr));
  EXPECT_TRUE(captured_boxes().empty());
}
