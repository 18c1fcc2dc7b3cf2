#include "KT/KT/gui/KT_Wid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "KT/KT/gui/KT_Win.h"
#include "KT/KT_cfuncs.h"
#include "KT/KT_convert.h"

namespace KT_gui {

void setString(char*& slot, const char* text) {
  char* copy = nullptr;
  if (text) {
    const std::size_t n = std::strlen(text) + 1;
    copy = new (std::nothrow) char[n];
    if (!copy) return;  // keep the old text rather than lose it
    std::memcpy(copy, text, n);
  }
  delete[] slot;
  slot = copy;
}

bool scaledName(const char* res, int32_t scale, char (&out)[64]) {
  if (!res) return false;
  const char* suffix = KT_scale::suffix(scale);
  const std::size_t n = std::strlen(res), m = std::strlen(suffix);
  if (n + m + 1 > sizeof out) return false;
  std::memcpy(out, res, n);
  std::memcpy(out + n, suffix, m + 1);
  return true;
}

void bindScaled(KT_Pic<>& picture, const char* res, int32_t scale) {
  picture.resize(0, 0);
  char name[64];
  if (scale == KT_scale::normal || !scaledName(res, scale, name)) return;
  std::size_t size = 0;
  if (const unsigned char* data = KT_find_resource(name, &size)) picture.map(data, size);
}

namespace {
int32_t wrapped(int64_t v, int32_t n) {
  const int64_t m = v % n;
  return static_cast<int32_t>(m < 0 ? m + n : m);
}
}  // namespace

void blendEnlarged(const KT_Pic_Base<KT_Pix_A32>& source, KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y,
                   const KT_Rect& s, int32_t scale) {
  if (!source.pixels || source.width <= 0 || source.height <= 0 || !target.pixels || scale <= 0) return;
  const int64_t tx0 = std::max<int64_t>(x, 0);
  const int64_t ty0 = std::max<int64_t>(y, 0);
  const int64_t tx1 = std::min<int64_t>(int64_t{x} + s.right - s.left, target.width);
  const int64_t ty1 = std::min<int64_t>(int64_t{y} + s.bottom - s.top, target.height);
  for (int64_t ty = ty0; ty < ty1; ++ty) {
    const int32_t sr = wrapped(KT_scale::toWindow(static_cast<int32_t>(s.top + (ty - y)), scale), source.height);
    const KT_Pix_A32* src = source.row(sr);
    KT_Pix_A32* dst = target.row(static_cast<int32_t>(ty));
    for (int64_t tx = tx0; tx < tx1; ++tx) {
      const int32_t sc = wrapped(KT_scale::toWindow(static_cast<int32_t>(s.left + (tx - x)), scale), source.width);
      KT_blend_pixel(dst[tx], src[sc]);
    }
  }
}

}  // namespace KT_gui

int32_t KT_Wid::drawScale() const {
  const KT_Win* win = window();
  return win ? win->scale() : KT_scale::normal;
}

KT_Wid::~KT_Wid() { KT_Win::attach(nullptr, this); }

void KT_Wid::draw(KT_Pic_Base<KT_Pix_A32>&, int32_t, int32_t, const KT_Rect&) {}
void KT_Wid::update() {}
void KT_Wid::redraw() {
  update();
  if (KT_Win* win = window()) win->repaint(rect());
}
void KT_Wid::mouseDown(int32_t, int32_t) {}
void KT_Wid::mouseMove(int32_t, int32_t) {}
bool KT_Wid::hitTest(int32_t, int32_t) { return true; }
void KT_Wid::mouseUp() {}

namespace {
KT_value intField(KT_Object* o, KT_value v, int32_t KT_Wid::*field) {
  auto* wid = KT_subject<KT_Wid>(o);
  if (!wid) return KT_EMPTY;
  if (v.given()) wid->*field = KT_int_argument(v);
  return KT_value::ofInt(wid->*field);
}
}  // namespace

