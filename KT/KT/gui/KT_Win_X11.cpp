#include "KT/KT/gui/KT_Win_X11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "KT/KT_cfuncs.h"

// ---------------------------------------------------------------------------
// Error handlers. Xlib's defaults end the process; ours record errors of our
// own connections and pass every other connection's error to the handler
// that was installed before (the host's, or Xlib's).

namespace {

struct Slot {
  std::atomic<Display*> display{nullptr};
  std::atomic<int> lastError{0};
  std::atomic<bool> dead{false};
};
// One slot per display connection; each open editor has its own. X servers
// take at most 2048 clients, so this is as many editors as any can show.
constexpr int kSlots = 2048;
Slot g_slots[kSlots];

std::mutex g_handlerLock;
int g_handlerUsers = 0;
XErrorHandler g_prevError = nullptr;
XIOErrorHandler g_prevIOError = nullptr;

Slot* slotOf(Display* d) {
  for (Slot& s : g_slots) {
    if (s.display.load() == d) return &s;
  }
  return nullptr;
}

int onError(Display* d, XErrorEvent* e) {
  if (Slot* s = slotOf(d)) {
    s->lastError.store(e->error_code ? e->error_code : -1);
    return 0;
  }
  return g_prevError ? g_prevError(d, e) : 0;
}

int onIOError(Display* d) {
  if (Slot* s = slotOf(d)) {
    s->dead.store(true);
    return 0;
  }
  return g_prevIOError ? g_prevIOError(d) : 0;
}

// Called instead of exit() when our connection fails: the editor thread
// sees the flag and stops using the connection.
void onIOErrorExit(Display* d, void*) {
  if (Slot* s = slotOf(d)) s->dead.store(true);
}

Slot* registerDisplay(Display* d) {
  std::lock_guard<std::mutex> guard(g_handlerLock);
  Slot* slot = nullptr;
  for (Slot& s : g_slots) {
    Display* expected = nullptr;
    if (s.display.compare_exchange_strong(expected, d)) {
      s.lastError.store(0);
      s.dead.store(false);
      slot = &s;
      break;
    }
  }
  if (!slot) return nullptr;
  if (g_handlerUsers++ == 0) {
    g_prevError = XSetErrorHandler(&onError);
    g_prevIOError = XSetIOErrorHandler(&onIOError);
  }
  XSetIOErrorExitHandler(d, &onIOErrorExit, nullptr);
  return slot;
}

void unregisterDisplay(Slot* slot) {
  if (!slot) return;
  std::lock_guard<std::mutex> guard(g_handlerLock);
  slot->display.store(nullptr);
  if (--g_handlerUsers == 0) {
    // Put the previous handlers back unless someone replaced ours since.
    XErrorHandler mine = XSetErrorHandler(g_prevError);
    if (mine != &onError) XSetErrorHandler(mine);
    XIOErrorHandler mineIO = XSetIOErrorHandler(g_prevIOError);
    if (mineIO != &onIOError) XSetIOErrorHandler(mineIO);
  }
}

const char* errorName(int code) {
  switch (code) {
    case BadWindow: return "the host's window id is not a window (BadWindow)";
    case BadMatch: return "the window does not fit the host's window (BadMatch)";
    case BadAlloc: return "the X server is out of memory (BadAlloc)";
    default: return "the X server refused a request";
  }
}

}  // namespace

struct KT_Win_X11::X {
  Display* display = nullptr;
  Slot* slot = nullptr;
  Window parent = 0;
  unsigned takenKey = 0;  // the key whose press the editor took, so its release too
  Window child = 0;
  Colormap colormap = 0;
  Visual* visual = nullptr;
  GC gc = nullptr;
  XImage* image = nullptr;
  bool button = false;  // the first button is held
  // The last press of the first button, to tell a double-click.
  Time lastPress = 0;
  int lastX = 0, lastY = 0;
  bool lastWasDouble = false;

  bool isDoubleClick(const XButtonEvent& b) {
    constexpr Time kDoubleClickMs = 400;
    constexpr int kSlop = 4;
    const bool isDouble = !lastWasDouble && lastPress != 0 && b.time - lastPress <= kDoubleClickMs &&
                          std::abs(b.x - lastX) <= kSlop && std::abs(b.y - lastY) <= kSlop;
    // A third quick press starts a new pair.
    lastWasDouble = isDouble;
    lastPress = b.time;
    lastX = b.x;
    lastY = b.y;
    return isDouble;
  }

