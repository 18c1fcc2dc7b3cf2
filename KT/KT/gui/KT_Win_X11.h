// The window on Linux: a child X11 window inside the host's editor window.
//
//   KT_Win_X11 win(488, 296);          // offscreen until opened
//   win.setTick(fn, ctx);              // e.g. the application's pending widget updates
//   win.open(parentId);                // effEditOpen: parent X11 window id
//   win.runOnEditorThread(attach, ctx);  // attach widgets there, then
//   win.repaint(0, 0, 488, 296);
//   ...
//   win.runOnEditorThread(detach, ctx);  // effEditClose
//   win.close();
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

#include "KT/KT/gui/KT_Win_Image.h"

class KT_API KT_Win_X11 : public KT_Win_Image {
 public:
  using Tick = void (*)(void* context);
  // Pause of the editor thread between turns when nothing happens.
  static constexpr int turnMs = 16;

  KT_Win_X11(int32_t width, int32_t height);
  ~KT_Win_X11() override;

  // Creates the child window inside parentId (an X11 window id) on a new
  // editor thread and maps it. With resizeParent the parent is resized to
  // the window's size as well. Opening with the current parent changes
  // nothing; another parent closes the old child first. Returns false after
  // telling the user why (message box) when the window cannot be opened.
  bool open(unsigned long parentId, bool resizeParent = false);
  // Destroys the child window and ends the editor thread. Nothing when closed.
  void close();
  bool isOpen() const { return m_thread.joinable(); }
  unsigned long parent() const { return m_parent; }
  // The child window's id (0 while closed).
  unsigned long child() const { return m_child.load(); }
  // True once the display connection has failed; the child is gone then.
  bool lost() const { return m_lost.load(); }

  // The host's editor idle. While open the editor thread needs nothing from
  // it; closed, it runs the tick and composes what other threads asked for.
  void idle();

  // Called on the editor thread at every turn; null for none.
  void setTick(Tick fn, void* context);

  void runOnEditorThread(void (*fn)(void*), void* context) override;

 protected:
  void present(const KT_Rect& r) override;

 private:
  struct X;  // the Xlib state, known only to the editor thread
  void threadMain(unsigned long parentId, bool resizeParent);
  bool setUp(X& x, unsigned long parentId, bool resizeParent, std::string& why);
  void loop(X& x);
  void tearDown(X& x);
  void runCalls();
  void runTick();
  void wake();

  std::thread m_thread;
  unsigned long m_parent = 0;
  std::atomic<unsigned long> m_child{0};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_lost{false};
  std::atomic<bool> m_running{false};  // the editor thread is in its loop
  int m_wake[2] = {-1, -1};
  X* m_x = nullptr;  // editor thread only

  // Start-up handshake.
  std::mutex m_startLock;
  std::condition_variable m_started;
  int m_startState = 0;  // 0 pending, 1 open, -1 failed
  std::string m_startError;

  // One call at a time from other threads.
  std::mutex m_callLock;
  std::mutex m_callState;
  std::condition_variable m_callDone;
  void (*m_callFn)(void*) = nullptr;
  void* m_callCtx = nullptr;
  bool m_callPending = false;

  std::mutex m_tickLock;
  Tick m_tick = nullptr;
  void* m_tickCtx = nullptr;
};
