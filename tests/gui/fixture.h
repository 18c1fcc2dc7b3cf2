// Test pictures and strips built in memory and installed as resources.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KT/KT/Pic/Base.h"
#include "KT/KT_cfuncs.h"

namespace guitest {

using PixelFn = std::function<KT_Pix_A32(int32_t x, int32_t y)>;
using FramePixelFn = std::function<KT_Pix_A32(int32_t f, int32_t x, int32_t y)>;

// Appends the lowest byte first whatever the machine's byte order: 0x11223344 goes out as 44 33 22
// 11.
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 12-byte header (tag, width, height) and then the pixels row by row from the top, 4 bytes each,
// so a 2 x 2 picture takes 12 + 16 = 28 bytes.
inline std::vector<uint8_t> ktif(int32_t w, int32_t h, const PixelFn& px) {
  std::vector<uint8_t> out{'K', 'T', 'I', 'F'};
  put32(out, static_cast<uint32_t>(w));
  put32(out, static_cast<uint32_t>(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) put32(out, px(x, y).word());
  return out;
}

// Every block of every frame stored on its own (no sharing).
inline std::vector<uint8_t> ktvf(int32_t w, int32_t h, int32_t frames, const FramePixelFn& px) {
  // Rounds up to whole 4 x 4 blocks: a width of 10 gives 9 / 4 + 1 = 3 blocks, a width of 8 gives
  // 7 / 4 + 1 = 2.
  const int32_t bx = (w - 1) / 4 + 1, by = (h - 1) / 4 + 1;
  const int32_t blocks = frames * bx * by;
  std::vector<uint8_t> out{'K', 'T', 'V', 'F'};
  put32(out, static_cast<uint32_t>(w));
  put32(out, static_cast<uint32_t>(h));
  put32(out, static_cast<uint32_t>(blocks));
  put32(out, static_cast<uint32_t>(frames));
  for (int32_t f = 0; f < frames; ++f)
    for (int32_t i = 0; i < by; ++i)
      for (int32_t j = 0; j < bx; ++j)
        for (int32_t v = 0; v < 4; ++v)
          for (int32_t u = 0; u < 4; ++u) {
            const int32_t x = 4 * j + u, y = 4 * i + v;
            // Blocks at the right and bottom edges are stored whole; their cells outside the frame
            // are zero and px is not asked for them.
            put32(out, (x < w && y < h) ? px(f, x, y).word() : 0u);
          }
  // The block table after the pixels: entry k names block k in two bytes, low byte first, so the
  // numbering holds for up to 65536 blocks.
  for (int32_t k = 0; k < blocks; ++k) {
    out.push_back(static_cast<uint8_t>(k));
    out.push_back(static_cast<uint8_t>(k >> 8));
  }
  return out;
}

// Installs the named resources; they stay installed for the process.
inline void install(std::vector<std::pair<std::string, std::vector<uint8_t>>> items) {
  // Static because the table keeps bare pointers into these strings and vectors. Growing the store
  // can move short strings, so the table is rebuilt from the whole store on each call.
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> store;
  static std::vector<KT_ResourceEntry> table;
  for (auto& it : items) store.push_back(std::move(it));
  table.clear();
  for (auto& it : store) table.push_back({it.first.c_str(), it.second.data(), it.second.size()});
  // The table is handed over without a count; this null entry marks its end.
  table.push_back({nullptr, nullptr, 0});
  KT_set_resource_table(table.data());
}

constexpr KT_Pix_A32 px(uint32_t argb) { return KT_Pix_A32::ofWord(argb); }

// The pixel an opaque-target-free composition gives: src blended over 0.
inline KT_Pix_A32 over(KT_Pix_A32 d, KT_Pix_A32 s) {
  KT_blend_pixel(d, s);
  return d;
}

}  // namespace guitest
