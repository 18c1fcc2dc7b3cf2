// The two-state switch. It shows frame 0 (off) or 1 (on) of a KTVF strip
// and toggles on a press: through its bound value (var, then notify) when
// one is set, otherwise by itself (then com(dat)).
#pragma once

#include <cstdint>

#include "KT/KT/Vid.h"
#include "KT/KT/gui/KT_Wid.h"

// A widget's callback: receives the widget's dat.
using KT_Wid_Callback = void (*)(void* dat);

namespace KT_gui {
// True when pixel (x, y) of frame f of the strip has alpha 128 or more; false
// for an unbound strip, a frame outside it or a point outside the frame.
bool stripHit(const KT_Vid& strip, int32_t f, int32_t x, int32_t y);
// Binds the strip to the named resource; the name is kept in res.
void bindStrip(KT_Vid& strip, char*& res, const char* name);

// A strip and the same frames drawn for the scale the widget was last
// drawn at, looked up then. Hit tests use the strip, in window pixels.
struct ScaledStrip {
  KT_Vid strip;     // unbound when the module has none for the scale
  int32_t scale = 0;  // the scale looked up for; 0 none yet
  // Frame f at the scale: the strip drawn for it when it has the same
  // frames, otherwise the window-sized frame enlarged.
  void draw(const KT_Vid& normal, const char* res, int32_t f, KT_Pic_Base<KT_Pix_A32>& target, int32_t x,
            int32_t y, const KT_Rect& s, int32_t scale);
};
}  // namespace KT_gui

class KT_API KT_Wid_Butt : public KT_Wid {
 public:
  KT_Vid strip;
  KT_gui::ScaledStrip scaled;
  uint8_t state = 0;
  int32_t frame = 0;
  KT_Wid_Callback com = nullptr;
  void* dat = nullptr;
  char* res = nullptr;
  KT_value* var = nullptr;

  ~KT_Wid_Butt() override;

  void draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) override;
  void redraw() override;
  void mouseDown(int32_t x, int32_t y) override;
  bool hitTest(int32_t x, int32_t y) override;

  // Sets the state; on a change redraws and calls com(dat).
  void setState(bool on);

  static KT_value m_res(KT_Object*, KT_value);
  static KT_value m_com(KT_Object*, KT_value);
  static KT_value m_var(KT_Object*, KT_value);
  static KT_value m_val(KT_Object*, KT_value);
  static KT_value m_dat(KT_Object*, KT_value);
};

KT_API extern const KT_Descriptor KT_Wid_Butt_descriptor[];
