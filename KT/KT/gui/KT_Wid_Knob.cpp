#include "KT/KT/gui/KT_Wid_Knob.h"

#include <atomic>
#include <cmath>

#include "KT/KT/gui/KT_Win.h"
#include "KT/KT_cfuncs.h"
#include "KT/KT_convert.h"

KT_Wid_Knob::~KT_Wid_Knob() {
  KT_Win::attach(nullptr, this);
  delete[] res;
}

void KT_Wid_Knob::draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) {
  scaled.draw(strip, res, frame, target, x, y, s, drawScale());
}

int32_t KT_Wid_Knob::valueToFrame(double v) const {
  if (mx == mn) return 0;
  const double f = static_cast<double>(strip.frameCount - 1) * (v - mn) / (static_cast<double>(mx) - mn);
  return KT_truncate_int32(f);
}

float KT_Wid_Knob::frameToValue() const {
  // Only an empty strip divides by 1. A strip of one frame divides by zero:
  // frame 0 gives NaN (0 / 0), any other frame an infinity, and that
  // reaches the float as it is.
  const double d = strip.frameCount == 0 ? 1.0 : static_cast<double>(strip.frameCount) - 1.0;
  return static_cast<float>(mn + frame / d * (static_cast<double>(mx) - mn));
}

void KT_Wid_Knob::redraw() {
  KT_Win* win = window();
  if (!win || !strip.bound() || frame < 0 || frame >= strip.frameCount) return;
  update();
  win->repaint(rect());
  if (com) com(dat);
}

void KT_Wid_Knob::mouseDown(int32_t x, int32_t y) {
  anchorX = x;
  anchorY = y;
  anchorFrame = frame;
  anchorPosition = position;
  dragFine = fineHeld();
}

bool KT_Wid_Knob::fineHeld() const {
  const KT_Win* win = window();
  return win && win->fine;
}

namespace {
double positionValue(const KT_Wid_Knob& k, double p) {
  const double d = k.strip.frameCount == 0 ? 1.0 : static_cast<double>(k.strip.frameCount) - 1.0;
  return k.mn + p / d * (static_cast<double>(k.mx) - k.mn);
}
}  // namespace

void KT_Wid_Knob::mouseMove(int32_t x, int32_t y) {
  const int32_t count = strip.frameCount;
  if (count <= 0) return;
  const bool fine = fineHeld();
  if (fine != dragFine) {
    // The modifier changed mid-drag: carry on from here at the new speed.
    anchorX = x;
    anchorY = y;
    anchorFrame = frame;
    anchorPosition = fine ? position : frame;
    dragFine = fine;
  }
  // Wide arithmetic: a captured widget gets any pointer position.
  const int64_t pixels = (int64_t{x} - anchorX) + (int64_t{anchorY} - y);
  float value = 0.0f;
  if (fine) {
    double p = anchorPosition + 0.1 * static_cast<double>(pixels);
    if (p < 0.0 || p > count - 1) {
      anchorX = x;
      anchorY = y;
      p = p < 0.0 ? 0.0 : count - 1;
      anchorPosition = p;
    }
    position = p;
    frame = static_cast<int32_t>(p);
    value = static_cast<float>(positionValue(*this, p));
  } else {
    const int64_t n = int64_t{anchorFrame} + pixels;
    if (n < 0 || n >= count) {
      // Re-anchor at the end reached, so that moving back turns back at once.
      anchorX = x;
      anchorY = y;
      frame = n < 0 ? 0 : count - 1;
      anchorFrame = frame;
    } else {
      frame = static_cast<int32_t>(n);
    }
    position = frame;
    value = frameToValue();
  }
  valueChanged(value);
}

void KT_Wid_Knob::valueChanged(float value) {
  if (!var) {
    redraw();
    return;
  }
  // The value word may be read on other threads at any time, so it is
  // stored atomically; type and extra are written only when they differ,
  // which a record bound for a real value never needs.
  const KT_value now = KT_value::ofReal(value);
  std::atomic_ref<uintptr_t>(var->value).store(now.value, std::memory_order_relaxed);
  if (var->type != now.type) var->type = now.type;
  if (var->extra != now.extra) var->extra = now.extra;
  var->notify(dat);
}

void KT_Wid_Knob::wheel(int32_t steps) {
  const int32_t count = strip.frameCount;
  if (count <= 0 || steps == 0) return;
  const double step = fineHeld() ? 0.1 : 1.0;
  double p = position + step * steps;
  p = p < 0.0 ? 0.0 : p > count - 1 ? count - 1 : p;
  position = p;
  frame = static_cast<int32_t>(p);
  valueChanged(static_cast<float>(positionValue(*this, p)));
}

