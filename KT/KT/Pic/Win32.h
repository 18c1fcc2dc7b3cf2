// The Win32 picture: its pixels live in a top-down 32-bit DIB section, so
// the system can draw text into them and copy them to the screen. Included
// by Base.h, after the portable picture; include Base.h, not this file.
#pragma once

#include <windows.h>

template <class TPix>
class KT_Pic_Win32 : public KT_Pic_Base<TPix> {
 public:
  HDC dc = nullptr;          // memory DC with the bitmap selected; owned
  HBITMAP bitmap = nullptr;  // the DIB section that holds the pixels
  BITMAPINFO info{};

  KT_Pic_Win32() = default;
  ~KT_Pic_Win32() override;

  // A new DIB section of w x h pixels (contents undefined), also when the
  // size is the same; a DC made before draws into the new one.
  bool resize(int32_t w, int32_t h) override;

  // The picture's memory DC, made on first use compatible with like (the
  // screen when null), with the bitmap selected. Null when it cannot be made.
  HDC deviceContext(HDC like = nullptr);

 protected:
  void release() override;

 private:
  HGDIOBJ dcDefault_ = nullptr;  // the DC's own bitmap, put back before ours goes
};

extern template class KT_API KT_Pic_Win32<KT_Pix_A32>;
