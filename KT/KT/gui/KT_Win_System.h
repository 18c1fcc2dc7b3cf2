// The window the editor shows inside the host's editor window, on whatever
// system the build is for. The editor bridge and the tests use only this
// interface; the build compiles exactly one implementation (KT_Win_X11 on
// Linux, KT_Win_Win32 on Windows), and that unit defines create().
//
//   KT_Win_System* win = KT_Win_System::create(488, 296);  // offscreen until opened
//   win->setTick(fn, ctx);          // e.g. the application's pending widget updates
//   win->open(parent, true);        // effEditOpen: the host's window handle
//   win->runOnEditorThread(attach, ctx);  // attach widgets there, then
//   win->repaint(0, 0, 488, 296);
//   ...
//   win->runOnEditorThread(detach, ctx);  // effEditClose
//   win->close();
//   delete win;
//
// Closed, the window composes into its image on the calling thread and
// needs no display: pixels() gives the composed editor (a snapshot).
//
// At a scale (setScale) the child window and, when it was opened with
// resizeParent, the parent take the device size; pointer positions from the
// system are turned into window coordinates.
//
// Hosts that forbid a plug-in's own user-interface threads drive the window
// themselves: opened with Drive::Host it runs on the opening thread only,
// and the host calls pump() from there (on a timer, and when fd() becomes
// readable):
//
//   win->open(parent, false, KT_Win_System::Drive::Host);
//   attach(ctx);                     // the opening thread is the editor thread
//   host: poll(win->fd()) / timer -> win->pump();
//   win->close();
#pragma once

#include <cstdint>
#include <mutex>

#include "KT/KT/gui/KT_Win_Image.h"

// A window of the system: an X11 window id or an HWND, as wide as a pointer.
using KT_WinHandle = std::uintptr_t;

class KT_API KT_Win_System : public KT_Win_Image {
 public:
  using Tick = void (*)(void* context);

  // Who turns the open window: a thread of its own (X11) or the thread
  // that opened it (the host's message loop on Win32), or the host, which
  // calls pump() on the thread that opened it.
  enum class Drive { Own, Host };

  // The implementation this build has; null when out of memory.
  static KT_Win_System* create(int32_t width, int32_t height);

  KT_Win_System(int32_t width, int32_t height) : KT_Win_Image(width, height) {}

  // Creates the child window inside parent and shows it; with resizeParent
  // the parent takes the window's size as well. Opening with the current
  // parent and drive changes nothing; another parent or drive closes the
  // old child first. Returns false after telling the user why (message box)
  // when the window cannot be opened.
  virtual bool open(KT_WinHandle parent, bool resizeParent = false, Drive drive = Drive::Own) = 0;
  // Destroys the child window. Nothing when closed.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // The host's window while open, else 0.
  virtual KT_WinHandle parent() const = 0;
  // The child window while open, else 0.
  virtual KT_WinHandle child() const = 0;

  // The host's editor idle. An open window needs nothing from it (it paints
  // on its own); closed, it runs the tick and composes what other threads
  // asked for.
  virtual void idle() = 0;

  // Open with Drive::Host: true. The opening thread is then the editor
  // thread until close.
  virtual bool hosted() const = 0;
  // The descriptor a host watches for the window's input: the X connection
  // while open with Drive::Host; -1 otherwise, and always on Windows.
  virtual int fd() const { return -1; }
  // One turn on the calling thread, the editor thread: the pending input
  // (a bounded number of events; the rest waits for the next turn), calls
  // from other threads, the tick and the painting of what is dirty. Open
  // with Drive::Own or closed, the same as idle().
  virtual void pump() = 0;

  // Called on the editor thread at every turn (about 60 times a second
  // while open); null for none.
  void setTick(Tick fn, void* context);

  // The desktop's display scale as a factor (1.0 for 96 dots per inch):
  // GDK_SCALE, else Xft.dpi, on X11; the parent window's DPI (the system's
  // without one) on Windows. 1.0 when it cannot be told.
  static double desktopScale(KT_WinHandle parent = 0);

  // Runs fn(context) once no window of the framework is handling a message
  // on the calling thread: at once when none is. A host may end the plug-in
  // from inside a loop that runs under such a handler (a modal dialog's);
  // the handlers still on the stack must find their objects alive, and the
  // module that holds their code stays loaded for good.
  static void afterEvents(void (*fn)(void*), void* context);

 protected:
  void runTick();

 private:
  std::mutex tickLock_;
  Tick tick_ = nullptr;
  void* tickCtx_ = nullptr;
};
