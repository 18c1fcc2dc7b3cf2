#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "KT/KT/Vid.h"
#include "tools/ktimg/ktimg_io.h"

namespace {

// Two 6 x 5 frames: the first block of each frame is the same, the rest
// differs, and pixels past the frame edge are never stored.
ktimg::Image twoFrames() {
  ktimg::Image im(6, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool shared = x < 4 && y % 5 < 4;
      im.at(x, y) = shared ? KT_Pix_A32{1, 2, 3, 255}
                           : KT_Pix_A32{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 9, 200};
    }
  return im;
}

std::string tempPath(const char* name) {
  return std::string(::testing::TempDir()) + "/" + name + "." + std::to_string(::getpid());
}

}  // namespace

TEST(Convert, StripStoresIdenticalBlocksOnceAndDecodesBack) {
  const ktimg::Image frames = twoFrames();
  std::string error;
  const ktimg::Bytes data = ktimg::encodeKtvf(frames, 5, &error);
  ASSERT_FALSE(data.empty()) << error;
  KT_Vid v;
  ASSERT_TRUE(v.map(data.data(), data.size()));
  EXPECT_EQ(v.frameCount, 2);
  EXPECT_EQ(v.blocksX(), 2);
  EXPECT_EQ(v.blocksY(), 2);
  // Per frame: the shared block, one for columns 4-5, one for the fifth
  // row under the shared block, one for the corner; all but the first differ.
  EXPECT_EQ(v.blockCount, 7);
  EXPECT_EQ(v.table[0], v.table[4]);

  ktimg::Image back;
  int32_t count = 0;
  ASSERT_TRUE(ktimg::decodeKtvf(data, &back, &count, &error)) << error;
  EXPECT_EQ(count, 2);
  ASSERT_EQ(back.width, 6);
  ASSERT_EQ(back.height, 10);
  EXPECT_TRUE(back.pixels == frames.pixels);
  EXPECT_EQ(ktimg::encodeKtvf(back, 5, &error), data);
}

TEST(Convert, PngRoundTripKeepsEveryPixelAndRejectsBadData) {
  const ktimg::Image frames = twoFrames();
  const std::string png = tempPath("frames.png");
  std::string error;
  ASSERT_TRUE(ktimg::writePng(png, frames, &error)) << error;
  ktimg::Image read;
  ASSERT_TRUE(ktimg::readPng(png, &read, &error)) << error;
  std::remove(png.c_str());
  EXPECT_EQ(read.width, 6);
  EXPECT_EQ(read.height, 10);
  EXPECT_TRUE(read.pixels == frames.pixels);

  ktimg::Image single;
  EXPECT_TRUE(ktimg::decodeKtif(ktimg::encodeKtif(frames), &single, &error));
  EXPECT_TRUE(single.pixels == frames.pixels);

  ktimg::Bytes cut = ktimg::encodeKtif(frames);
  cut.pop_back();
  EXPECT_FALSE(ktimg::decodeKtif(cut, &single, &error));
  EXPECT_TRUE(ktimg::encodeKtvf(frames, 3, &error).empty());  // 10 rows are not frames of 3
  EXPECT_FALSE(ktimg::readPng(tempPath("missing.png"), &read, &error));
}
