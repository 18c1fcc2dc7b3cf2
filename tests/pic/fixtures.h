// Byte images of KTIF pictures and KTVF strips built field by field, so the
// readers are checked against the layout rather than against our writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KT/KT/Pic/Base.h"
#include "support/capture.h"

using Bytes = std::vector<unsigned char>;

inline void putU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void putPix(Bytes& b, KT_Pix_A32 p) { b.insert(b.end(), {p.b, p.g, p.r, p.a}); }

inline Bytes ktif(int32_t w, int32_t h, const std::vector<KT_Pix_A32>& px) {
  Bytes b{'K', 'T', 'I', 'F'};
  putU32(b, static_cast<uint32_t>(w));
  putU32(b, static_cast<uint32_t>(h));
  for (KT_Pix_A32 p : px) putPix(b, p);
  return b;
}

// blocks: 16 pixels each (row by row); table: block numbers.
inline Bytes ktvf(int32_t w, int32_t h, int32_t frames, const std::vector<std::vector<KT_Pix_A32>>& blocks,
                  const std::vector<uint16_t>& table) {
  Bytes b{'K', 'T', 'V', 'F'};
  putU32(b, static_cast<uint32_t>(w));
  putU32(b, static_cast<uint32_t>(h));
  putU32(b, static_cast<uint32_t>(blocks.size()));
  putU32(b, static_cast<uint32_t>(frames));
  for (const auto& blk : blocks)
    for (KT_Pix_A32 p : blk) putPix(b, p);
  for (uint16_t k : table) b.insert(b.end(), {static_cast<unsigned char>(k), static_cast<unsigned char>(k >> 8)});
  return b;
}

// The one box reported since the last clear, or an empty text.
inline std::string onlyBoxText() {
  const auto& boxes = captured_boxes();
  return boxes.size() == 1 ? boxes[0].text : std::string();
}
