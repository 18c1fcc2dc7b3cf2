#include "tools/artwork/glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include "KT/KT/gui/KT_Glyphs.h"

namespace art {

namespace {
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

constexpr uint32_t kFirst = 32, kLast = 126;
}  // namespace

std::vector<uint8_t> makeGlyphSet(const std::string& fontFile, double pixelSize, std::string* error) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::vector<uint8_t> out;
  if (FT_Init_FreeType(&lib) != 0) {
    *error = "FreeType does not start";
    return out;
  }
  // A size between whole pixels (a scale of 150) goes in 26.6 units.
  const bool whole = pixelSize == static_cast<double>(static_cast<int>(pixelSize));
  if (FT_New_Face(lib, fontFile.c_str(), 0, &face) != 0 ||
      (whole ? FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize))
             : FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(pixelSize * 64.0 + 0.5), 72, 72)) != 0) {
    *error = "cannot open " + fontFile;
    FT_Done_FreeType(lib);
    return out;
  }
  struct Glyph {
    int32_t advance, left, top;
    uint32_t width, rows;
    std::vector<uint8_t> bits;
  };
  std::vector<Glyph> glyphs;
  std::vector<FT_UInt> indices;
  for (uint32_t c = kFirst; c <= kLast; ++c) {
    const FT_UInt gi = FT_Get_Char_Index(face, c);
    indices.push_back(gi);
    Glyph g{};
    if (FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0) {
      g.advance = static_cast<int32_t>(face->glyph->advance.x);
      if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_Bitmap& bm = face->glyph->bitmap;
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        g.width = bm.width;
        g.rows = bm.rows;
        for (unsigned r = 0; r < bm.rows; ++r) {
          const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
          g.bits.insert(g.bits.end(), row, row + bm.width);
        }
      }
    }
    glyphs.push_back(std::move(g));
  }
  struct Kern {
    uint32_t left, right;
    int32_t x;
  };
  std::vector<Kern> kerns;
  if (FT_HAS_KERNING(face)) {
    for (uint32_t a = 0; a < indices.size(); ++a) {
      for (uint32_t b = 0; b < indices.size(); ++b) {
        FT_Vector k;
        if (indices[a] && indices[b] && FT_Get_Kerning(face, indices[a], indices[b], FT_KERNING_DEFAULT, &k) == 0 &&
            k.x != 0) {
          kerns.push_back({a, b, static_cast<int32_t>(k.x)});
        }
      }
    }
  }
  out.insert(out.end(), {'K', 'T', 'G', 'S'});
  put16(out, KT_Glyphs::kVersion);
  put16(out, static_cast<uint32_t>(pixelSize + 0.5));
  put32(out, static_cast<uint32_t>(face->size->metrics.ascender));
  put32(out, static_cast<uint32_t>(-face->size->metrics.descender));
  put16(out, kFirst);
  put16(out, static_cast<uint32_t>(glyphs.size()));
  put32(out, static_cast<uint32_t>(kerns.size()));
  uint32_t offset = 0;
  for (const Glyph& g : glyphs) {
    put32(out, static_cast<uint32_t>(g.advance));
    put16(out, static_cast<uint32_t>(g.left) & 0xFFFF);
    put16(out, static_cast<uint32_t>(g.top) & 0xFFFF);
    put16(out, g.width);
    put16(out, g.rows);
    put32(out, offset);
    offset += static_cast<uint32_t>(g.bits.size());
  }
  for (const Kern& k : kerns) {
    put16(out, k.left);
    put16(out, k.right);
    put32(out, static_cast<uint32_t>(k.x));
  }
  for (const Glyph& g : glyphs) out.insert(out.end(), g.bits.begin(), g.bits.end());
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return out;
}

}  // namespace art
