// Pictures in DIB sections: the DC a picture gives follows its resizes,
// and a replaced section is really freed, also while a DC holds it.
#include <gtest/gtest.h>

#include <windows.h>

#include "KT/KT/Pic/Base.h"
#include "fixture.h"

using namespace guitest;

TEST(PicWin32, DeviceContextFollowsResizesAndOldSectionsAreFreed) {
  KT_Pic<> p;
  ASSERT_TRUE(p.resize(4, 4));
  HDC dc = p.deviceContext();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(p.deviceContext(), dc) << "made once";
  HBITMAP first = p.bitmap;
  ASSERT_TRUE(p.resize(8, 8));
  EXPECT_EQ(GetObjectType(first), 0u) << "the first section is gone although the DC held it";
  EXPECT_TRUE(p.owned());
  SetPixel(dc, 7, 7, RGB(255, 0, 0));
  GdiFlush();
  EXPECT_EQ(p.row(7)[7].r, 255) << "drawing through the DC reaches the new pixels";

  // Bound to resource data, the picture keeps no section of its own.
  HBITMAP second = p.bitmap;
  const std::vector<uint8_t> data = ktif(2, 2, [](int32_t, int32_t) { return px(0xFF112233u); });
  ASSERT_TRUE(p.map(data.data()));
  EXPECT_FALSE(p.owned());
  EXPECT_EQ(p.bitmap, nullptr);
  EXPECT_EQ(GetObjectType(second), 0u);
}
