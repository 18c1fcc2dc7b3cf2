// The rotary control. It shows one frame of a KTVF strip for a value
// between mn (frame 0) and mx (the last frame); dragging turns it one frame
// per pixel, right or up toward mx, a tenth of a frame with the window's
// fine modifier held; the wheel turns it a frame (a tenth) per step, and a
// double-click sets it to its default (-def) when it has one.
#pragma once

#include <cstdint>
#include <limits>

#include "KT/KT/Vid.h"
#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Wid_Butt.h"

class KT_API KT_Wid_Knob : public KT_Wid {
 public:
  KT_Vid strip;
  KT_gui::ScaledStrip scaled;
  int32_t anchorX = 0;
  int32_t anchorY = 0;
  int32_t anchorFrame = 0;
  float mn = 0.0f;
  float mx = 100.0f;
  int32_t frame = 0;  // may lie outside the strip; then nothing is shown
  // Where between frames the value lies, for fine control and the wheel.
  double position = 0.0;
  double anchorPosition = 0.0;
  bool dragFine = false;
  float def = std::numeric_limits<float>::quiet_NaN();  // no default
  KT_Wid_Callback com = nullptr;
  void* dat = nullptr;
  char* res = nullptr;
  KT_value* var = nullptr;

  ~KT_Wid_Knob() override;

  void draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) override;
  void redraw() override;
  void mouseDown(int32_t x, int32_t y) override;
  void mouseMove(int32_t x, int32_t y) override;
  bool hitTest(int32_t x, int32_t y) override;
  void wheel(int32_t steps) override;
  void doubleClick() override;

  int32_t valueToFrame(double v) const;
  float frameToValue() const;

  static KT_value m_res(KT_Object*, KT_value);
  static KT_value m_com(KT_Object*, KT_value);
  static KT_value m_val(KT_Object*, KT_value);
  static KT_value m_dat(KT_Object*, KT_value);
  static KT_value m_mn(KT_Object*, KT_value);
  static KT_value m_mx(KT_Object*, KT_value);
  static KT_value m_var(KT_Object*, KT_value);
  static KT_value m_def(KT_Object*, KT_value);

 private:
  // Stores the value of the current frame (or position) in var and tells
  // its owner; without var the knob only redraws.
  void valueChanged(float value);
  bool fineHeld() const;
};

KT_API extern const KT_Descriptor KT_Wid_Knob_descriptor[];
