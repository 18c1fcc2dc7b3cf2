// The window on Linux: a child X11 window inside the host's editor window.
//
// Used through KT_Win_System (KT_Win_System::create); the parent handle is
// an X11 window id. A platform internal: not installed as a public header.
//
// Threads. While open, the window runs an editor thread of its own, which
// alone uses the window's display connection (its own, never the host's)
// and alone touches the widgets: it takes the pointer events, composes,
// shows the result and calls the tick about 60 times a second. Hosts differ
// in how often (if at all) they call the editor idle, so nothing depends on
// it: the pointer and repaints are served promptly with any host. Work for
// the widgets from the host's thread goes through runOnEditorThread (which
// waits for it) or, for repaints, through repaint / requestRepaint, which
// the editor thread carries out at its next turn. Attaching a widget from
// another thread is carried over by itself (KT_Win::attach).
//
// Opened with Drive::Host there is no editor thread of ours: the thread
// that opened the window (the host's user-interface thread) owns the
// connection and the widgets, and the host turns the window with pump(),
// on its timer and when fd() is readable. Calls from other threads then
// wait for the host's next pump.
//
// Not opened (or closed), the window composes into its image on the
// calling thread and needs no display: pixels() / width / height give the
// composed editor, for example for a snapshot.
//
// X errors on our connection (a bad parent id, a display that goes away)
// are caught by handlers of our own and end only the editor, never the
// host; errors on other connections go to the handlers that were there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "KT/KT/gui/KT_Win_System.h"

class KT_API KT_Win_X11 : public KT_Win_System {
 public:
  // Pause of the editor thread between turns when nothing happens.
  static constexpr int turnMs = 16;
  // Most X events one pump() takes: a host's turn stays short however
  // much input queued up.
  static constexpr int eventsPerPump = 256;

  KT_Win_X11(int32_t width, int32_t height);
  ~KT_Win_X11() override;

  // Creates the child window and maps it: on a new editor thread, or with
  // Drive::Host on the calling thread.
  bool open(KT_WinHandle parentId, bool resizeParent = false, Drive drive = Drive::Own) override;
  // Destroys the child window and ends the editor thread. Hosted, on the
  // thread that opened it; from inside a turn, once the turn is over.
  void close() override;
  bool isOpen() const override { return thread_.joinable() || hosted_.load(); }
  bool hosted() const override { return hosted_.load(); }
  int fd() const override { return fd_.load(); }
  void pump() override;
  KT_WinHandle parent() const override { return parent_; }
  KT_WinHandle child() const override { return child_.load(); }
  // True once the display connection has failed; the child is gone then.
  bool lost() const { return lost_.load(); }

  void idle() override;

  void runOnEditorThread(void (*fn)(void*), void* context) override;

 protected:
  void present(const KT_Rect& r) override;
  bool scaleChanging(int32_t percent) override;
  void scaleChanged() override;

 private:
  struct X;  // the Xlib state, known only to the editor thread
  void threadMain(KT_WinHandle parentId, bool resizeParent);
  bool setUp(X& x, KT_WinHandle parentId, bool resizeParent, std::string& why);
  void loop(X& x);
  void tearDown(X& x);
  bool openHosted(KT_WinHandle parentId, bool resizeParent);
  void loseHosted();
  void runCalls();
  void wake();

  std::thread thread_;
  KT_WinHandle parent_ = 0;
  std::atomic<KT_WinHandle> child_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};
  std::atomic<bool> running_{false};  // the editor thread is in its loop
  int wake_[2] = {-1, -1};
  X* x_ = nullptr;  // editor thread only
  X* hostedX_ = nullptr;  // the connection of a hosted window, while it lasts
  std::atomic<bool> hosted_{false};
  std::atomic<int> fd_{-1};
  bool resizeParent_ = false;   // the parent takes the window's size
  bool pumping_ = false;         // a hosted turn is running (editor thread)
  bool closeAfterPump_ = false;  // close() came from inside it

  // Start-up handshake.
  std::mutex startLock_;
  std::condition_variable started_;
  int startState_ = 0;  // 0 pending, 1 open, -1 failed
  std::string startError_;

  // One call at a time from other threads.
  std::mutex callLock_;
  std::mutex callState_;
  std::condition_variable callDone_;
  void (*callFn_)(void*) = nullptr;
  void* callCtx_ = nullptr;
  bool callPending_ = false;
};