  bool failed() const { return slot->dead.load(); }

  // Takes at most limit of the queued events to the window; false once the
  // connection has failed.
  bool dispatch(KT_Win_X11& win, int limit) {
    for (int n = 0; n < limit && !failed() && XPending(display) > 0; ++n) {
      XEvent e;
      XNextEvent(display, &e);
      handle(win, e);
    }
    return !failed();
  }

  // The image over the window's pixels, at their device size.
  bool makeImage(KT_Win_X11& win) {
    image = XCreateImage(display, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(win.image.pixels),
                         static_cast<unsigned>(win.image.width), static_cast<unsigned>(win.image.height), 32,
                         win.image.width * 4);
    return image != nullptr;
  }
  void dropImage() {
    if (!image) return;
    image->data = nullptr;  // the pixels are the window's image
    XDestroyImage(image);
    image = nullptr;
  }

  void handle(KT_Win_X11& win, XEvent& e) {
    const int32_t sc = win.scale();
    auto at = [sc](int v) { return KT_scale::toWindow(v, sc); };
    switch (e.type) {
      case Expose:
        win.repaint(KT_scale::covering(
            KT_Rect{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width, e.xexpose.y + e.xexpose.height}, sc));
        break;
      case MotionNotify: {
        // Only the latest position of a burst matters; a burst ends at
        // any other event, so a press or release keeps its place.
        while (XEventsQueued(display, QueuedAlready) > 0) {
          XEvent next;
          XPeekEvent(display, &next);
          if (next.type != MotionNotify || next.xmotion.window != child) break;
          XNextEvent(display, &e);
        }
        win.fine = (e.xmotion.state & ShiftMask) != 0;
        win.mouseMove(at(e.xmotion.x), at(e.xmotion.y));
        break;
      }
      case EnterNotify:
        if (!button) win.mouseMove(at(e.xcrossing.x), at(e.xcrossing.y));
        break;
      case ButtonPress:
        win.fine = (e.xbutton.state & ShiftMask) != 0;
        if (e.xbutton.button == Button1) {
          button = true;
          // A click gives the editor the keyboard, for its own shortcuts;
          // keys it does not take go on to the host's window.
          XSetInputFocus(display, child, RevertToParent, CurrentTime);
          win.mousePress(at(e.xbutton.x), at(e.xbutton.y));
          if (isDoubleClick(e.xbutton)) win.mouseDoubleClick(at(e.xbutton.x), at(e.xbutton.y));
        } else if (e.xbutton.button == Button3) {
          if (!button) win.mouseContext(at(e.xbutton.x), at(e.xbutton.y));
        } else if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
          win.mouseWheel(at(e.xbutton.x), at(e.xbutton.y), e.xbutton.button == Button4 ? 1 : -1);
        }
        break;
      case ButtonRelease:
        if (e.xbutton.button == Button1) {
          button = false;
          win.mouseRelease();
        }
        break;
      case KeyPress:
      case KeyRelease: {
        const KeySym sym = XLookupKeysym(&e.xkey, 0);
        if (e.type == KeyPress) {
          uint32_t mods = 0;
          if (e.xkey.state & ShiftMask) mods |= KT_Win::KEY_SHIFT;
          if (e.xkey.state & ControlMask) mods |= KT_Win::KEY_CONTROL;
          const int32_t key = sym >= XK_a && sym <= XK_z ? static_cast<int32_t>('a' + (sym - XK_a)) : 0;
          takenKey = key && win.keyPress(key, mods) ? e.xkey.keycode : 0;
          if (takenKey) break;
        } else if (e.xkey.keycode == takenKey) {
          takenKey = 0;
          break;
        }
        e.xkey.window = parent;
        XSendEvent(display, parent, True, e.type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
        break;
      }
      case LeaveNotify:
        // While the button is held the drag goes on outside the window.
        if (!button && e.xcrossing.mode == NotifyNormal) win.mouseLeave();
        break;
      default:
        break;
    }
  }
};

// The windows handle their events on threads of their own, which never
// make host calls: nothing of theirs is on the caller's stack.
void KT_Win_System::afterEvents(void (*fn)(void*), void* context) { fn(context); }

