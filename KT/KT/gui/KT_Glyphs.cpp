#include "KT/KT/gui/KT_Glyphs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KT/KT/gui/KT_Scale.h"
#include "KT/KT_cfuncs.h"

namespace {
uint32_t u16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t u32(const unsigned char* p) { return u16(p) | u16(p + 2) << 16; }
int32_t i16(const unsigned char* p) { return static_cast<int16_t>(static_cast<uint16_t>(u16(p))); }
int32_t i32(const unsigned char* p) { return static_cast<int32_t>(u32(p)); }

// Next code point of UTF-8 text; a byte that does not start a valid
// sequence stands for itself.
uint32_t nextChar(const unsigned char*& p) {
  const uint32_t c = *p++;
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (c < 0x80 || more == 0) return c;
  uint32_t cp = c & (0x3Fu >> more);
  const unsigned char* q = p;
  for (int i = 0; i < more; ++i, ++q) {
    if ((*q & 0xC0) != 0x80) return c;
    cp = cp << 6 | (*q & 0x3F);
  }
  p = q;
  return cp;
}
}  // namespace

KT_Glyphs::KT_Glyphs(const unsigned char* bytes, std::size_t size) {
  if (!bytes || size < kHeaderSize || std::memcmp(bytes, "KTGS", 4) != 0 || u16(bytes + 4) != kVersion) return;
  pixelSize_ = static_cast<int32_t>(u16(bytes + 6));
  ascender_ = i32(bytes + 8);
  descender_ = i32(bytes + 12);
  first_ = static_cast<int32_t>(u16(bytes + 16));
  count_ = static_cast<int32_t>(u16(bytes + 18));
  kerns_ = static_cast<int32_t>(std::min<uint32_t>(u32(bytes + 20), 1u << 20));
  const std::size_t tables = kHeaderSize + kGlyphSize * static_cast<std::size_t>(count_) +
                             kKernSize * static_cast<std::size_t>(kerns_);
  if (count_ == 0 || tables > size) return;
  glyphs_ = bytes + kHeaderSize;
  kernTable_ = glyphs_ + kGlyphSize * static_cast<std::size_t>(count_);
  bits_ = bytes + tables;
  const std::size_t bitBytes = size - tables;
  // Every glyph's bitmap must lie inside the resource, every pair name glyphs.
  for (int32_t i = 0; i < count_; ++i) {
    const unsigned char* g = glyphs_ + kGlyphSize * static_cast<std::size_t>(i);
    const std::size_t n = static_cast<std::size_t>(u16(g + 8)) * u16(g + 10);
    if (u32(g + 12) > bitBytes || n > bitBytes - u32(g + 12)) return;
  }
  for (int32_t k = 0; k < kerns_; ++k) {
    const unsigned char* e = kernTable_ + kKernSize * static_cast<std::size_t>(k);
    if (static_cast<int32_t>(u16(e)) >= count_ || static_cast<int32_t>(u16(e + 2)) >= count_) return;
  }
  bytes_ = bytes;
  valid_ = true;
}

KT_Glyphs KT_Glyphs::fromModule(int32_t scale) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%s", kResourceName, KT_scale::suffix(scale));
  std::size_t size = 0;
  const unsigned char* bytes = KT_find_resource(name, &size);
  return KT_Glyphs(bytes, size);
}

KT_Glyphs::Glyph KT_Glyphs::glyph(int32_t index) const {
  const unsigned char* g = glyphs_ + kGlyphSize * static_cast<std::size_t>(index);
  return Glyph{i32(g), i16(g + 4), i16(g + 6), static_cast<int32_t>(u16(g + 8)), static_cast<int32_t>(u16(g + 10)),
               bits_ + u32(g + 12)};
}

int32_t KT_Glyphs::indexOf(uint32_t codePoint) const {
  const auto at = [this](uint32_t c) -> int32_t {
    return c >= static_cast<uint32_t>(first_) && c < static_cast<uint32_t>(first_ + count_)
               ? static_cast<int32_t>(c) - first_
               : -1;
  };
  const int32_t i = at(codePoint);
  return i >= 0 ? i : std::max(at('?'), 0);
}

int32_t KT_Glyphs::kerning(int32_t left, int32_t right) const {
  for (int32_t k = 0; k < kerns_; ++k) {
    const unsigned char* e = kernTable_ + kKernSize * static_cast<std::size_t>(k);
    if (static_cast<int32_t>(u16(e)) == left && static_cast<int32_t>(u16(e + 2)) == right) return i32(e + 4);
  }
  return 0;
}

void KT_Glyphs::render(const char* text, int32_t horz, int32_t w, int32_t h, uint8_t* cov) const {
  if (!valid_ || !text || w <= 0 || h <= 0) return;
  // Pass 1: the advance of the whole line, for the alignment.
  int64_t total = 0;
  int32_t prev = -1;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    const int32_t gi = indexOf(nextChar(p));
    if (prev >= 0) total += kerning(prev, gi);
    total += glyph(gi).advance;
    prev = gi;
  }
  int64_t pen = 0;  // 26.6
  if (horz == 0) pen = (int64_t{w} * 64 - total) / 2;
  else if (horz > 0) pen = int64_t{w} * 64 - total;
  const int64_t baseline = ((int64_t{h} * 64 - (int64_t{ascender_} + descender_)) / 2 + ascender_ + 32) >> 6;
  prev = -1;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    const int32_t gi = indexOf(nextChar(p));
    if (prev >= 0) pen += kerning(prev, gi);
    prev = gi;
    const Glyph g = glyph(gi);
    const int64_t ox = ((pen + 32) >> 6) + g.left;
    const int64_t oy = baseline - g.top;
    for (int32_t r = 0; r < g.rows; ++r) {
      const int64_t y = oy + r;
      if (y < 0 || y >= h) continue;
      const unsigned char* src = g.bits + static_cast<std::size_t>(r) * static_cast<std::size_t>(g.width);
      for (int32_t c = 0; c < g.width; ++c) {
        const int64_t x = ox + c;
        if (x < 0 || x >= w) continue;
        uint8_t& d = cov[static_cast<std::size_t>(y * w + x)];
        d = std::max(d, src[c]);
      }
    }
    pen += g.advance;
  }
}
