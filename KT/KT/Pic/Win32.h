// The Win32 picture: its pixels live in a top-down 32-bit DIB section, so
// the system can draw text into them and copy them to the screen. Included
// by Base.h, after the portable picture; include Base.h, not this file.
#pragma once

#include <windows.h>

template <class TPix>
class KT_Pic_Win32 : public KT_Pic_Base<TPix> {
 public:
  HDC dc = nullptr;          // memory DC created by the picture's user, owned here
  HBITMAP bitmap = nullptr;  // the DIB section that holds the pixels
  BITMAPINFO info{};

  ~KT_Pic_Win32() override;
  bool resize(int32_t w, int32_t h) override;
};

extern template class KT_API KT_Pic_Win32<KT_Pix_A32>;
