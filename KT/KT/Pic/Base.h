// Pictures of 32-bit straight-alpha pixels and the one blending rule every
// widget draws with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KT/KT_export.h"

// One pixel: bytes blue, green, red, alpha in memory, so the little-endian
// word reads 0xAARRGGBB. Colours are not multiplied by alpha.
struct KT_Pix_A32 {
  uint8_t b = 0;
  uint8_t g = 0;
  uint8_t r = 0;
  uint8_t a = 0;

  static constexpr KT_Pix_A32 ofWord(uint32_t argb) {
    return KT_Pix_A32{static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 8),
                      static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 24)};
  }
  constexpr uint32_t word() const {
    return static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(a) << 24;
  }
  friend constexpr bool operator==(const KT_Pix_A32&, const KT_Pix_A32&) = default;
};
static_assert(sizeof(KT_Pix_A32) == 4, "a pixel is one 32-bit word");

// A rectangle: right and bottom are exclusive.
struct KT_Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  constexpr int32_t width() const { return right - left; }
  constexpr int32_t height() const { return bottom - top; }
  friend constexpr bool operator==(const KT_Rect&, const KT_Rect&) = default;
};

// d <- d + floor((s - d) * a / 256) for each colour channel and for alpha
// itself (with s = a). Exact integer arithmetic: the result stays between d
// and s, so an opaque source lands one step short when it is the brighter.
constexpr uint8_t KT_blend_channel(uint8_t d, uint8_t s, int a) {
  return static_cast<uint8_t>(d + (((static_cast<int>(s) - d) * a) >> 8));
}
constexpr void KT_blend_pixel(KT_Pix_A32& d, KT_Pix_A32 s) {
  const int a = s.a;
  d.b = KT_blend_channel(d.b, s.b, a);
  d.g = KT_blend_channel(d.g, s.g, a);
  d.r = KT_blend_channel(d.r, s.r, a);
  d.a = KT_blend_channel(d.a, s.a, a);
}

// The portable picture: width x height pixels, rows top to bottom with no
// gap. After resize it owns its storage; after map it is bound read-only to
// KTIF data that lives as long as the module.
template <class TPix>
class KT_Pic_Base {
 public:
  // Largest picture we agree to hold: keeps every index within 32 bits.
  static constexpr int64_t maxPixels = int64_t{1} << 28;

  int32_t width = 0;
  int32_t height = 0;
  TPix* pixels = nullptr;

  KT_Pic_Base() = default;
  KT_Pic_Base(const KT_Pic_Base&) = delete;
  KT_Pic_Base& operator=(const KT_Pic_Base&) = delete;
  virtual ~KT_Pic_Base();

  // New storage of w x h pixels, contents undefined. A size of zero (or a
  // negative one) leaves the picture empty; false when memory runs out, the
  // picture is then empty too.
  virtual bool resize(int32_t w, int32_t h);

  TPix* row(int32_t y) const { return pixels + static_cast<std::ptrdiff_t>(y) * width; }

  // Binds the picture to KTIF data ("KTIF", width, height, pixels). With a
  // size, data shorter than its header says is rejected as well. A picture
  // that is not KTIF data is reported and stays as it was.
  bool map(const void* data);
  bool map(const void* data, std::size_t size);

  bool empty() const { return pixels == nullptr; }
  // True while the pixels are storage of the picture's own (not a mapping).
  bool owned() const { return pixels != nullptr && pixels == storage_; }

 protected:
  // Gives up the picture's own storage; the fields are the caller's to set.
  virtual void release();
  // Makes p the picture's own storage, managed by a derived picture (a
  // system bitmap): owned() holds for it, release() does not free it.
  void adoptStorage(TPix* p) {
    KT_Pic_Base::release();
    storage_ = p;
  }

 private:
  bool bind(const unsigned char* bytes);
  TPix* storage_ = nullptr;
  bool heap_ = false;  // storage_ came from resize's new[]
};

extern template class KT_API KT_Pic_Base<KT_Pix_A32>;

// Draws the part s of the source into the target so that s's top-left lands
// at (x, y). Source pixels repeat beyond the source's size (tiling); the
// target rows and columns outside the target are skipped.
KT_API void blend(const KT_Pic_Base<KT_Pix_A32>& source, KT_Pic_Base<KT_Pix_A32>& target,
                  int32_t x, int32_t y, const KT_Rect& s);

// The picture the toolkit instantiates. On Win32 its pixels live in a DIB
// section so the system can draw into them and copy them to the screen; on
// other platforms it is plain memory.
#if defined(_WIN32)
#include "KT/KT/Pic/Win32.h"
template <class TPix = KT_Pix_A32>
class KT_Pic : public KT_Pic_Win32<TPix> {};
#else
template <class TPix = KT_Pix_A32>
class KT_Pic : public KT_Pic_Base<TPix> {};
#endif
