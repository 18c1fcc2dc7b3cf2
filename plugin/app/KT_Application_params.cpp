// The host parameters: records, host mapping, texts, and what a change
// shows in the editor (what it sends to the graph is its row's apply).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Wid_Butt.h"
#include "KT/KT/gui/KT_Wid_Knob.h"
#include "KT/KT_interp.h"
#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_Application.h"

using kt_app::obj;

namespace {

using kt_app::Group;
using kt_app::ParamRow;

// Float to int for an integer parameter: truncation, NaN to 0, saturated.
int32_t toInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void copyText(char* text, std::size_t size, const char* s) {
  if (size) std::snprintf(text, size, "%s", s ? s : "");
}

}  // namespace

// --- The record -------------------------------------------------------

uint32_t KT_Application::Param::word() const {
  return static_cast<uint32_t>(std::atomic_ref<uintptr_t>(const_cast<uintptr_t&>(value)).load(std::memory_order_relaxed));
}

void KT_Application::Param::setWord(uint32_t w) {
  std::atomic_ref<uintptr_t>(value).store(w, std::memory_order_relaxed);
}

void KT_Application::Param::notify(void*) {
  changed();
  if (app && index >= 0 && index < KT_Application::numParams && app->params[index] == this) {
    app->markEdit(index, KT_Application::EDIT_VALUE);
  }
}

void KT_Application::Param::changed() {
  if (app && index >= 0 && index < KT_Application::numParams && app->params[index] == this) {
    app->requestApply(index);
  } else {
    applying.request([this] { apply(); });
  }
}

void KT_Application::requestApply(int32_t index) {
  applyPending_.set(static_cast<std::size_t>(index));
  applyDue();
}

void KT_Application::applyDue() {
  for (int pass = 0; pass < 2 && applyPending_.any(); ++pass) {
    if (applying_.exchange(true, std::memory_order_acq_rel)) return;
    const ParamMask due = applyPending_.take();
    for (int32_t i = 0; i < numParams; ++i) {
      if (due[static_cast<std::size_t>(i)]) params[i]->apply();
    }
    applying_.store(false, std::memory_order_release);
  }
  // Passes of the dependent commands that a busy sender left.
  if (applying_.load(std::memory_order_acquire)) return;
  switches_.drain([this] { sendSwitches(); });
  for (int b = 0; b < bands; ++b) levelGains_[b].drain([this, b] { sendLevelGainNow(b); });
}

void KT_Application::markEdit(int32_t index, EditPhase phase) {
  if (index < 0 || index >= numParams) return;
  auto& bits = phase == EDIT_BEGIN ? editBegins_ : phase == EDIT_VALUE ? editValues_ : editEnds_;
  bits.set(static_cast<std::size_t>(index));
}

bool KT_Application::hasEdits() const { return editBegins_.any() || editValues_.any() || editEnds_.any(); }

KT_Application::Edits KT_Application::takeEdits() {
  // Ends first: an edit that ends while this runs is reported as ended
  // only once its last value has been taken too.
  Edits e{};
  e.ends = editEnds_.take();
  e.values = editValues_.take();
  e.begins = editBegins_.take();
  return e;
}

int32_t KT_Application::paramOfWidget(const KT_Wid* widget) const {
  if (!widget) return -1;
  for (int32_t i = 0; i < numParams; ++i) {
    if (params[i]->widget == widget) return i;
  }
  return -1;
}

void* KT_Application::Param::notifyDat() const {
  if (auto* knob = dynamic_cast<KT_Wid_Knob*>(widget)) return knob->dat;
  if (auto* button = dynamic_cast<KT_Wid_Butt*>(widget)) return button->dat;
  return app;
}

void KT_Application::Param::range(float& mn, float& mx) const {
  if (auto* knob = dynamic_cast<KT_Wid_Knob*>(widget)) {
    mn = knob->mn;
    mx = knob->mx;
  } else {
    mn = rangeMin;
    mx = rangeMax;
  }
}

void KT_Application::Param::writeName(char* text, std::size_t size) const { copyText(text, size, name); }

void KT_Application::Param::writeLabel(char* text, std::size_t size) const { copyText(text, size, label); }

