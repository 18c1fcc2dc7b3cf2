#include "KT/KT/gui/KT_Wid_Text.h"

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

bool KT_Wid_Text_Base::renderFromGlyphs(std::vector<uint8_t>& cov) const {
  if (font) return false;
  const KT_Glyphs glyphs = KT_Glyphs::fromModule();
  if (!glyphs.valid()) return false;
  glyphs.render(text, horz, w, h, cov.data());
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