KT_value KT_Wid::m_l(KT_Object* o, KT_value v) { return intField(o, v, &KT_Wid::l); }
KT_value KT_Wid::m_t(KT_Object* o, KT_value v) { return intField(o, v, &KT_Wid::t); }
KT_value KT_Wid::m_w(KT_Object* o, KT_value v) { return intField(o, v, &KT_Wid::w); }
KT_value KT_Wid::m_h(KT_Object* o, KT_value v) { return intField(o, v, &KT_Wid::h); }

KT_value KT_Wid::m_win(KT_Object* o, KT_value v) {
  auto* wid = KT_subject<KT_Wid>(o);
  if (!wid) return KT_EMPTY;
  // Only a reference or an integer word can name a window; a real or a
  // string given here is ignored rather than taken for one.
  if (v.type == KT_TYPE_OBJECT || v.type == KT_TYPE_INT) {
    KT_Win::attach(reinterpret_cast<KT_Win*>(v.value), wid);
  }
  return KT_value::ofObject(wid->window());
}

KT_value KT_Wid::m_vis(KT_Object* o, KT_value v) {
  auto* wid = KT_subject<KT_Wid>(o);
  if (!wid) return KT_EMPTY;
  if (v.given()) {
    wid->vis = KT_int_argument(v);
    wid->redraw();
  }
  return KT_value::ofInt(wid->vis);
}

KT_value KT_Wid::m_enabled(KT_Object* o, KT_value v) {
  auto* wid = KT_subject<KT_Wid>(o);
  if (!wid) return KT_EMPTY;
  if (v.given()) {
    wid->enabled = KT_int_argument(v);
    wid->redraw();
  }
  return KT_value::ofInt(wid->enabled);
}

const KT_Descriptor KT_Wid_descriptor[] = {
    KT_Option::create(nullptr),
    KT_Option::option("l", &KT_Wid::m_l),
    KT_Option::option("t", &KT_Wid::m_t),
    KT_Option::option("w", &KT_Wid::m_w),
    KT_Option::option("h", &KT_Wid::m_h),
    KT_Option::option("win", &KT_Wid::m_win),
    KT_Option::option("vis", &KT_Wid::m_vis),
    KT_Option::option("enabled", &KT_Wid::m_enabled),
    KT_Option::option("delete", &KT_Object::m_delete),
    KT_Option::end(KT_Object_descriptor),
};

// --- picture widget ---

KT_Wid_Pic::~KT_Wid_Pic() {
  // Leave the window before the picture goes: a composition must not meet it half destroyed.
  KT_Win::attach(nullptr, this);
  delete[] res;
}

void KT_Wid_Pic::draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) {
  const int32_t sc = drawScale();
  if (sc == KT_scale::normal) {
    blend(picture, target, x, y, s);
    return;
  }
  if (scaledFor != sc) {
    KT_gui::bindScaled(scaledPicture, res, sc);
    scaledFor = sc;
  }
  if (!scaledPicture.empty()) blend(scaledPicture, target, x, y, s);
  else KT_gui::blendEnlarged(picture, target, x, y, s, sc);
}

KT_value KT_Wid_Pic::m_res(KT_Object* o, KT_value v) {
  auto* wid = KT_subject<KT_Wid_Pic>(o);
  if (!wid) return KT_EMPTY;
  if (v.type == KT_TYPE_STRING && v.asString()) {
    KT_gui::setString(wid->res, v.asString());
    wid->scaledFor = 0;
    std::size_t size = 0;
    const unsigned char* data = KT_resource(wid->res, &size);
    if (data) wid->picture.map(data, size);
    if (wid->w == 0 && wid->picture.width > 0) wid->w = wid->picture.width;
    if (wid->h == 0 && wid->picture.height > 0) wid->h = wid->picture.height;
  }
  return KT_value::ofString(wid->res);
}

const KT_Descriptor KT_Wid_Pic_descriptor[] = {
    KT_Option::create(&KT_create<KT_Wid_Pic>),
    KT_Option::option("res", &KT_Wid_Pic::m_res),
    KT_Option::end(KT_Wid_descriptor),
};
