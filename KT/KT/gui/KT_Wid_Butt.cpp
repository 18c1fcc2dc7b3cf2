#include "KT/KT/gui/KT_Wid_Butt.h"

#include <algorithm>
#include <atomic>

#include "KT/KT/gui/KT_Win.h"
#include "KT/KT_cfuncs.h"

namespace KT_gui {

bool stripHit(const KT_Vid& strip, int32_t f, int32_t x, int32_t y) {
  if (!strip.bound() || f < 0 || f >= strip.frameCount) return false;
  if (x < 0 || y < 0 || x >= strip.width || y >= strip.height) return false;
  const int64_t bx = strip.blocksX();
  const int64_t by = strip.blocksY();
  const uint16_t k = strip.table[f * bx * by + (y / 4) * bx + x / 4];
  if (k >= strip.blockCount) return false;
  return strip.blocks[k * 16 + (y % 4) * 4 + x % 4].a >= 128;
}

void bindStrip(KT_Vid& strip, char*& res, const char* name) {
  setString(res, name);
  std::size_t size = 0;
  const unsigned char* data = KT_resource(res, &size);
  if (data) strip.map(data, size);
}

namespace {
// Pixel (x, y) of frame f; the caller keeps both inside the frame.
const KT_Pix_A32* framePixel(const KT_Vid& strip, int32_t f, int32_t x, int32_t y) {
  const int64_t bx = strip.blocksX();
  const uint16_t k = strip.table[f * bx * strip.blocksY() + (y / 4) * bx + x / 4];
  if (k >= strip.blockCount) return nullptr;
  return &strip.blocks[k * 16 + (y % 4) * 4 + x % 4];
}
}  // namespace

void ScaledStrip::draw(const KT_Vid& normal, const char* res, int32_t f, KT_Pic_Base<KT_Pix_A32>& target,
                       int32_t x, int32_t y, const KT_Rect& s, int32_t sc) {
  if (sc == KT_scale::normal) {
    drawFrame(normal, f, target, x, y, s);
    return;
  }
  if (scale != sc) {
    scale = sc;
    strip = KT_Vid{};
    char name[64];
    std::size_t size = 0;
    const unsigned char* data = scaledName(res, sc, name) ? KT_find_resource(name, &size) : nullptr;
    if (data) strip.map(data, size);
  }
  if (strip.bound() && strip.frameCount == normal.frameCount) {
    drawFrame(strip, f, target, x, y, s);
    return;
  }
  if (!normal.bound() || f < 0 || f >= normal.frameCount || !target.pixels) return;
  const int64_t tx0 = std::max<int64_t>(x, 0), ty0 = std::max<int64_t>(y, 0);
  const int64_t tx1 = std::min<int64_t>(int64_t{x} + s.width(), target.width);
  const int64_t ty1 = std::min<int64_t>(int64_t{y} + s.height(), target.height);
  for (int64_t ty = ty0; ty < ty1; ++ty) {
    const int32_t fy = KT_scale::toWindow(static_cast<int32_t>(s.top + (ty - y)), sc);
    if (fy < 0 || fy >= normal.height) continue;
    KT_Pix_A32* dst = target.row(static_cast<int32_t>(ty));
    for (int64_t tx = tx0; tx < tx1; ++tx) {
      const int32_t fx = KT_scale::toWindow(static_cast<int32_t>(s.left + (tx - x)), sc);
      if (fx < 0 || fx >= normal.width) continue;
      if (const KT_Pix_A32* p = framePixel(normal, f, fx, fy)) KT_blend_pixel(dst[tx], *p);
    }
  }
}

}  // namespace KT_gui

KT_Wid_Butt::~KT_Wid_Butt() {
  KT_Win::attach(nullptr, this);
  delete[] res;
}

void KT_Wid_Butt::draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) {
  scaled.draw(strip, res, frame, target, x, y, s, drawScale());
}

void KT_Wid_Butt::redraw() {
  frame = state ? 1 : 0;
  update();
  if (KT_Win* win = window()) win->repaint(rect());
}

void KT_Wid_Butt::setState(bool on) {
  if (static_cast<bool>(state) == on) return;
  state = on ? 1 : 0;
  redraw();
  if (com) com(dat);
}

void KT_Wid_Butt::mouseDown(int32_t, int32_t) {
  if (var) {
    // Only the value word, stored atomically as other threads may read it:
    // the record keeps its kind. The application shows the new state by
    // answering with val.
    std::atomic_ref<uintptr_t>(var->value).store(state ? 0u : 1u, std::memory_order_relaxed);
    var->notify(dat);
    return;
  }
  setState(!state);
}

bool KT_Wid_Butt::hitTest(int32_t x, int32_t y) { return KT_gui::stripHit(strip, frame, x, y); }

KT_value KT_Wid_Butt::m_res(KT_Object* o, KT_value v) {
  auto* b = KT_subject<KT_Wid_Butt>(o);
  if (!b) return KT_EMPTY;
  if (v.type == KT_TYPE_STRING && v.asString()) {
    KT_gui::bindStrip(b->strip, b->res, v.asString());
    b->scaled.scale = 0;
  }
  return KT_value::ofString(b->res);
}

KT_value KT_Wid_Butt::m_com(KT_Object* o, KT_value v) {
  auto* b = KT_subject<KT_Wid_Butt>(o);
  if (!b) return KT_EMPTY;
  if (v.given()) b->com = reinterpret_cast<KT_Wid_Callback>(v.value);
  return KT_value(reinterpret_cast<uintptr_t>(b->com), KT_TYPE_OBJECT);
}

KT_value KT_Wid_Butt::m_var(KT_Object* o, KT_value v) {
  auto* b = KT_subject<KT_Wid_Butt>(o);
  if (!b) return KT_EMPTY;
  if (v.given()) b->var = reinterpret_cast<KT_value*>(v.value);
  return KT_value::ofObject(b->var);
}

KT_value KT_Wid_Butt::m_val(KT_Object* o, KT_value v) {
  auto* b = KT_subject<KT_Wid_Butt>(o);
  if (!b) return KT_EMPTY;
  if (v.type == KT_TYPE_REAL) b->setState(v.asReal() != 0.0f);
  else if (v.type == KT_TYPE_INT) b->setState(v.asInt() != 0);
  return KT_value::ofReal(b->state ? 1.0f : 0.0f);
}

KT_value KT_Wid_Butt::m_dat(KT_Object* o, KT_value v) {
  auto* b = KT_subject<KT_Wid_Butt>(o);
  if (!b) return KT_EMPTY;
  if (v.given()) b->dat = reinterpret_cast<void*>(v.value);
  return KT_value::ofObject(b->dat);
}

const KT_Descriptor KT_Wid_Butt_descriptor[] = {
    KT_Option::create(&KT_create<KT_Wid_Butt>),
    KT_Option::option("res", &KT_Wid_Butt::m_res),
    KT_Option::option("com", &KT_Wid_Butt::m_com),
    KT_Option::option("var", &KT_Wid_Butt::m_var),
    KT_Option::option("val", &KT_Wid_Butt::m_val),
    KT_Option::option("dat", &KT_Wid_Butt::m_dat),
    KT_Option::end(KT_Wid_descriptor),
};
