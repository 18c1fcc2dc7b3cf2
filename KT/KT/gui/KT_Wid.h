// Widgets: the base of every editor element and the picture widget.
//
// A widget has a rectangle in window coordinates, a visibility and an
// enabled flag, and is attached to a window by its option "win". The window
// draws it cell by cell, asks it whether a point belongs to it and forwards
// presses, drags and releases; coordinates passed to the virtual operations
// are widget-local (window coordinates minus (l, t)).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "KT/KT/Pic/Base.h"
#include "KT/KT_chain.h"
#include "KT/KT_export.h"
#include "KT/KT_object.h"

class KT_Win;

// One widget's membership of one cell list of its window.
struct KT_Win_CellLink {
  KT_Chain_Item item;         // its data is the widget
  KT_Chain* cell = nullptr;   // the cell list that holds the item
};

class KT_API KT_Wid : public KT_Object {
 public:
  KT_Chain_Item link{this};  // element of the window's widget list
  int32_t l = 0;
  int32_t t = 0;
  int32_t w = 0;
  int32_t h = 0;
  int32_t vis = 1;
  int32_t enabled = 1;
  KT_Win_CellLink* cells = nullptr;  // owned; written by KT_Win::attach
  int32_t cellCount = 0;

  KT_Wid() = default;
  ~KT_Wid() override;

  // The window the widget is attached to. The meter reads it from the audio
  // thread, hence the atomic access.
  KT_Win* window() const { return window_.load(std::memory_order_acquire); }
  void setWindow(KT_Win* w) { window_.store(w, std::memory_order_release); }

  // Saturated: positions and sizes come from commands and may be extreme.
  KT_Rect rect() const { return KT_Rect{l, t, saturatedEnd(l, w), saturatedEnd(t, h)}; }
  static int32_t saturatedEnd(int32_t from, int32_t size) {
    const int64_t end = int64_t{from} + size;
    return static_cast<int32_t>(std::clamp<int64_t>(end, INT32_MIN, INT32_MAX));
  }

  // The scale the widget is composed at: its window's, 100 without one.
  int32_t drawScale() const;

  // Draws the part s of the widget (device pixels of the widget at
  // drawScale()) so that its top-left lands at (x, y) of the target.
  virtual void draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s);
  virtual void update();
  // update, then the window's repaint of the rectangle when attached.
  virtual void redraw();
  virtual void mouseDown(int32_t x, int32_t y);
  virtual void mouseMove(int32_t x, int32_t y);
  virtual bool hitTest(int32_t x, int32_t y);
  virtual void mouseUp();
  // A turn of the mouse wheel over the widget (positive: up), and a
  // double-click on it. Nothing here; both are whole edits of their own.
  virtual void wheel(int32_t /*steps*/) {}
  virtual void doubleClick() {}
  // Called by the window after the widget has been attached to it.
  virtual void attached() {}

  static KT_value m_l(KT_Object*, KT_value);
  static KT_value m_t(KT_Object*, KT_value);
  static KT_value m_w(KT_Object*, KT_value);
  static KT_value m_h(KT_Object*, KT_value);
  static KT_value m_win(KT_Object*, KT_value);
  static KT_value m_vis(KT_Object*, KT_value);
  static KT_value m_enabled(KT_Object*, KT_value);

 private:
  std::atomic<KT_Win*> window_{nullptr};
};

KT_API extern const KT_Descriptor KT_Wid_descriptor[];

// Shows one KTIF picture from the resources, tiled over the rectangle. At
// another scale it shows the resource drawn for that scale (the name with
// KT_scale::suffix), or the picture enlarged when the module has none.
class KT_API KT_Wid_Pic : public KT_Wid {
 public:
  KT_Pic<> picture;
  char* res = nullptr;  // owned copy of the name last given
  KT_Pic<> scaledPicture;  // res drawn for scaledFor, empty when there is none
  int32_t scaledFor = 0;   // the scale scaledPicture was looked up for; 0 none

  ~KT_Wid_Pic() override;

  void draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) override;

  static KT_value m_res(KT_Object*, KT_value);
};

KT_API extern const KT_Descriptor KT_Wid_Pic_descriptor[];

// Helpers shared by the widget units.
namespace KT_gui {
// Replaces *slot by an owned copy of text (null for null).
void setString(char*& slot, const char* text);
// The name of res drawn for the scale ("KNOB_2X"); false when it does not fit.
bool scaledName(const char* res, int32_t scale, char (&out)[64]);
// Binds picture to res drawn for the scale, or leaves it empty when the
// module has no such resource (nothing is reported).
void bindScaled(KT_Pic<>& picture, const char* res, int32_t scale);
// blend() of a window-sized source onto a device-sized part s: each source
// pixel covers scale / 100 device pixels (the nearest one is taken).
KT_API void blendEnlarged(const KT_Pic_Base<KT_Pix_A32>& source, KT_Pic_Base<KT_Pix_A32>& target, int32_t x,
                          int32_t y, const KT_Rect& s, int32_t scale);
}  // namespace KT_gui