KT_Win_System* KT_Win_System::create(int32_t width, int32_t height) {
  return new (std::nothrow) KT_Win_X11(width, height);
}

KT_Win_X11::KT_Win_X11(int32_t width_, int32_t height_) : KT_Win_System(width_, height_) {}

KT_Win_X11::~KT_Win_X11() { close(); }

void KT_Win_X11::idle() {
  if (hosted_.load()) {
    pump();
    return;
  }
  if (isOpen()) return;
  runTick();
  flush();
}

void KT_Win_X11::pump() {
  if (!hosted_.load()) {
    idle();
    return;
  }
  // The connection and the widgets are the opening thread's alone; a turn
  // asked for from inside a turn (a tick, a call) is this one.
  if (!onEditorThread() || pumping_) return;
  pumping_ = true;
  runCalls();
  X* x = hostedX_;
  if (x && !x->failed() && XPending(x->display) > 0) x->dispatch(*this, eventsPerPump);
  if (x && x->failed()) loseHosted();
  // Without a display the widgets still follow the host's changes.
  runTick();
  flush();
  if (X* still = hostedX_) {
    XFlush(still->display);
    if (still->failed()) loseHosted();
  }
  pumping_ = false;
  // A close from inside the turn waited for its end.
  if (closeAfterPump_) {
    closeAfterPump_ = false;
    close();
  }
}

void KT_Win_X11::loseHosted() {
  X* x = hostedX_;
  if (!x) return;
  fd_.store(-1);
  lost_.store(true);
  hostedX_ = nullptr;
  tearDown(*x);
  delete x;
}

bool KT_Win_X11::openHosted(KT_WinHandle parentId, bool resizeParent) {
  X* x = new (std::nothrow) X;
  std::string why = "out of memory";
  // The calling thread is the editor thread from here on: it sets the
  // window up and owns its connection.
  setEditorThread(KT_thread_self());
  if (x && setUp(*x, parentId, resizeParent, why)) {
    // An own thread's stop before does not make this window a closing one.
    stop_.store(false);
    hostedX_ = x;
    x_ = x;
    child_.store(x->child);
    fd_.store(ConnectionNumber(x->display));
    lost_.store(false);
    parent_ = parentId;
    hosted_.store(true);
    // Calls from other threads wait for the host's next pump.
    running_.store(true);
    return true;
  }
  if (x) {
    tearDown(*x);
    delete x;
  }
  const std::string text = "The editor window cannot be opened: " + why + ".";
  KT_message_box("Error", text.c_str(), KT_MESSAGE_ERROR);
  return false;
}

void KT_Win_X11::wake() {
  if (wake_[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
  }
}

bool KT_Win_X11::open(KT_WinHandle parentId, bool resizeParent, Drive drive) {
  const bool host = drive == Drive::Host;
  if (isOpen() && parentId == parent_ && host == hosted_.load() && !lost() && !stop_.load()) return true;
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return false;
  if (pumping_ && onEditorThread()) return false;
  close();
  if (parentId == 0) return false;
  if (host) return openHosted(parentId, resizeParent);
  if (pipe(wake_) != 0) {
    wake_[0] = wake_[1] = -1;
    KT_message_box("Error", "The editor window cannot be opened: no pipe for its thread.", KT_MESSAGE_ERROR);
    return false;
  }
  fcntl(wake_[0], F_SETFL, O_NONBLOCK);
  fcntl(wake_[1], F_SETFL, O_NONBLOCK);
  stop_.store(false);
  lost_.store(false);
  startState_ = 0;
  parent_ = parentId;
  thread_ = std::thread(&KT_Win_X11::threadMain, this, parentId, resizeParent);
  std::unique_lock<std::mutex> lock(startLock_);
  started_.wait(lock, [this] { return startState_ != 0; });
  if (startState_ > 0) return true;
  const std::string why = startError_;
  lock.unlock();
  close();
  const std::string text = "The editor window cannot be opened: " + why + ".";
  KT_message_box("Error", text.c_str(), KT_MESSAGE_ERROR);
  return false;
}

void KT_Win_X11::close() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    // From the editor thread itself (a tick, a widget): it cannot wait for
    // its own end, so it ends after this turn; the next open or close joins it.
    stop_.store(true);
    return;
  }
  if (pumping_ && onEditorThread()) {
    // From inside a turn: the connection is in use until the turn ends.
    closeAfterPump_ = true;
    return;
  }
  if (thread_.joinable()) {
    stop_.store(true);
    wake();
    thread_.join();
  }
  if (hosted_.load()) {
    loseHosted();
    running_.store(false);
    hosted_.store(false);
  }
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  parent_ = 0;
  setEditorThread(KT_thread_self());
  // A call that raced with the end of the thread must not wait forever.
  std::lock_guard<std::mutex> guard(callState_);
  if (callPending_) {
    callFn_(callCtx_);
    callPending_ = false;
    callDone_.notify_all();
  }
}

