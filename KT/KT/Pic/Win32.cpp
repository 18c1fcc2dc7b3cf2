/*
 * Keeps a picture's pixels in a DIB section that a memory DC can draw into. resize replaces the
 * bitmap but keeps the DC, and deviceContext makes the DC on first use; whichever comes second
 * selects the bitmap.
 */
#include "KT/KT/Pic/Base.h"

#include <cstring>

#include "KT/KT_cfuncs.h"

template <class TPix>
KT_Pic_Win32<TPix>::~KT_Pic_Win32() {
  // Must come before DeleteDC, since release still selects the default bitmap back into dc.
  release();
  if (dc) DeleteDC(dc);
  dc = nullptr;
}

template <class TPix>
void KT_Pic_Win32<TPix>::release() {
  // A bitmap selected into a DC cannot be deleted: select the DC's own back.
  if (bitmap) {
    if (dc && dcDefault_) SelectObject(dc, dcDefault_);
    DeleteObject(bitmap);
    bitmap = nullptr;
  }
  // The pixels went with the bitmap; the base class only forgets its pointer, as heap_ is false
  // for adopted storage.
  KT_Pic_Base<TPix>::release();
}

template <class TPix>
bool KT_Pic_Win32<TPix>::resize(int32_t w, int32_t h) {
  release();
  this->width = 0;
  this->height = 0;
  this->pixels = nullptr;
  if (w <= 0 || h <= 0) return true;
  if (static_cast<int64_t>(w) * h > KT_Pic_Base<TPix>::maxPixels) {
    KT_REPORT("KT_Pic_Win32<TPix>::resize", KT_ERROR_MEMORY_CANNOT_ALLOCATE);
    return false;
  }
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // negative: rows run top to bottom, as row() expects
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!made || !bits) {
    if (made) DeleteObject(made);
    KT_REPORT("KT_Pic_Win32<TPix>::resize", KT_ERROR_MEMORY_CANNOT_ALLOCATE);
    return false;
  }
  bitmap = made;
  // adoptStorage calls the base class's release by name, so the bitmap just stored survives.
  this->adoptStorage(static_cast<TPix*>(bits));
  this->pixels = static_cast<TPix*>(bits);
  this->width = w;
  this->height = h;
  if (dc) {
    HGDIOBJ old = SelectObject(dc, bitmap);
    if (!dcDefault_) dcDefault_ = old;
  }
  return true;
}

template <class TPix>
HDC KT_Pic_Win32<TPix>::deviceContext(HDC like) {
  // Once the DC exists, like has no effect.
  if (dc) return dc;
  dc = CreateCompatibleDC(like);
  if (dc && bitmap) dcDefault_ = SelectObject(dc, bitmap);
  return dc;
}

template class KT_Pic_Win32<KT_Pix_A32>;
