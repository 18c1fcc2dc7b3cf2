/*
 * Binds KTVF data as a frame strip and draws parts of its frames. Both map functions check the
 * header and then point the strip into the caller's data without copying, so that data must
 * outlive the strip. drawFrame clips the request to frame and target, looks up each touched 4 x 4
 * block in the frame's grid and blends its visible pixels.
 */
#include "KT/KT/Vid.h"

#include <algorithm>
#include <cstring>

#include "KT/KT_cfuncs.h"

namespace {

constexpr std::size_t kKtvfHeader = 20;
constexpr std::size_t kBlockBytes = 64;

// Assembles a little-endian value byte by byte, whatever the alignment of p or the byte order of
// the host.
int32_t readI32(const unsigned char* p) {
  const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(u);
}

// Bytes the header asks for, or 0 when its fields cannot describe a strip.
uint64_t ktvfLength(const unsigned char* bytes) {
  const int64_t w = readI32(bytes + 4);
  const int64_t h = readI32(bytes + 8);
  const int64_t b = readI32(bytes + 12);
  const int64_t f = readI32(bytes + 16);
  // With both sides at most 65536, a frame has at most 2^28 blocks, so the sum below cannot
  // overflow 64 bits.
  if (w < 0 || h < 0 || b < 0 || f < 0 || w > 65536 || h > 65536) return 0;
  const int64_t bx = w > 0 ? (w - 1) / 4 + 1 : 0;
  const int64_t by = h > 0 ? (h - 1) / 4 + 1 : 0;
  // Width 5, height 4, 3 blocks and 2 frames give 20 + 192 + 2 * 2 * 2 = 220 bytes.
  return kKtvfHeader + static_cast<uint64_t>(b) * kBlockBytes +
         2 * static_cast<uint64_t>(f) * static_cast<uint64_t>(bx * by);
}

}  // namespace

bool KT_Vid::map(const void* data) {
  // A missing resource has been reported by the lookup already.
  if (!data) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The fields are assigned only after this check, so a rejected header leaves an earlier binding
  // intact. At least 20 bytes must be readable.
  if (std::memcmp(bytes, "KTVF", 4) != 0 || ktvfLength(bytes) == 0) {
    KT_REPORT("KT_Vid::map", "Invalid KTVF header");
    return false;
  }
  width = readI32(bytes + 4);
  height = readI32(bytes + 8);
  blockCount = readI32(bytes + 12);
  frameCount = readI32(bytes + 16);
  blocks = reinterpret_cast<const KT_Pix_A32*>(bytes + kKtvfHeader);
  table = reinterpret_cast<const uint16_t*>(bytes + kKtvfHeader +
                                            static_cast<std::size_t>(blockCount) * kBlockBytes);
  return true;
}

bool KT_Vid::map(const void* data, std::size_t size) {
  if (!data) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (size < kKtvfHeader) {
    KT_REPORT("KT_Vid::map", "Invalid KTVF header");
    return false;
  }
  // A malformed header has length 0 and passes here; map(data) then reports it, once.
  if (std::memcmp(bytes, "KTVF", 4) == 0 && ktvfLength(bytes) > size) {
    KT_REPORT("KT_Vid::map", "KTVF data shorter than its header says");
    return false;
  }
  return map(data);
}

void drawFrame(const KT_Vid& strip, int32_t f, KT_Pic_Base<KT_Pix_A32>& target, int32_t x,
               int32_t y, const KT_Rect& s) {
  if (!strip.bound() || f < 0 || f >= strip.frameCount || !target.pixels) return;
  // Cut s to the frame, then to what lands inside the target.
  KT_Rect r{std::max(s.left, 0), std::max(s.top, 0), std::min(s.right, strip.width),
            std::min(s.bottom, strip.height)};
  // 64 bits keep the difference from overflowing. With x = -3 and s.left = 2, dx is -5, so frame
  // column 5 is the first to land in the target.
  const int64_t dx = int64_t{x} - s.left;  // target column = dx + frame column
  const int64_t dy = int64_t{y} - s.top;
  r.left = static_cast<int32_t>(std::max<int64_t>(r.left, -dx));
  r.top = static_cast<int32_t>(std::max<int64_t>(r.top, -dy));
  r.right = static_cast<int32_t>(std::min<int64_t>(r.right, target.width - dx));
  r.bottom = static_cast<int32_t>(std::min<int64_t>(r.bottom, target.height - dy));
  // Past this point the ranges are non-empty and not negative, which the divisions by 4 below rely
  // on.
  if (r.left >= r.right || r.top >= r.bottom) return;

  const int32_t bx = strip.blocksX();
  const uint16_t* grid = strip.table + static_cast<std::ptrdiff_t>(f) * bx * strip.blocksY();
  for (int32_t i = r.top / 4; i <= (r.bottom - 1) / 4; ++i) {
    // Rows 3 to 8 touch block rows 0, 1 and 2, cut to 3, 4 to 7 and 8.
    const int32_t top = std::max(r.top, 4 * i);
    const int32_t bottom = std::min(r.bottom, 4 * i + 4);
    for (int32_t j = r.left / 4; j <= (r.right - 1) / 4; ++j) {
      const uint16_t k = grid[i * bx + j];
      if (k >= strip.blockCount) continue;  // a corrupt number draws nothing
      const KT_Pix_A32* block = strip.blocks + static_cast<std::ptrdiff_t>(k) * 16;
      const int32_t left = std::max(r.left, 4 * j);
      const int32_t right = std::min(r.right, 4 * j + 4);
      for (int32_t row = top; row < bottom; ++row) {
        KT_Pix_A32* dst = target.row(static_cast<int32_t>(dy + row));
        // A block holds 16 pixels row by row, four to a row.
        const KT_Pix_A32* src = block + 4 * (row - 4 * i);
        for (int32_t c = left; c < right; ++c) KT_blend_pixel(dst[dx + c], src[c - 4 * j]);
      }
    }
  }
}