void KT_Win_X11::runOnEditorThread(void (*fn)(void*), void* context) {
  if (onEditorThread() || !running_.load()) {
    fn(context);
    return;
  }
  std::lock_guard<std::mutex> one(callLock_);
  std::unique_lock<std::mutex> lock(callState_);
  callFn_ = fn;
  callCtx_ = context;
  callPending_ = true;
  wake();
  while (!callDone_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !callPending_; })) {
    // A thread that has left its loop (a lost display, a stop) no longer
    // touches the widgets: the call runs here then.
    if (!running_.load() && callPending_) {
      callFn_(callCtx_);
      callPending_ = false;
    }
  }
}

void KT_Win_X11::runCalls() {
  std::unique_lock<std::mutex> lock(callState_);
  if (!callPending_) return;
  callFn_(callCtx_);
  callPending_ = false;
  callDone_.notify_all();
}

bool KT_Win_X11::scaleChanging(int32_t percent) {
  // The image's pixels move: the X image over them goes first.
  if (X* x = onEditorThread() ? x_ : nullptr) x->dropImage();
  return KT_Win_Image::scaleChanging(percent);
}

void KT_Win_X11::scaleChanged() {
  X* x = x_;
  if (!x || x->failed() || !onEditorThread()) return;
  x->makeImage(*this);
  const auto w = static_cast<unsigned>(image.width), h = static_cast<unsigned>(image.height);
  XResizeWindow(x->display, x->child, w, h);
  if (resizeParent_) XResizeWindow(x->display, x->parent, w, h);
  XFlush(x->display);
}

double KT_Win_System::desktopScale(KT_WinHandle) {
  // An explicit integer scale of the desktop's toolkit comes first.
  if (const char* g = std::getenv("GDK_SCALE")) {
    char* end = nullptr;
    const long v = std::strtol(g, &end, 10);
    if (end != g && *end == '\0' && v >= 1 && v <= 8) return static_cast<double>(v);
  }
  // The desktop's resources are read once for the process: every editor
  // asks, and a connection for each would cost the host's scan of plug-ins.
  static std::mutex lock;
  static bool known = false;
  static double factor = 1.0;
  std::lock_guard<std::mutex> guard(lock);
  if (known || !std::getenv("DISPLAY")) return factor;
  known = true;
  double dpi = 0.0;
  if (Display* d = XOpenDisplay(nullptr)) {
    if (const char* db = XResourceManagerString(d)) {
      for (const char* p = std::strstr(db, "Xft.dpi:"); p && dpi == 0.0; p = std::strstr(p + 1, "Xft.dpi:")) {
        // The name at the start of a line only.
        if (p != db && p[-1] != '\n') continue;
        dpi = std::strtod(p + 8, nullptr);
      }
    }
    XCloseDisplay(d);
  }
  factor = dpi > 0.0 ? dpi / 96.0 : 1.0;
  return factor;
}

void KT_Win_X11::present(const KT_Rect& r) {
  X* x = x_;
  if (!x || !x->image || x->failed() || !onEditorThread()) return;
  XPutImage(x->display, x->child, x->gc, x->image, r.left, r.top, r.left, r.top,
            static_cast<unsigned>(r.width()), static_cast<unsigned>(r.height()));
}

