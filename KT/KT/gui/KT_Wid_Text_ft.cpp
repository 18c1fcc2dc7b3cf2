#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KT/KT/gui/KT_Wid_Text.h"
#include "KT/KT/gui/KT_Win.h"
#include "KT/KT_cfuncs.h"

struct KT_Font {
  FT_Face face = nullptr;
  int32_t pixelSize = 0;
  bool synthBold = false;
};

namespace {

// FreeType's library and faces are not thread-safe: every use of them, from
// any editor thread of any window, goes through this one lock. Texts are
// rendered rarely (a value text after a change), so it is never contended
// for long.
struct FontCache {
  std::mutex lock;
  FT_Library library = nullptr;
  bool initTried = false;
  bool toldMissing = false;
  struct Face {
    std::string file;
    int index;
    FT_Face face;
  };
  std::vector<Face> faces;
  std::vector<std::unique_ptr<KT_Font>> fonts;

  ~FontCache() {
    for (Face& f : faces) FT_Done_Face(f.face);
    if (library) FT_Done_FreeType(library);
  }

  FT_Face faceFor(const std::string& file, int index) {
    for (Face& f : faces) {
      if (f.file == file && f.index == index) return f.face;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(library, file.c_str(), index, &face) != 0) return nullptr;
    faces.push_back({file, index, face});
    return face;
  }

  // fontconfig's best match for the family, or the face files that ship
  // with the build's font package when fontconfig has none.
  FT_Face match(const char* family, bool bold, bool& synthBold) {
    synthBold = false;
    if (FcPattern* pat = FcPatternCreate()) {
      FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
      FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
      FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
      FcConfigSubstitute(nullptr, pat, FcMatchPattern);
      FcDefaultSubstitute(pat);
      FcResult result = FcResultNoMatch;
      FcPattern* found = FcFontMatch(nullptr, pat, &result);
      FcPatternDestroy(pat);
      if (found) {
        FcChar8* file = nullptr;
        int index = 0;
        int weight = FC_WEIGHT_REGULAR;
        FT_Face face = nullptr;
        if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
          FcPatternGetInteger(found, FC_INDEX, 0, &index);
          FcPatternGetInteger(found, FC_WEIGHT, 0, &weight);
          face = faceFor(reinterpret_cast<const char*>(file), index);
        }
        FcPatternDestroy(found);
        if (face) {
          synthBold = bold && weight < FC_WEIGHT_DEMIBOLD;
          return face;
        }
      }
    }
    const char* fallback = bold ? "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
                                : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    return faceFor(fallback, 0);
  }

  // Caller holds the lock.
  KT_Font* find(const char* family, int32_t pixelSize, bool bold) {
    if (!initTried) {
      initTried = true;
      if (FT_Init_FreeType(&library) != 0) library = nullptr;
      FcInit();
    }
    if (!library || pixelSize <= 0) return nullptr;
    bool synth = false;
    FT_Face face = match(family ? family : "DejaVu Sans", bold, synth);
    if (!face) {
      if (!toldMissing) {
        toldMissing = true;
        KT_say("KT_Wid_Text: no usable font was found; texts stay empty. "
               "Install fonts-dejavu-core or any sans-serif font.");
      }
      return nullptr;
    }
    for (auto& f : fonts) {
      if (f->face == face && f->pixelSize == pixelSize && f->synthBold == synth) return f.get();
    }
    fonts.push_back(std::make_unique<KT_Font>(KT_Font{face, pixelSize, synth}));
    return fonts.back().get();
  }
};

FontCache& cache() {
  static FontCache c;
  return c;
}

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

bool loadGlyph(const KT_Font& f, FT_UInt index, bool render) {
  if (FT_Load_Glyph(f.face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0) return false;
  if (f.synthBold) FT_GlyphSlot_Embolden(f.face->glyph);
  return !render || FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_NORMAL) == 0;
}

