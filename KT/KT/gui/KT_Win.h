// The window on which widgets live.
//
// KT_Win is portable: it keeps the attached widgets in a grid of 64 x 64
// pixel cells, finds the widget under the pointer, routes the mouse to
// widgets and composes any rectangle cell by cell through a one-cell back
// buffer. A system window (KT_Win_System: KT_Win_X11 or KT_Win_Win32) feeds
// it pointer events through mousePress / mouseMove / mouseRelease /
// mouseLeave and shows what compose produces.
//
// Threads: every window has one editor thread, the only thread that
// changes its widget list, its cells, its hovered and captured widget, and
// the only one that composes. It is the thread that constructed the window
// until a system window takes another (its own thread on X11, the thread
// that opened it on Win32). attach() from another thread is carried out on
// the editor thread (runOnEditorThread).
//
// Scale: widgets and every rectangle and pointer position here are in
// window coordinates; the window composes at its scale (KT_Scale.h) into
// targets of the device size, and the platform layers turn device
// positions into window ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "KT/KT/Pic/Base.h"
#include "KT/KT/gui/KT_Scale.h"
#include "KT/KT_chain.h"
#include "KT/KT_export.h"
#include "KT/KT_thread.h"

class KT_Wid;

class KT_API KT_Win {
 public:
  static constexpr int32_t cellSize = 64;
  // Longest wait for the paint lock before a composition is dropped.
  static constexpr int paintWaitMs = 1000;

  const int32_t width;
  const int32_t height;
  KT_Chain widgets;              // attached widgets in attachment order
  KT_Wid* captured = nullptr;    // widget that took the last press
  KT_Wid* hovered = nullptr;     // knob or button under the pointer
  bool fine = false;             // the fine-control modifier (Shift) is held
  const int32_t cols;
  const int32_t rows;
  KT_Chain* cells = nullptr;     // cols x rows lists of cell links, row-major
  KT_Pic<> back;                 // one cell at the scale, composed before it is copied out
  KT_Pic<> scratch;              // one cell at the scale, for highlighted or faded widgets

  KT_Win(int32_t width, int32_t height);
  KT_Win(const KT_Win&) = delete;
  KT_Win& operator=(const KT_Win&) = delete;
  virtual ~KT_Win();

  // Device pixels per 100 window pixels: 100, 150 or 200.
  int32_t scale() const { return scale_.load(std::memory_order_acquire); }
  int32_t deviceWidth() const { return KT_scale::toDevice(width, scale()); }
  int32_t deviceHeight() const { return KT_scale::toDevice(height, scale()); }
  // Composes at another scale from now on; false (and nothing changes) for
  // a scale that is not supported or when memory runs out. On the editor
  // thread; the caller repaints.
  virtual bool setScale(int32_t percent);

  // Shows the rectangle (right and bottom exclusive) again. Nothing here;
  // windows that show themselves compose in their override.
  virtual void repaint(const KT_Rect& r);
  void repaint(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    repaint(KT_Rect{left, top, right, bottom});
  }
  // Asks the editor thread to show the rectangle again soon. Callable from
  // any thread, the audio thread included: it never blocks, allocates or
  // calls the platform. Nothing here.
  virtual void requestRepaint(const KT_Rect& r);

  // Attaches the widget to win (detaching it from any other window first),
  // or detaches it when win is null. The cells are computed here, from the
  // widget's rectangle at this moment, and cut to the grid. Attaching again
  // to the same window changes nothing.
  static void attach(KT_Win* win, KT_Wid* widget);

  // The topmost visible widget whose rectangle and hit test take the point
  // (window coordinates inside the window), or null.
  KT_Wid* widgetAt(int32_t x, int32_t y) const;

  // Pointer operations in window coordinates, called by the platform layer
  // on the editor thread.
  void mousePress(int32_t x, int32_t y);
  void mouseMove(int32_t x, int32_t y);
  void mouseRelease();
  void mouseLeave();
  void mouseWheel(int32_t x, int32_t y, int32_t steps);
  void mouseDoubleClick(int32_t x, int32_t y);
  // A press of the context button (the right one): the context listener
  // hears of it, unless it closes a pop-up.
  void mouseContext(int32_t x, int32_t y);