bool KT_Win_X11::setUp(X& x, KT_WinHandle parentId, bool resizeParent, std::string& why) {
  // A server with a full connection queue refuses for a moment; a few
  // short retries spare the user a failed editor.
  x.display = XOpenDisplay(nullptr);
  for (int retry = 0; !x.display && retry < 5 && std::getenv("DISPLAY"); ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    x.display = XOpenDisplay(nullptr);
  }
  if (!x.display) {
    why = "no connection to the X display";
    return false;
  }
  x.slot = registerDisplay(x.display);
  if (!x.slot) {
    why = "too many editor windows are open";
    return false;
  }
  x.parent = static_cast<Window>(parentId);
  XWindowAttributes pa;
  if (!XGetWindowAttributes(x.display, x.parent, &pa) || x.slot->lastError.load()) {
    why = errorName(x.slot->lastError.load() ? x.slot->lastError.load() : BadWindow);
    return false;
  }
  const int screen = XScreenNumberOfScreen(pa.screen);
  XVisualInfo vi;
  if (!XMatchVisualInfo(x.display, screen, 24, TrueColor, &vi) || vi.red_mask != 0xFF0000 ||
      vi.green_mask != 0xFF00 || vi.blue_mask != 0xFF) {
    why = "the display has no 24-bit true-colour visual";
    return false;
  }
  x.colormap = XCreateColormap(x.display, x.parent, vi.visual, AllocNone);
  XSetWindowAttributes attrs{};
  attrs.colormap = x.colormap;
  attrs.border_pixel = 0;
  attrs.background_pixmap = None;
  attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                     EnterWindowMask | LeaveWindowMask | StructureNotifyMask;
  x.visual = vi.visual;
  const auto w = static_cast<unsigned>(image.width), h = static_cast<unsigned>(image.height);
  x.child = XCreateWindow(x.display, x.parent, 0, 0, w, h, 0, 24, InputOutput, vi.visual,
                          CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attrs);
  // Version 0, flags: mapped. Some hosts leave the editor blank without it.
  const Atom xembed = XInternAtom(x.display, "_XEMBED_INFO", False);
  const long info[2] = {0, 1};
  XChangeProperty(x.display, x.child, xembed, xembed, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(info), 2);
  XStoreName(x.display, x.child, "Window");
  resizeParent_ = resizeParent;
  if (resizeParent) XResizeWindow(x.display, x.parent, w, h);
  XMapWindow(x.display, x.child);
  x.gc = XCreateGC(x.display, x.child, 0, nullptr);
  x.makeImage(*this);
  XSync(x.display, False);
  if (x.slot->lastError.load() || x.failed() || !x.image) {
    why = x.image ? errorName(x.slot->lastError.load()) : "no image for the window";
    return false;
  }
  return true;
}

void KT_Win_X11::tearDown(X& x) {
  x_ = nullptr;
  child_.store(0);
  if (!x.display) return;
  const bool dead = x.slot && x.failed();
  x.dropImage();
  // On a failed connection Xlib sends nothing more; these only free memory.
  if (x.gc) XFreeGC(x.display, x.gc);
  if (!dead) {
    if (x.child) XDestroyWindow(x.display, x.child);
    if (x.colormap) XFreeColormap(x.display, x.colormap);
    XSync(x.display, False);
  }
  XCloseDisplay(x.display);
  unregisterDisplay(x.slot);
  x = X{};
}

void KT_Win_X11::threadMain(KT_WinHandle parentId, bool resizeParent) {
  X x;
  std::string why;
  setEditorThread(KT_thread_self());
  const bool ok = setUp(x, parentId, resizeParent, why);
  if (ok) {
    x_ = &x;
    child_.store(x.child);
    running_.store(true);
  }
  {
    std::lock_guard<std::mutex> guard(startLock_);
    startState_ = ok ? 1 : -1;
    startError_ = why;
  }
  started_.notify_all();
  if (ok) loop(x);
  running_.store(false);
  tearDown(x);
}

void KT_Win_X11::loop(X& x) {
  const int fd = ConnectionNumber(x.display);
  while (!stop_.load()) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (XPending(x.display) == 0) poll(fds, 2, turnMs);
    if (fds[1].revents & POLLIN) {
      char buf[64];
      while (read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
    if (x.failed()) break;
    runCalls();
    if (!x.dispatch(*this, std::numeric_limits<int>::max())) break;
    runTick();
    flush();
    XFlush(x.display);
  }
  if (x.failed()) {
    lost_.store(true);
    // The widgets are ours no longer: other threads may use them again.
    setEditorThread(0);
  }
}
