// The window on Windows: a child window inside the host's editor window.
// Used through KT_Win_System (KT_Win_System::create); the parent handle is
// an HWND. A platform internal: not installed as a public header.
//
// Threads. A Win32 window belongs to the thread that creates it, and the
// host's user-interface thread, which calls effEditOpen, runs the message
// loop that drives it: that thread is the editor thread while the window is
// open. It alone makes GDI calls for the window and touches the widgets:
// messages, painting, and a timer about 60 times a second that runs the
// tick and composes what other threads asked for. Other threads reach it
// through runOnEditorThread (a sent message, which waits) or through
// repaint / requestRepaint, which only mark cells, lock-free: the audio
// thread's meter never blocks, allocates or calls the system.
//
// Opened with Drive::Host nothing changes but pump(): the host's message
// loop drives the window either way, and pump() runs the tick and paints
// what other threads asked for, on the editor thread.
//
// A bad parent handle is reported (message box) and no window opens. A host
// that destroys its window before closing the editor takes the child with
// it; the window notices and counts as closed.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "KT/KT/gui/KT_Win_System.h"

class KT_API KT_Win_Win32 : public KT_Win_System {
 public:
  // Timer period of the editor thread's turn.
  static constexpr UINT turnMs = 16;
  // Private message that runs a call on the editor thread (wParam: the call).
  static constexpr UINT callMessage = WM_APP + 1;
  static constexpr UINT_PTR turnTimer = 1;

  KT_Win_Win32(int32_t width, int32_t height);
  ~KT_Win_Win32() override;

  bool open(KT_WinHandle parent, bool resizeParent = false, Drive drive = Drive::Own) override;
  void close() override;
  bool isOpen() const override { return child_.load() != nullptr; }
  bool hosted() const override { return isOpen() && hosted_.load(); }
  void pump() override;
  KT_WinHandle parent() const override { return reinterpret_cast<KT_WinHandle>(parent_.load()); }
  KT_WinHandle child() const override { return reinterpret_cast<KT_WinHandle>(child_.load()); }
  void idle() override;
  void runOnEditorThread(void (*fn)(void*), void* context) override;

  // The window class shared by every window of the module, registered at
  // the first open: its name is "KTFRAMEx" and the module's instance handle
  // in upper-case hexadecimal (8 digits on 32-bit Windows). Null when the
  // class cannot be registered.
  static const char* registerClass();
  static HINSTANCE moduleInstance();

 protected:
  void present(const KT_Rect& r) override;
  void scaleChanged() override;

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void closeHere();
  void forgetChild();
  bool isDoubleClick(LONG time, int32_t x, int32_t y);

  std::atomic<HWND> parent_{nullptr};
  std::atomic<HWND> child_{nullptr};
  std::atomic<bool> hosted_{false};
  bool resizeParent_ = false;   // the parent takes the window's size
  bool leaveTracking_ = false;  // the pointer-leave notification is requested
  bool button_ = false;         // the first button is held (and the pointer captured)
  int wheelRest_ = 0;           // wheel turn short of a whole step (fine wheels)
  WPARAM takenKey_ = 0;         // the key whose press the editor took, so its release too
  // The last press of the first button, to tell a double-click: the class
  // takes no double-click messages, so the press is delivered as a press.
  LONG lastPress_ = 0;
  int32_t lastX_ = 0, lastY_ = 0;
  bool lastWasDouble_ = true;  // no press yet
};
