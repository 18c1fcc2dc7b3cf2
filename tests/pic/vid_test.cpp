/*
 * Tests mapping a KTVF strip from memory and drawing its frames onto a picture. Strip builds the
 * file bytes and keeps the blocks and table they came from, so its pixel method can tell what each
 * drawn pixel should be without going through KT_Vid. The drawing tests fill the target with one
 * ground colour, draw, and compare the pixels with either the blended strip pixel or the untouched
 * ground. A mapped KT_Vid points into the strip's bytes, so the Strip must outlive it.
 */
#include <gtest/gtest.h>

#include "KT/KT/Vid.h"
#include "fixtures.h"

namespace {

// A strip whose every table entry names its own block, and every block
// pixel is distinct, so a misplaced pixel cannot go unnoticed.
struct Strip {
  int32_t w, h, frames, bx, by;
  std::vector<std::vector<KT_Pix_A32>> blocks;
  std::vector<uint16_t> table;
  Bytes bytes;

  Strip(int32_t w_, int32_t h_, int32_t frames_) : w(w_), h(h_), frames(frames_) {
    // Rounds up to whole blocks: width 30 gives 29 / 4 + 1 = 8.
    bx = (w - 1) / 4 + 1;
    by = (h - 1) / 4 + 1;
    const int n = frames * bx * by;
    for (int k = 0; k < n; ++k) {
      std::vector<KT_Pix_A32> blk;
      // Red and green carry the block number, blue and alpha the place in the block. Alpha runs
      // from 128 to 143, so a drawn pixel is neither invisible nor opaque and the ground shows
      // through.
      for (int i = 0; i < 16; ++i)
        blk.push_back(KT_Pix_A32{static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8),
                                 static_cast<uint8_t>(16 * i), static_cast<uint8_t>(128 + i)});
      blocks.push_back(blk);
      table.push_back(static_cast<uint16_t>(n - 1 - k));  // not in storage order
    }
    bytes = ktvf(w, h, frames, blocks, table);
  }
  // The layout rule: pixel (x mod 4, y mod 4) of the block the table names.
  KT_Pix_A32 pixel(int f, int x, int y) const {
    // In a 40x24 strip of two frames, pixel (5, 3) of frame 1 is entry 60 + 0 + 1 = 61. That entry
    // names block 119 - 61 = 58, and the pixel is number 4 * 3 + 1 = 13 in it.
    const uint16_t k = table[static_cast<size_t>(f * bx * by + (y / 4) * bx + x / 4)];
    return blocks[k][static_cast<size_t>(4 * (y % 4) + x % 4)];
  }
};

constexpr KT_Pix_A32 kGround{40, 50, 60, 200};

void clear(KT_Pic<>& p) {
  for (int32_t i = 0; i < p.width * p.height; ++i) p.pixels[i] = kGround;
}
KT_Pix_A32 over(KT_Pix_A32 s) {
  KT_Pix_A32 d = kGround;
  // The expected colour comes from the library's own blend, so these tests check which pixels are
  // drawn and not the blend formula.
  KT_blend_pixel(d, s);
  return d;
}

}  // namespace

TEST(VidMap, ReadsTheHeaderAndFindsBlocksAndTable) {
  const Strip s(40, 24, 2);
  KT_Vid v;
  clear_captured_boxes();
  ASSERT_TRUE(v.map(s.bytes.data(), s.bytes.size()));
  EXPECT_TRUE(captured_boxes().empty());
  EXPECT_EQ(v.width, 40);
  EXPECT_EQ(v.height, 24);
  EXPECT_EQ(v.frameCount, 2);
  EXPECT_EQ(v.blockCount, 120);
  EXPECT_EQ(v.blocksX(), 10);
  EXPECT_EQ(v.blocksY(), 6);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(v.blocks), s.bytes.data() + 20);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(v.table), s.bytes.data() + 20 + 64 * 120);
  // 60 entries a frame, 120 in all, ending at the data's end.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(v.table + 120), s.bytes.data() + s.bytes.size());
}