void KT_Application::Param::writeDisplay(char* text, std::size_t size) const {
  if (!size) return;
  switch (kind) {
    case KIND_INT:
      std::snprintf(text, size, "%i", integer());
      break;
    case KIND_REAL:
      std::snprintf(text, size, "%f", static_cast<double>(real()));
      break;
    case KIND_SWITCH:
      copyText(text, size, on() ? "On" : "Off");
      break;
    default:
      break;
  }
}

namespace {
// The host mapping of a real parameter, in single precision.
float realOf(float x, float mn, float mx) {
  float d = mx - mn;
  float p = x * d;
  return mn + p;
}
float normalOf(float v, float mn, float mx) {
  float above = v - mn;
  float d = mx - mn;
  return above / d;
}
// How far from the quotient the search for an exact host value goes, in
// steps of one unit in the last place.
constexpr int kPreimageSteps = 64;
}  // namespace

float KT_Application::Param::clampToRange(float v) const {
  float mn = 0.0f, mx = 0.0f;
  range(mn, mx);
  const float lo = std::min(mn, mx), hi = std::max(mn, mx);
  return v < lo ? lo : v > hi ? hi : v;
}

void KT_Application::Param::setNormalized(float x) {
  // Nothing a host can mean: the value stays.
  if (!std::isfinite(x)) return;
  x = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
  // A host writing back what it read (as hosts do when they restore or
  // re-send a state) changes nothing, also where no exact host value exists.
  if (x == normalized()) {
    hostValue_.store(std::bit_cast<uint32_t>(x) | uint64_t{word()} << 32, std::memory_order_relaxed);
    return;
  }
  switch (kind) {
    case KIND_REAL: {
      float mn = 0.0f, mx = 0.0f;
      range(mn, mx);
      setWord(std::bit_cast<uint32_t>(realOf(x, mn, mx)));
      break;
    }
    case KIND_SWITCH:
      setWord(x > 0.5f ? 1u : 0u);
      break;
    case KIND_INT: {
      double v = (static_cast<double>(maximum) - minimum + 0.999999999) * x + minimum;
      setWord(static_cast<uint32_t>(toInt(v)));
      break;
    }
    default:
      break;
  }
  // The host reads back exactly what it wrote while the value is the one
  // its write gave.
  hostValue_.store(std::bit_cast<uint32_t>(x) | uint64_t{word()} << 32, std::memory_order_relaxed);
  changed();
}

float KT_Application::Param::normalized() const {
  const uint64_t host = hostValue_.load(std::memory_order_relaxed);
  const uint32_t w = word();
  if (host != kNoHostValue && static_cast<uint32_t>(host >> 32) == w) {
    const float x = std::bit_cast<float>(static_cast<uint32_t>(host));
    // Unless the range changed since: then the value is mapped afresh.
    if (kind != KIND_REAL) return x;
    float mn = 0.0f, mx = 0.0f;
    range(mn, mx);
    if (realOf(x, mn, mx) == std::bit_cast<float>(w)) return x;
  }
  switch (kind) {
    case KIND_REAL: {
      float mn = 0.0f, mx = 0.0f;
      range(mn, mx);
      const float v = std::bit_cast<float>(w);
      const float x0 = normalOf(v, mn, mx);
      if (!std::isfinite(x0) || realOf(x0, mn, mx) == v) return x0;
      // A value from the editor or a preset: the nearest host value that
      // maps back to it exactly, where there is one.
      float up = x0, down = x0;
      for (int i = 0; i < kPreimageSteps; ++i) {
        up = std::nextafter(up, 2.0f);
        down = std::nextafter(down, -1.0f);
        if (up <= 1.0f && realOf(up, mn, mx) == v) return up;
        if (down >= 0.0f && realOf(down, mn, mx) == v) return down;
      }
      return x0;
    }
    case KIND_SWITCH:
      return w != 0 ? 1.0f : 0.0f;
    case KIND_INT:
      return static_cast<float>((static_cast<double>(static_cast<int32_t>(w)) - minimum + 0.5) /
                                (static_cast<double>(maximum) - minimum + 1));
    default:
      return 0.0f;
  }
}

