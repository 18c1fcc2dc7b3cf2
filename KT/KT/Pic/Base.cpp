/*
 * Gives pictures their pixels and blends one picture into another. A picture gets heap storage
 * from resize or points into KTIF bytes given to map, and both paths call release before they set
 * the fields. Both map overloads end in the same header check and then bind, so rejected data
 * leaves the picture as it was. blend clips to the target and wraps around in the source.
 */
#include "KT/KT/Pic/Base.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "KT/KT_cfuncs.h"

namespace {

constexpr std::size_t kKtifHeader = 12;

// Builds the little-endian value byte by byte, so p needs no alignment. The casts come before the
// shifts because a byte of 128 or more shifted by 24 would overflow int.
int32_t readI32(const unsigned char* p) {
  const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(u);
}

constexpr int64_t kMaxPixels = KT_Pic_Base<KT_Pix_A32>::maxPixels;

// c mod n for any c, with n > 0.
int32_t wrap(int64_t c, int32_t n) {
  // The remainder takes the sign of c: -1 % 8 is -1, which becomes 7.
  int64_t m = c % n;
  return static_cast<int32_t>(m < 0 ? m + n : m);
}

}  // namespace

template <class TPix>
KT_Pic_Base<TPix>::~KT_Pic_Base() {
  release();
}

template <class TPix>
void KT_Pic_Base<TPix>::release() {
  // Only resize's array is freed here; adopted storage is merely forgotten.
  if (heap_) delete[] storage_;
  storage_ = nullptr;
  heap_ = false;
}

template <class TPix>
bool KT_Pic_Base<TPix>::resize(int32_t w, int32_t h) {
  release();
  width = 0;
  height = 0;
  pixels = nullptr;
  if (w <= 0 || h <= 0) return true;
  // The product is taken in 64 bits: 65536 x 65536 would not fit in 32.
  if (static_cast<int64_t>(w) * h > kMaxPixels) {
    KT_REPORT("KT_Pic_Base<TPix>::resize", KT_ERROR_MEMORY_CANNOT_ALLOCATE);
    return false;
  }
  storage_ = new (std::nothrow) TPix[static_cast<std::size_t>(w) * static_cast<std::size_t>(h)];
  heap_ = storage_ != nullptr;
  if (!storage_) {
    KT_REPORT("KT_Pic_Base<TPix>::resize", KT_ERROR_MEMORY_CANNOT_ALLOCATE);
    return false;
  }
  width = w;
  height = h;
  pixels = storage_;
  return true;
}

// Expects a header map has checked. storage_ stays null, so owned() is false for a mapping.
template <class TPix>
bool KT_Pic_Base<TPix>::bind(const unsigned char* bytes) {
  release();
  width = readI32(bytes + 4);
  height = readI32(bytes + 8);
  // The module's resources are read in place and never written.
  pixels = reinterpret_cast<TPix*>(const_cast<unsigned char*>(bytes + kKtifHeader));
  return true;
}

template <class TPix>
bool KT_Pic_Base<TPix>::map(const void* data) {
  // A missing resource has been reported by the lookup already.
  if (!data) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // A zero width or height passes and leaves pixels non-null, which is why blend tests the
  // source's sizes too.
  if (std::memcmp(bytes, "KTIF", 4) != 0 || readI32(bytes + 4) < 0 || readI32(bytes + 8) < 0 ||
      static_cast<int64_t>(readI32(bytes + 4)) * readI32(bytes + 8) > kMaxPixels) {
    KT_REPORT("KT_Pic_Base<TPix>::map", "Invalid KTIF header");
    return false;
  }
  return bind(bytes);
}

template <class TPix>
bool KT_Pic_Base<TPix>::map(const void* data, std::size_t size) {
  if (!data) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (size < kKtifHeader) {
    KT_REPORT("KT_Pic_Base<TPix>::map", "Invalid KTIF header");
    return false;
  }
  if (std::memcmp(bytes, "KTIF", 4) == 0) {
    const int64_t w = readI32(bytes + 4);
    const int64_t h = readI32(bytes + 8);
    // A 2 x 3 picture needs 12 + 6 * 4 = 36 bytes, so 35 are rejected. A bad tag or size falls
    // through to the other map, which reports it.
    if (w >= 0 && h >= 0 && w * h <= kMaxPixels &&
        kKtifHeader + static_cast<uint64_t>(w * h) * sizeof(TPix) > size) {
      KT_REPORT("KT_Pic_Base<TPix>::map", "KTIF data shorter than its header says");
      return false;
    }
  }
  return map(data);
}

template class KT_Pic_Base<KT_Pix_A32>;

void blend(const KT_Pic_Base<KT_Pix_A32>& source, KT_Pic_Base<KT_Pix_A32>& target, int32_t x,
           int32_t y, const KT_Rect& s) {
  if (!source.pixels || source.width <= 0 || source.height <= 0 || !target.pixels) return;
  // Target coordinates of the first and one-past-last drawn pixel, cut to
  // the target so that a careless rectangle cannot write outside it.
  const int64_t tx0 = std::max<int64_t>(x, 0);
  const int64_t ty0 = std::max<int64_t>(y, 0);
  const int64_t tx1 = std::min<int64_t>(int64_t{x} + s.right - s.left, target.width);
  const int64_t ty1 = std::min<int64_t>(int64_t{y} + s.bottom - s.top, target.height);
  if (tx0 >= tx1 || ty0 >= ty1) return;
  // Columns cut off at the left still count in the source: with x = -3, s.left = 0 and a source 4
  // wide, drawing starts at source column 3 and goes on with 0.
  const int64_t c0 = s.left + (tx0 - x);
  const int64_t r0 = s.top + (ty0 - y);
  const int32_t sc0 = wrap(c0, source.width);
  int32_t sr = wrap(r0, source.height);
  for (int64_t ty = ty0; ty < ty1; ++ty) {
    const KT_Pix_A32* src = source.row(sr);
    KT_Pix_A32* dst = target.row(static_cast<int32_t>(ty));
    int32_t sc = sc0;
    for (int64_t tx = tx0; tx < tx1; ++tx) {
      KT_blend_pixel(dst[tx], src[sc]);
      if (++sc == source.width) sc = 0;
    }
    if (++sr == source.height) sr = 0;
  }
}