TEST(VidMap, RejectsWhatIsNotKtvfAndStaysAsItWas) {
  const Strip s(8, 8, 1);
  KT_Vid v;
  ASSERT_TRUE(v.map(s.bytes.data()));
  const Bytes picture = ktif(1, 1, {KT_Pix_A32{}});
  clear_captured_boxes();
  EXPECT_FALSE(v.map(picture.data(), picture.size()));
  EXPECT_EQ(v.width, 8);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(v.blocks), s.bytes.data() + 20);
  const std::string text = onlyBoxText();
  EXPECT_NE(text.find("Error: Invalid KTVF header"), std::string::npos) << text;
  EXPECT_NE(text.find("File: KT/KT/Vid\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Proc: KT_Vid::map"), std::string::npos) << text;

  clear_captured_boxes();
  // Two bytes are one table entry; the check needs the size argument, which the first map call
  // leaves out.
  EXPECT_FALSE(v.map(s.bytes.data(), s.bytes.size() - 2));  // table cut short
  EXPECT_EQ(captured_boxes().size(), 1u);
}

TEST(DrawFrame, WholeFramesFollowTheBlockTable) {
  const Strip s(40, 24, 2);
  KT_Vid v;
  ASSERT_TRUE(v.map(s.bytes.data()));
  KT_Pic<> target;
  target.resize(40, 24);
  for (int f = 0; f < 2; ++f) {
    clear(target);
    drawFrame(v, f, target, 0, 0, KT_Rect{0, 0, 40, 24});
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x)
        ASSERT_EQ(target.row(y)[x], over(s.pixel(f, x, y))) << "frame " << f << " at " << x << "," << y;
  }
}

TEST(DrawFrame, PartOfAFrameLandsAtTheGivenPoint) {
  const Strip s(40, 24, 2);
  KT_Vid v;
  ASSERT_TRUE(v.map(s.bytes.data()));
  KT_Pic<> target;
  target.resize(50, 40);
  clear(target);
  const KT_Rect part{5, 3, 13, 10};
  drawFrame(v, 1, target, 20, 11, part);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) {
      // Target (20, 11) shows the part's top left pixel; right and bottom are exclusive.
      const int c = x - 20 + part.left, r = y - 11 + part.top;
      const bool inside = c >= part.left && c < part.right && r >= part.top && r < part.bottom;
      ASSERT_EQ(target.row(y)[x], inside ? over(s.pixel(1, c, r)) : kGround) << x << "," << y;
    }
}

TEST(DrawFrame, ClipsToTheFrameAndIgnoresFramesOutsideTheStrip) {
  // Width 30: eight block columns, of which the last shows two columns only.
  const Strip s(30, 6, 3);
  KT_Vid v;
  ASSERT_TRUE(v.map(s.bytes.data()));
  EXPECT_EQ(v.blocksX(), 8);
  KT_Pic<> target;
  // The target has room for the whole last blocks, so drawing their hidden columns or rows would
  // show up as changed ground.
  target.resize(32, 8);
  clear(target);
  drawFrame(v, 2, target, 0, 0, KT_Rect{0, 0, 32, 8});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(target.row(y)[x], (x < 30 && y < 6) ? over(s.pixel(2, x, y)) : kGround) << x << "," << y;

  clear(target);
  for (int f : {-1, 3}) drawFrame(v, f, target, 0, 0, KT_Rect{0, 0, 30, 6});
  drawFrame(KT_Vid{}, 0, target, 0, 0, KT_Rect{0, 0, 30, 6});
  for (int i = 0; i < 32 * 8; ++i) ASSERT_EQ(target.pixels[i], kGround);
}

TEST(DrawFrame, ABlockNumberPastTheDictionaryDrawsNothing) {
  Strip s(4, 4, 1);
  s.table[0] = 7;  // only one block exists
  // The constructor has already packed the old table, so the bytes must be built again.
  s.bytes = ktvf(4, 4, 1, s.blocks, s.table);
  KT_Vid v;
  // map accepts the bad number, so drawFrame has to deal with it.
  ASSERT_TRUE(v.map(s.bytes.data()));
  KT_Pic<> target;
  target.resize(4, 4);
  clear(target);
  drawFrame(v, 0, target, 0, 0, KT_Rect{0, 0, 4, 4});
  EXPECT_EQ(target.row(3)[3], kGround);
}
