#include "KT/KT/gui/KT_Wid_Text.h"

#include <algorithm>
#include <cstring>

#include "KT/KT/gui/KT_Glyphs.h"
#include "KT/KT/gui/KT_Win.h"
#include "KT/KT_convert.h"

KT_Wid_Text_Base::KT_Wid_Text_Base() { KT_gui::setString(text, "test string"); }

KT_Wid_Text_Base::~KT_Wid_Text_Base() {
  KT_Win::attach(nullptr, this);
  delete[] text;
  delete[] font;
}

void KT_Wid_Text_Base::rebuildFont() {}

int32_t KT_Wid_Text_Base::pictureWidth(int32_t scale) const { return KT_scale::deviceLength(w, scale); }
int32_t KT_Wid_Text_Base::pictureHeight(int32_t scale) const { return KT_scale::deviceLength(h, scale); }

bool KT_Wid_Text_Base::stale(const char* lastText) const {
  const bool same = text && lastText ? std::strcmp(text, lastText) == 0 : text == lastText;
  return !same || renderedScale != drawScale();
}

bool KT_Wid_Text_Base::renderFromGlyphs(std::vector<uint8_t>& cov, int32_t scale) const {
  if (font) return false;
  const int32_t pw = pictureWidth(scale), ph = pictureHeight(scale);
  const KT_Glyphs glyphs = KT_Glyphs::fromModule(scale);
  if (glyphs.valid()) {
    glyphs.render(text, horz, pw, ph, cov.data());
    return true;
  }
  const KT_Glyphs normal = KT_Glyphs::fromModule();
  if (!normal.valid()) return false;
  std::vector<uint8_t> small(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  normal.render(text, horz, w, h, small.data());
  for (int32_t y = 0; y < ph; ++y) {
    const int32_t sy = std::min(KT_scale::toWindow(y, scale), h - 1);
    for (int32_t x = 0; x < pw; ++x) {
      cov[static_cast<std::size_t>(y) * pw + x] = small[static_cast<std::size_t>(sy) * w + std::min(KT_scale::toWindow(x, scale), w - 1)];
    }
  }
  return true;
}

void KT_Wid_Text_Base::fillFromCoverage(const std::vector<uint8_t>& cov) {
  const uint32_t cr = color & 0xFF, cg = (color >> 8) & 0xFF, cb = (color >> 16) & 0xFF;
  for (std::size_t i = 0; i < cov.size(); ++i) {
    const uint32_t a = cov[i];
    if (!a) continue;
    KT_Pix_A32& p = picture.pixels[i];
    p.r = static_cast<uint8_t>((cr * a + 127) / 255);
    p.g = static_cast<uint8_t>((cg * a + 127) / 255);
    p.b = static_cast<uint8_t>((cb * a + 127) / 255);
    if (p.word() != 0) p.a = 255;
  }
}

namespace {
bool sameText(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}
}  // namespace

KT_value KT_Wid_Text_Base::m_text(KT_Object* o, KT_value v) {
  KT_Wid_Text_Base* t = KT_subject<KT_Wid_Text_Base>(o);
  if (!t) return KT_EMPTY;
  if (v.type == KT_TYPE_STRING && v.asString()) KT_gui::setString(t->text, v.asString());
  return KT_value::ofString(t->text);
}

KT_value KT_Wid_Text_Base::m_color(KT_Object* o, KT_value v) {
  KT_Wid_Text_Base* t = KT_subject<KT_Wid_Text_Base>(o);
  if (!t) return KT_EMPTY;
  if (v.given()) t->color = static_cast<uint32_t>(KT_int_argument(v));
  return KT_value::ofInt(static_cast<int32_t>(t->color));
}

KT_value KT_Wid_Text_Base::m_font(KT_Object* o, KT_value v) {
  KT_Wid_Text_Base* t = KT_subject<KT_Wid_Text_Base>(o);
  if (!t) return KT_EMPTY;
  if (v.type == KT_TYPE_STRING && v.asString() && !sameText(t->font, v.asString())) {
    KT_gui::setString(t->font, v.asString());
    t->rebuildFont();
  }
  return KT_value::ofString(t->font);
}

KT_value KT_Wid_Text_Base::m_size(KT_Object* o, KT_value v) {
  KT_Wid_Text_Base* t = KT_subject<KT_Wid_Text_Base>(o);
  if (!t) return KT_EMPTY;
  if (v.given()) {
    const int32_t s = KT_int_argument(v);
    if (s != t->size) {
      t->size = s;
      t->rebuildFont();
    }
  }
  return KT_value::ofInt(t->size);
}

KT_value KT_Wid_Text_Base::m_horz(KT_Object* o, KT_value v) {
  KT_Wid_Text_Base* t = KT_subject<KT_Wid_Text_Base>(o);
  if (!t) return KT_EMPTY;
  if (v.given()) t->horz = KT_int_argument(v);
  return KT_value::ofInt(t->horz);
}

KT_value KT_Wid_Text_Base::m_bold(KT_Object* o, KT_value v) {
  KT_Wid_Text_Base* t = KT_subject<KT_Wid_Text_Base>(o);
  if (!t) return KT_EMPTY;
  if (v.given()) {
    const uint8_t b = KT_int_argument(v) != 0 ? 1 : 0;
    if (b != t->bold) {
      t->bold = b;
      t->rebuildFont();
    }
  }
  return KT_value::ofInt(t->bold ? 1 : 0);
}

const KT_Descriptor KT_Wid_Text_descriptor[] = {
    KT_Option::create(&KT_create<KT_Wid_Text>),
    KT_Option::option("text", &KT_Wid_Text_Base::m_text),
    KT_Option::option("color", &KT_Wid_Text_Base::m_color),
    KT_Option::option("font", &KT_Wid_Text_Base::m_font),
    KT_Option::option("size", &KT_Wid_Text_Base::m_size),
    KT_Option::option("horz", &KT_Wid_Text_Base::m_horz),
    KT_Option::option("bold", &KT_Wid_Text_Base::m_bold),
    KT_Option::end(KT_Wid_descriptor),
};
