#include "KT/KT/Pic/Base.h"

#include <cstring>

#include "KT/KT_cfuncs.h"

template <class TPix>
KT_Pic_Win32<TPix>::~KT_Pic_Win32() {
  if (dc) DeleteDC(dc);
  if (bitmap) DeleteObject(bitmap);
  // The section's memory went with the bitmap; the base must not see it.
  this->pixels = nullptr;
}

template <class TPix>
bool KT_Pic_Win32<TPix>::resize(int32_t w, int32_t h) {
  this->release();
  if (bitmap) {
    DeleteObject(bitmap);
    bitmap = nullptr;
  }
  this->width = 0;
  this->height = 0;
  this->pixels = nullptr;
  if (w <= 0 || h <= 0) return true;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // negative: rows run top to bottom, as row() expects
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    bitmap = nullptr;
    KT_REPORT("KT_Pic_Win32<TPix>::resize", KT_ERROR_MEMORY_CANNOT_ALLOCATE);
    return false;
  }
  this->pixels = static_cast<TPix*>(bits);
  this->width = w;
  this->height = h;
  return true;
}

template class KT_Pic_Win32<KT_Pix_A32>;
