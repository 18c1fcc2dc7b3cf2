#include "tools/artwork/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>

namespace art {
namespace {

FT_Library lib(void* p) { return static_cast<FT_Library>(p); }
FT_Face face(void* p) { return static_cast<FT_Face>(p); }

// Light hinting keeps small captions crisp without distorting the shapes.
constexpr FT_Int32 kLoad = FT_LOAD_TARGET_LIGHT;

}  // namespace

Font::~Font() {
  if (m_face) FT_Done_Face(face(m_face));
  if (m_library) FT_Done_FreeType(lib(m_library));
}

bool Font::open(const std::string& path, std::string* error) {
  FT_Library l = nullptr;
  if (FT_Init_FreeType(&l) != 0) {
    *error = "cannot start FreeType";
    return false;
  }
  m_library = l;
  FT_Face f = nullptr;
  if (FT_New_Face(l, path.c_str(), 0, &f) != 0) {
    *error = path + ": cannot open the font";
    return false;
  }
  m_face = f;
  return true;
}

bool Font::setSize(int size, float scale) {
  if (scale == 1.0f) return FT_Set_Pixel_Sizes(face(m_face), 0, static_cast<FT_UInt>(size)) == 0;
  const auto h = static_cast<FT_F26Dot6>(std::lround(static_cast<double>(size) * scale * 64.0));
  return FT_Set_Char_Size(face(m_face), 0, h, 72, 72) == 0;
}

namespace {
int scaledTracking(int tracking, float scale) { return static_cast<int>(std::lround(tracking * static_cast<double>(scale))); }
}  // namespace

int Font::measure(const std::string& text, int size, int tracking, float scale) {
  if (!setSize(size, scale)) return 0;
  tracking = scaledTracking(tracking, scale);
  int pen = 0;
  FT_UInt previous = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const FT_UInt glyph = FT_Get_Char_Index(face(m_face), static_cast<unsigned char>(text[i]));
    if (previous && FT_HAS_KERNING(face(m_face))) {
      FT_Vector k;
      FT_Get_Kerning(face(m_face), previous, glyph, FT_KERNING_DEFAULT, &k);
      pen += static_cast<int>(k.x >> 6);
    }
    if (FT_Load_Glyph(face(m_face), glyph, kLoad) != 0) continue;
    pen += static_cast<int>(face(m_face)->glyph->advance.x >> 6);
    if (i + 1 < text.size()) pen += tracking;
    previous = glyph;
  }
  return pen;
}

int Font::capHeight(int size, float scale) {
  if (!setSize(size, scale)) return 0;
  const FT_UInt glyph = FT_Get_Char_Index(face(m_face), 'H');
  if (FT_Load_Glyph(face(m_face), glyph, kLoad) != 0) return devicePos(size, scale);
  return static_cast<int>(face(m_face)->glyph->metrics.horiBearingY >> 6);
}

void Font::draw(Canvas& c, const std::string& text, int x, int y, int size, Color col,
                int tracking) {
  if (!setSize(size, c.scale())) return;
  tracking = scaledTracking(tracking, c.scale());
  int pen = x;
  FT_UInt previous = 0;
  for (unsigned char ch : text) {
    const FT_UInt glyph = FT_Get_Char_Index(face(m_face), ch);
    if (previous && FT_HAS_KERNING(face(m_face))) {
      FT_Vector k;
      FT_Get_Kerning(face(m_face), previous, glyph, FT_KERNING_DEFAULT, &k);
      pen += static_cast<int>(k.x >> 6);
    }
    previous = glyph;
    if (FT_Load_Glyph(face(m_face), glyph, kLoad | FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face(m_face)->glyph;
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned r = 0; r < bm.rows; ++r)
      for (unsigned q = 0; q < bm.width; ++q) {
        const float k = bm.buffer[r * static_cast<unsigned>(bm.pitch) + q] / 255.0f;
        if (k > 0) c.over(pen + g->bitmap_left + static_cast<int>(q), y - g->bitmap_top + static_cast<int>(r), col, k);
      }
    pen += static_cast<int>(g->advance.x >> 6) + tracking;
  }
}

}  // namespace art