void KT_Application::Param::writeHostName(char* text, std::size_t size) const { copyText(text, size, name); }

void KT_Application::Param::writeHostLabel(char* text, std::size_t size) const {
  if (!size) return;
  if (kind == KIND_SWITCH) {
    std::snprintf(text, size, "%s/%s", label, label + 10);
  } else {
    copyText(text, size, label);
  }
}

void KT_Application::Param::writeHostDisplay(char* text, std::size_t size) const {
  if (!size) return;
  bool hasLabel = label && label[0];
  switch (kind) {
    case KIND_INT:
      std::snprintf(text, size, "%d%s%s", integer(), hasLabel ? " " : "", hasLabel ? label : "");
      break;
    case KIND_REAL:
      // A parameter of the table: what its value text in the editor shows;
      // the unit is the label's.
      if (row) {
        kt_app::formatValue(*row, real(), text, size);
      } else {
        std::snprintf(text, size, "%f%s%s", static_cast<double>(real()), " ", label ? label : "");
      }
      break;
    case KIND_SWITCH:
      copyText(text, size, on() ? label : label + 10);
      break;
    default:
      text[0] = '\0';
      break;
  }
}

// --- Set-up in build ----------------------------------------------------

void KT_Application::bindRecords() {
  for (int32_t index = 0; index < numParams; ++index) {
    const ParamRow& r = kt_app::rowOfIndex(index);
    Param& p = records_[index];
    params[index] = &p;
    p.app = this;
    p.index = index;
    p.band = index - kt_app::firstIndex(kt_app::groupOf(r));
    p.row = &r;
  }
  loadParam.app = this;
  saveParam.app = this;
}

void KT_Application::setupParams() {
  for (Param* p : params) {
    const ParamRow& r = *p->row;
    p->kind = r.kind;
    p->type = r.kind;
    p->extra = -1;
    p->name = r.name;
    p->label = r.label;
    p->rangeMin = r.rangeMin;
    p->rangeMax = r.rangeMax;
    const float value = r.defaults[p->band];
    p->setWord(r.kind == KIND_SWITCH ? (value != 0.0f ? 1u : 0u) : std::bit_cast<uint32_t>(value));
    p->widget = widgets[controlSlotOf(*p)];
    // A double-click on the knob brings the default back.
    if (r.kind == KIND_REAL && dynamic_cast<KT_Wid_Knob*>(p->widget)) {
      KT_exec("KT_Wid_Knob %o -def %f", obj(p->widget), static_cast<double>(value));
    }
  }
}

// --- What a change does ------------------------------------------------

void kt_app::Param::apply() {
  if (!app || !row) return;
  app->widgetChanged(index);
  row->apply(kt_app::Change{app->fx, band, word(), *app});
}

void kt_app::Param::show() {
  if (!app || !row) return;
  KT_Wid* control = app->widgets[KT_Application::controlSlotOf(*this)];
  if (kind == KIND_SWITCH) {
    if (control) KT_exec("KT_Wid_Butt %o -val %i", obj(control), static_cast<int>(integer()));
    return;
  }
  const float v = real();
  if (control) KT_exec("KT_Wid_Knob %o -val %f", obj(control), static_cast<double>(v));
  if (!row->text.command) return;
  char* buffer = app->textBuffer(kt_app::textGroup(kt_app::groupOf(*row)), band);
  kt_app::formatValue(*row, v, buffer, 64);
  if (KT_Wid* text = app->widgets[KT_Application::textSlotOf(*this)]) {
    KT_exec("KT_Wid_Text %o -text %s", obj(text), static_cast<const char*>(buffer));
    text->update();
    text->redraw();
  }
}

// The gain after the shaper: 0.125 x 10^((Level - Cutoff - 12.5) / 20).
void KT_Application::sendLevelGainNow(int b) {
  const long double exponent = (static_cast<long double>(params[P_LEVEL + b]->real()) -
                                static_cast<long double>(params[P_CUTOFF + b]->real()) - 12.5) *
                               0.05;
  if (fx.levelGain[b]) fx.levelGain[b]->setK(kt_app::asOption(0.125L * std::exp(kt_app::kLn10 * exponent)));
}