void KT_Wid_Knob::doubleClick() {
  if (def != def) return;
  if (var) {
    valueChanged(def);
  } else {
    m_val(this, KT_value::ofReal(def));
  }
}

bool KT_Wid_Knob::hitTest(int32_t x, int32_t y) { return KT_gui::stripHit(strip, frame, x, y); }

KT_value KT_Wid_Knob::m_res(KT_Object* o, KT_value v) {
  auto* k = KT_subject<KT_Wid_Knob>(o);
  if (!k) return KT_EMPTY;
  if (v.type == KT_TYPE_STRING && v.asString()) {
    KT_gui::bindStrip(k->strip, k->res, v.asString());
    k->scaled.scale = 0;
  }
  return KT_value::ofString(k->res);
}

KT_value KT_Wid_Knob::m_com(KT_Object* o, KT_value v) {
  auto* k = KT_subject<KT_Wid_Knob>(o);
  if (!k) return KT_EMPTY;
  if (v.given()) k->com = reinterpret_cast<KT_Wid_Callback>(v.value);
  return KT_value(reinterpret_cast<uintptr_t>(k->com), KT_TYPE_OBJECT);
}

KT_value KT_Wid_Knob::m_val(KT_Object* o, KT_value v) {
  auto* k = KT_subject<KT_Wid_Knob>(o);
  if (!k) return KT_EMPTY;
  if ((v.type == KT_TYPE_REAL || v.type == KT_TYPE_INT) && k->strip.bound()) {
    k->frame = k->valueToFrame(v.asNumber());
    k->position = k->frame;
    if (k->frame >= 0 && k->frame < k->strip.frameCount && k->mx != k->mn) {
      // The value's place between frames, so that fine steps start from it.
      const double p = static_cast<double>(k->strip.frameCount - 1) * (v.asNumber() - k->mn) /
                       (static_cast<double>(k->mx) - k->mn);
      if (p >= k->frame && p < k->frame + 1.0) k->position = p;
    }
    k->redraw();
  }
  return KT_value::ofReal(k->frameToValue());
}

KT_value KT_Wid_Knob::m_dat(KT_Object* o, KT_value v) {
  auto* k = KT_subject<KT_Wid_Knob>(o);
  if (!k) return KT_EMPTY;
  if (v.given()) k->dat = reinterpret_cast<void*>(v.value);
  return KT_value::ofObject(k->dat);
}

namespace {
// mn and mx keep the value where the new range allows it.
KT_value rangeEnd(KT_Object* o, KT_value v, float KT_Wid_Knob::*end) {
  auto* k = KT_subject<KT_Wid_Knob>(o);
  if (!k) return KT_EMPTY;
  if (v.type == KT_TYPE_REAL || v.type == KT_TYPE_INT) {
    const KT_value current = KT_Wid_Knob::m_val(o, KT_EMPTY);
    k->*end = static_cast<float>(v.asNumber());
    KT_Wid_Knob::m_val(o, current);
  }
  return KT_value::ofReal(k->*end);
}
}  // namespace

KT_value KT_Wid_Knob::m_mn(KT_Object* o, KT_value v) { return rangeEnd(o, v, &KT_Wid_Knob::mn); }
KT_value KT_Wid_Knob::m_mx(KT_Object* o, KT_value v) { return rangeEnd(o, v, &KT_Wid_Knob::mx); }

KT_value KT_Wid_Knob::m_var(KT_Object* o, KT_value v) {
  auto* k = KT_subject<KT_Wid_Knob>(o);
  if (!k) return KT_EMPTY;
  if (v.given()) k->var = reinterpret_cast<KT_value*>(v.value);
  return KT_value::ofObject(k->var);
}

KT_value KT_Wid_Knob::m_def(KT_Object* o, KT_value v) {
  auto* k = KT_subject<KT_Wid_Knob>(o);
  if (!k) return KT_EMPTY;
  if (v.type == KT_TYPE_REAL || v.type == KT_TYPE_INT) k->def = static_cast<float>(v.asNumber());
  return KT_value::ofReal(k->def);
}

const KT_Descriptor KT_Wid_Knob_descriptor[] = {
    KT_Option::create(&KT_create<KT_Wid_Knob>),
    KT_Option::option("res", &KT_Wid_Knob::m_res),
    KT_Option::option("com", &KT_Wid_Knob::m_com),
    KT_Option::option("val", &KT_Wid_Knob::m_val),
    KT_Option::option("dat", &KT_Wid_Knob::m_dat),
    KT_Option::option("mn", &KT_Wid_Knob::m_mn),
    KT_Option::option("mx", &KT_Wid_Knob::m_mx),
    KT_Option::option("var", &KT_Wid_Knob::m_var),
    KT_Option::option("def", &KT_Wid_Knob::m_def),
    KT_Option::end(KT_Wid_descriptor),
};