  // Told on the editor thread of a context press at (x, y). Null for none.
  using ContextListener = void (*)(void* context, int32_t x, int32_t y);
  void setContextListener(ContextListener fn, void* context) {
    contextListener_ = fn;
    contextContext_ = context;
  }

  // A key pressed while the window has the keyboard, on the editor thread:
  // the key as its character (letters in lower case) and the modifiers held.
  // The key listener hears of it; true when it took the key, which the
  // platform then keeps from the host.
  enum KeyModifiers : uint32_t { KEY_SHIFT = 1u << 0, KEY_CONTROL = 1u << 1 };
  bool keyPress(int32_t key, uint32_t modifiers);
  using KeyListener = bool (*)(void* context, int32_t key, uint32_t modifiers);
  void setKeyListener(KeyListener fn, void* context) {
    keyListener_ = fn;
    keyContext_ = context;
  }

  // Shows a widget above all others (a menu): it takes the pointer's moves
  // and presses until it is closed, and a press outside it closes it. Its
  // rectangle is its own to choose before. Editor thread; one at a time.
  void openPopup(KT_Wid* popup);
  void closePopup();
  KT_Wid* popup() const { return popup_; }

  // Told on the editor thread when the user starts editing a widget (a
  // press, a wheel turn, a double-click) and when that edit ends, so that
  // an owner can tell its host about the gesture. Null for none.
  using EditListener = void (*)(void* context, KT_Wid* widget, bool begin);
  void setEditListener(EditListener fn, void* context) {
    editListener_ = fn;
    editContext_ = context;
  }

  // Composes r (window coordinates) into target, a picture of the device
  // size, and copies each composed part to its device place in it. False when the paint
  // lock could not be had within paintWaitMs (nothing is composed then).
  bool compose(const KT_Rect& r, KT_Pic_Base<KT_Pix_A32>& target);

  // Held while a rectangle is composed.
  std::mutex& paintLock() { return paint_; }

  bool onEditorThread() const { return KT_thread_self() == editor_.load(); }
  KT_ThreadId editorThread() const { return editor_.load(); }
  // Runs fn(context) on the editor thread and returns when it has run.
  // Here the caller's thread is the editor thread, so fn runs at once.
  virtual void runOnEditorThread(void (*fn)(void*), void* context);

 protected:
  void setEditorThread(KT_ThreadId id) { editor_.store(id); }
  // Called by setScale under the paint lock, after the cell buffers took
  // the new scale: windows that hold pictures of the device size resize
  // them here. False undoes the change.
  virtual bool scaleChanging(int32_t percent);
  // Called by setScale once the new scale holds, after the paint lock is
  // released: system windows take the new size here.
  virtual void scaleChanged() {}

 private:
  void hover(int32_t x, int32_t y);
  void detachHere(KT_Wid* widget);
  void attachHere(KT_Wid* widget);
  void composeWidget(KT_Wid* wid, const KT_Rect& clip, int32_t cellLeft, int32_t cellTop, int32_t scale);

  void edit(KT_Wid* widget, bool begin) {
    if (editListener_ && widget) editListener_(editContext_, widget, begin);
  }
  // A widget the pointer may edit: enabled, under the point.
  KT_Wid* editableAt(int32_t x, int32_t y) const;

  std::mutex paint_;
  std::atomic<KT_ThreadId> editor_;
  std::atomic<int32_t> scale_{KT_scale::normal};
  EditListener editListener_ = nullptr;
  void* editContext_ = nullptr;
  ContextListener contextListener_ = nullptr;
  void* contextContext_ = nullptr;
  KeyListener keyListener_ = nullptr;
  void* keyContext_ = nullptr;
  KT_Wid* popup_ = nullptr;
};