// Glyph coverage of one line of text, w x h bytes: aligned by horz,
// centred vertically, cut at the edges.
void renderCoverage(const KT_Font& f, const char* text, int32_t horz, int32_t w, int32_t h,
                    std::vector<uint8_t>& cov) {
  FT_Face face = f.face;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(f.pixelSize)) != 0) return;
  const bool kerning = FT_HAS_KERNING(face);
  // Pass 1: the advance of the whole line, for the alignment.
  int64_t total = 0;
  FT_UInt prev = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    const FT_UInt gi = FT_Get_Char_Index(face, nextChar(p));
    if (kerning && prev && gi) {
      FT_Vector k;
      if (FT_Get_Kerning(face, prev, gi, FT_KERNING_DEFAULT, &k) == 0) total += k.x;
    }
    if (loadGlyph(f, gi, false)) total += face->glyph->advance.x;
    prev = gi;
  }
  int64_t pen = 0;  // 26.6
  if (horz == 0) pen = (int64_t{w} * 64 - total) / 2;
  else if (horz > 0) pen = int64_t{w} * 64 - total;
  const int64_t asc = face->size->metrics.ascender;
  const int64_t desc = -face->size->metrics.descender;
  const int64_t baseline = ((int64_t{h} * 64 - (asc + desc)) / 2 + asc + 32) >> 6;
  prev = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    const FT_UInt gi = FT_Get_Char_Index(face, nextChar(p));
    if (kerning && prev && gi) {
      FT_Vector k;
      if (FT_Get_Kerning(face, prev, gi, FT_KERNING_DEFAULT, &k) == 0) pen += k.x;
    }
    prev = gi;
    if (!loadGlyph(f, gi, true)) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    const int64_t ox = ((pen + 32) >> 6) + g->bitmap_left;
    const int64_t oy = baseline - g->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const int64_t y = oy + r;
      if (y < 0 || y >= h) continue;
      const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
      for (unsigned c = 0; c < bm.width; ++c) {
        const int64_t x = ox + c;
        if (x < 0 || x >= w) continue;
        uint8_t& d = cov[static_cast<std::size_t>(y * w + x)];
        d = std::max(d, src[c]);
      }
    }
    pen += g->advance.x;
  }
}

}  // namespace

KT_Wid_Text_Ft::~KT_Wid_Text_Ft() {
  KT_Win::attach(nullptr, this);
  delete[] lastText;
}

void KT_Wid_Text_Ft::rebuildFont() {
  if (!font || size == 0) return;
  FontCache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  // A failed lookup keeps the previous font.
  if (KT_Font* f = c.find(font, size < 0 ? -size : size, bold != 0)) fontHandle = f;
}

void KT_Wid_Text_Ft::draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) {
  if (stale(lastText)) update();
  blend(picture, target, x, y, s);
}

void KT_Wid_Text_Ft::update() {
  if (!window()) return;
  const int32_t sc = drawScale();
  const int32_t pw = pictureWidth(sc), ph = pictureHeight(sc);
  if (picture.width != pw || picture.height != ph || !picture.owned()) picture.resize(pw, ph);
  if (!picture.pixels) return;
  const std::size_t n = static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph);
  std::memset(static_cast<void*>(picture.pixels), 0, n * sizeof(KT_Pix_A32));
  if (text && *text) {
    std::vector<uint8_t> cov(n, 0);
    if (!renderFromGlyphs(cov, sc)) {
      FontCache& c = cache();
      std::lock_guard<std::mutex> guard(c.lock);
      const KT_Font* f = fontHandle ? fontHandle : c.find(nullptr, defaultSize, false);
      // Another scale takes the same face at its size there.
      if (f && sc != KT_scale::normal) f = c.find(font, KT_scale::toDevice(f->pixelSize, sc), bold != 0);
      if (f) renderCoverage(*f, text, horz, pw, ph, cov);
    }
    fillFromCoverage(cov);
  }
  KT_gui::setString(lastText, text);
  renderedScale = sc;
}
