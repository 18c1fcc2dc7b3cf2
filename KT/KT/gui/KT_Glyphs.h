// A set of pre-rendered glyphs (coverage bitmaps with their metrics), read in
// place from a module resource. Texts drawn from it look the same on every
// platform, whatever fonts the system has.
//
// Resource layout, little-endian:
//   "KTGS", u16 version (1), u16 pixel size, i32 ascender, i32 descender
//   (26.6 pixels, the descender positive), u16 first code point, u16 glyph
//   count, u32 kerning pair count; per glyph: i32 advance (26.6), i16 left,
//   i16 top, u16 width, u16 rows, u32 offset of its coverage bytes; per
//   kerning pair: u16 left index, u16 right index, i32 x (26.6); then the
//   coverage bytes, width x rows each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KT/KT_export.h"

class KT_API KT_Glyphs {
 public:
  static constexpr uint16_t kVersion = 1;
  static constexpr std::size_t kHeaderSize = 24;
  static constexpr std::size_t kGlyphSize = 16;
  static constexpr std::size_t kKernSize = 8;

  // The module's glyph set for texts without a font of their own.
  static constexpr const char* kResourceName = "GLYPHS";

  // A view of bytes that hold a whole, consistent set; invalid otherwise.
  KT_Glyphs(const unsigned char* bytes, std::size_t size);
  // The module's glyph set, or an invalid view when it has none; at another
  // scale the set rendered for it (the name with KT_scale::suffix).
  static KT_Glyphs fromModule(int32_t scale = 100);

  bool valid() const { return valid_; }
  int32_t pixelSize() const { return pixelSize_; }

  // Coverage of one line of text, w x h bytes: aligned by horz (0 centred,
  // negative left, positive right), centred vertically, cut at the edges.
  // Code points outside the set draw as '?'.
  void render(const char* text, int32_t horz, int32_t w, int32_t h, uint8_t* coverage) const;

 private:
  struct Glyph {
    int32_t advance;
    int32_t left, top;
    int32_t width, rows;
    const unsigned char* bits;
  };
  Glyph glyph(int32_t index) const;
  int32_t indexOf(uint32_t codePoint) const;
  int32_t kerning(int32_t left, int32_t right) const;

  const unsigned char* bytes_ = nullptr;
  bool valid_ = false;
  int32_t pixelSize_ = 0;
  int32_t ascender_ = 0, descender_ = 0;
  int32_t first_ = 0, count_ = 0, kerns_ = 0;
  const unsigned char* glyphs_ = nullptr;
  const unsigned char* kernTable_ = nullptr;
  const unsigned char* bits_ = nullptr;
};
