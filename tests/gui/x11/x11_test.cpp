// The X11 window inside a real parent window: composition shown on the
// display, and pointer input through XTest.
// Test headers first: Xlib's macros (None, Bool...) clash with them.
#include "common.h"
#include "KT/KT/gui/KT_Win_X11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/test_display.h"

#include <dirent.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace guitest;

namespace {

struct AtomicValue : KT_value {
  std::atomic<int> notices{0};
  void notify(void*) override { ++notices; }
};

// Reads a field of the window on its editor thread, where it lives.
KT_Wid* onEditor(KT_Win_X11& win, KT_Wid* KT_Win::*field) {
  struct Ctx {
    KT_Win_X11* win;
    KT_Wid* KT_Win::*field;
    KT_Wid* out;
  } ctx{&win, field, nullptr};
  win.runOnEditorThread([](void* p) {
    auto* c = static_cast<Ctx*>(p);
    c->out = c->win->*(c->field);
  }, &ctx);
  return ctx.out;
}

template <class Pred>
bool waitFor(Pred pred, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// Threads of this process, as the kernel lists them.
int threadCount() {
  // Some runtimes (ThreadSanitizer's) start a helper thread with the
  // process's first thread of its own: have it before counting.
  static const bool warmedUp = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmedUp;
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// As a host drives a hosted window: a turn whenever the connection is
// readable, and on a timer, until pred holds.
template <class Pred>
bool pumpUntil(KT_Win_X11& win, Pred pred, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    win.pump();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    pollfd p{win.fd(), POLLIN, 0};
    poll(&p, win.fd() >= 0 ? 1 : 0, 10);
  }
}

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    installResources();
    clear_captured_boxes();
    display = open_test_display();
    if (!display) GTEST_SKIP() << "no X display";
    int ev, err, major, minor;
    if (!XTestQueryExtension(display, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTest";
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
  }
  void TearDown() override {
    if (!display) return;
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
  }

  // The child's pixels as the X server has them, as 0x00RRGGBB words.
  std::vector<uint32_t> readBack(Window w, int32_t width, int32_t height) {
    std::vector<uint32_t> out;
    XImage* img = XGetImage(display, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!img) return out;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF);
    XDestroyImage(img);
    return out;
  }

  void pointerTo(Window w, int x, int y) {
    int rx, ry;
    Window unused;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), x, y, &rx, &ry, &unused);
    XTestFakeMotionEvent(display, -1, rx, ry, 0);
    XSync(display, False);
  }

  // The pointer belongs to the whole server: pointer tests keep their
  // window clear of those other display tests put at the origin.
  void moveClearOfOthers() {
    XMoveWindow(display, parent, 800, 400);
    XRaiseWindow(display, parent);
    XSync(display, False);
  }

  // Hovers the knob at (64, 44) of the child and presses: it takes the capture.
  void grab(KT_Win_X11& win, KT_Wid* knob) {
    pointerTo(win.child(), 64, 44);
    ASSERT_TRUE(waitFor([&] { return onEditor(win, &KT_Win::hovered) == knob; }));
    XTestFakeButtonEvent(display, 1, True, 0);
    XSync(display, False);
    ASSERT_TRUE(waitFor([&] { return onEditor(win, &KT_Win::captured) == knob; }));
  }

  Display* display = nullptr;
  Window parent = 0;
};

}  // namespace

TEST_F(X11Test, ShowsComposedWidgetsAndTurnsAKnobWithThePointer) {
  KT_Win_X11 win(120, 80);
  auto* bg = create<KT_Wid_Pic>("KT_Wid_Pic -w 120 -h 80 -l 0 -t 0 -res tile");
  auto* knob = create<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 60 -t 40 -res knob -val 50");
  AtomicValue var;
  KT_exec("%o -var %o", knob, &var);
  moveClearOfOthers();
  ASSERT_TRUE(win.open(parent));
  const Window child = win.child();
  ASSERT_NE(child, 0u);

  // Mapped, with the embedding info hosts look for.
  Atom type;
  int format;
  unsigned long items, rest;
  unsigned char* data = nullptr;
  const Atom xembed = XInternAtom(display, "_XEMBED_INFO", False);
  ASSERT_EQ(XGetWindowProperty(display, child, xembed, 0, 2, False, xembed, &type, &format, &items, &rest, &data), Success);
  ASSERT_EQ(items, 2u);
  EXPECT_EQ(reinterpret_cast<long*>(data)[1] & 1, 1);
  XFree(data);

  // Attached from this thread: the window carries it over to its own.
  attach(bg, &win);
  attach(knob, &win);
  win.repaint(0, 0, 120, 80);
  std::vector<uint32_t> composed;
  auto copyImage = [&] {
    struct Ctx {
      KT_Win_X11* win;
      std::vector<uint32_t>* out;
    } ctx{&win, &composed};
    win.runOnEditorThread([](void* p) {
      auto* c = static_cast<Ctx*>(p);
      c->out->clear();
      for (int32_t i = 0; i < c->win->width * c->win->height; ++i) c->out->push_back(c->win->pixels()[i].word() & 0xFFFFFF);
    }, &ctx);
  };
  EXPECT_TRUE(waitFor([&] {
    copyImage();
    return composed[0] != 0 && readBack(child, 120, 80) == composed;
  })) << "the display shows what was composed";

  // Hover, press, drag ten pixels up, release.
  grab(win, knob);
  pointerTo(child, 64, 34);
  EXPECT_TRUE(waitFor([&] { return var.notices.load() > 0; }));
  XTestFakeButtonEvent(display, 1, False, 0);
  XSync(display, False);
  EXPECT_TRUE(waitFor([&] { return onEditor(win, &KT_Win::captured) == nullptr; }));
  EXPECT_EQ(var.type, KT_TYPE_REAL);
  EXPECT_GT(var.asReal(), 50.0f) << "moving up turns toward mx";

  destroy(knob);
  destroy(bg);
  win.close();
  EXPECT_EQ(win.child(), 0u);
  EXPECT_TRUE(win.onEditorThread());
}

TEST_F(X11Test, BadParentIsReportedAndLeavesTheProcessAlive) {
  KT_Win_X11 win(50, 50);
  EXPECT_FALSE(win.open(0x7FFFFFF0ul));
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_NE(captured_boxes()[0].text.find("BadWindow"), std::string::npos) << captured_boxes()[0].text;
  EXPECT_FALSE(win.isOpen());
  // Still usable: a good parent opens afterwards.
  EXPECT_TRUE(win.open(parent));
  win.close();
}

TEST_F(X11Test, ReopeningMovesTheChildToTheNewParent) {
  KT_Win_X11 win(40, 40);
  ASSERT_TRUE(win.open(parent));
  const Window first = win.child();
  EXPECT_TRUE(win.open(parent));
  EXPECT_EQ(win.child(), first) << "the same parent changes nothing";
  Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 60, 60, 0, 0, 0);
  XSync(display, False);
  ASSERT_TRUE(win.open(other, true));
  Window root, par, *kids = nullptr;
  unsigned n = 0;
  XQueryTree(display, win.child(), &root, &par, &kids, &n);
  if (kids) XFree(kids);
  EXPECT_EQ(par, other);
  XWindowAttributes a;
  XGetWindowAttributes(display, other, &a);
  EXPECT_EQ(a.width, 40) << "resized to the editor";
  win.close();
  XDestroyWindow(display, other);
}

// A display that goes away while the editor is open ends the editor, not
// the process. The server closing the editor's connection is what the
// editor sees when its display dies.
TEST_F(X11Test, DisplayThatGoesAwayEndsOnlyTheEditor) {
  KT_Win_X11 win(32, 32);
  ASSERT_TRUE(win.open(parent)) << (captured_boxes().empty() ? "" : captured_boxes()[0].text);
  XKillClient(display, win.child());
  XSync(display, False);
  EXPECT_TRUE(waitFor([&] { return win.lost(); })) << "the editor notices";
  win.repaint(0, 0, 32, 32);
  win.close();
  EXPECT_FALSE(win.isOpen());
  // A later open starts afresh on a new connection.
  ASSERT_TRUE(win.open(parent));
  EXPECT_FALSE(win.lost());
  win.close();
}

// Moves that queue up while the editor thread is busy are merged, but never
// across a release: the drag ends where the pointer was when it was let go.
TEST_F(X11Test, ReleaseEndsTheDragWhereItHappened) {
  KT_Win_X11 win(120, 80);
  auto* bg = create<KT_Wid_Pic>("KT_Wid_Pic -w 120 -h 80 -l 0 -t 0 -res tile");
  auto* knob = create<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 60 -t 40 -res knob -mn 0 -mx 99 -val 50");
  AtomicValue var;
  KT_exec("%o -var %o", knob, &var);
  moveClearOfOthers();
  ASSERT_TRUE(win.open(parent));
  attach(bg, &win);
  attach(knob, &win);
  const Window child = win.child();
  grab(win, knob);

  std::thread busy([&] {
    win.runOnEditorThread([](void*) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }, nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pointerTo(child, 64, 34);  // ten frames up
  XTestFakeButtonEvent(display, 1, False, 0);
  XSync(display, False);
  pointerTo(child, 64, 75);  // after the release: no drag
  busy.join();
  EXPECT_TRUE(waitFor([&] { return onEditor(win, &KT_Win::captured) == nullptr; }));
  EXPECT_TRUE(waitFor([&] { return var.notices.load() > 0; }));
  // Value 50 is frame 50 of 0..99; ten frames up is value 60.
  EXPECT_EQ(var.asReal(), 60.0f);

  destroy(knob);
  destroy(bg);
  win.close();
}

// The wheel turns a knob a frame per step, Shift makes a drag ten times
// finer, a double-click brings the knob's default back.
TEST_F(X11Test, WheelFineDragAndDoubleClick) {
  KT_Win_X11 win(120, 80);
  auto* bg = create<KT_Wid_Pic>("KT_Wid_Pic -w 120 -h 80 -l 0 -t 0 -res tile");
  auto* knob = create<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 60 -t 40 -res knob -mn 0 -mx 99 -val 50 -def 20");
  AtomicValue var;
  KT_exec("%o -var %o", knob, &var);
  moveClearOfOthers();
  ASSERT_TRUE(win.open(parent));
  attach(bg, &win);
  attach(knob, &win);
  const Window child = win.child();
  pointerTo(child, 64, 44);
  ASSERT_TRUE(waitFor([&] { return onEditor(win, &KT_Win::hovered) == knob; }));
  auto click = [&](unsigned button) {
    XTestFakeButtonEvent(display, button, True, 0);
    XTestFakeButtonEvent(display, button, False, 0);
    XSync(display, False);
  };

  click(4);
  click(4);
  click(5);
  EXPECT_TRUE(waitFor([&] { return var.notices.load() == 3; }));
  EXPECT_FLOAT_EQ(var.asReal(), 51.0f) << "two steps up, one down";

  // Ten pixels up with Shift held: one frame.
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  XTestFakeKeyEvent(display, shift, True, 0);
  grab(win, knob);
  pointerTo(child, 64, 34);
  XTestFakeButtonEvent(display, 1, False, 0);
  XTestFakeKeyEvent(display, shift, False, 0);
  XSync(display, False);
  EXPECT_TRUE(waitFor([&] { return onEditor(win, &KT_Win::captured) == nullptr; }));
  EXPECT_NEAR(var.asReal(), 52.0f, 1e-4f);

  pointerTo(child, 64, 44);
  const int before = var.notices.load();
  click(1);
  click(1);
  EXPECT_TRUE(waitFor([&] { return var.notices.load() > before && var.asReal() == 20.0f; }));
  EXPECT_EQ(var.asReal(), 20.0f);

  destroy(knob);
  destroy(bg);
  win.close();
}

// Hosted, the window has no thread: the test's thread opens it, turns it
// with pump() when its connection is readable, and is the only thread that
// touches the widgets; a call from another thread waits for a turn.
TEST_F(X11Test, HostedWindowTurnsOnlyOnTheHostsThread) {
  KT_Win_X11 win(120, 80);
  auto* bg = create<KT_Wid_Pic>("KT_Wid_Pic -w 120 -h 80 -l 0 -t 0 -res tile");
  auto* knob = create<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 60 -t 40 -res knob -mn 0 -mx 99 -val 50");
  AtomicValue var;
  KT_exec("%o -var %o", knob, &var);
  moveClearOfOthers();
  const int threads = threadCount();
  ASSERT_TRUE(win.open(parent, false, KT_Win_System::Drive::Host));
  EXPECT_TRUE(win.hosted());
  EXPECT_TRUE(win.onEditorThread());
  EXPECT_GE(win.fd(), 0);
  EXPECT_EQ(threadCount(), threads) << "no thread of the window's own";
  XWindowAttributes a;
  XGetWindowAttributes(display, parent, &a);
  EXPECT_EQ(a.width, 300) << "the host's window keeps its size";

  attach(bg, &win);
  attach(knob, &win);
  win.repaint(0, 0, 120, 80);
  const Window child = win.child();
  std::vector<uint32_t> composed;
  EXPECT_TRUE(pumpUntil(win, [&] {
    composed.clear();
    for (int32_t i = 0; i < 120 * 80; ++i) composed.push_back(win.pixels()[i].word() & 0xFFFFFF);
    return composed[0] != 0 && readBack(child, 120, 80) == composed;
  })) << "the display shows what was composed";

  pointerTo(child, 64, 44);
  ASSERT_TRUE(pumpUntil(win, [&] { return win.hovered == knob; }));
  XTestFakeButtonEvent(display, 1, True, 0);
  XSync(display, False);
  ASSERT_TRUE(pumpUntil(win, [&] { return win.captured == knob; }));
  pointerTo(child, 64, 34);
  XTestFakeButtonEvent(display, 1, False, 0);
  XSync(display, False);
  EXPECT_TRUE(pumpUntil(win, [&] { return win.captured == nullptr; }));
  EXPECT_EQ(var.asReal(), 60.0f) << "ten frames up";

  std::atomic<KT_ThreadId> ranOn{0};
  std::thread other([&] {
    win.runOnEditorThread([](void* p) { static_cast<std::atomic<KT_ThreadId>*>(p)->store(KT_thread_self()); },
                          &ranOn);
  });
  EXPECT_TRUE(pumpUntil(win, [&] { return ranOn.load() != 0; }));
  other.join();
  EXPECT_EQ(ranOn.load(), KT_thread_self()) << "carried out by a turn of the host's thread";

  destroy(knob);
  destroy(bg);
  win.close();
  EXPECT_FALSE(win.isOpen());
  EXPECT_FALSE(win.hosted());
  EXPECT_EQ(win.fd(), -1);
  EXPECT_EQ(win.child(), 0u);
  EXPECT_EQ(threadCount(), threads);
}

// Hosted cycles leave no thread behind, while the window's own drive has
// one (so the count does see a thread of the window); opening again with
// the other drive reopens.
TEST_F(X11Test, HostedAndOwnDriveCycles) {
  KT_Win_X11 win(40, 40);
  const int threads = threadCount();
  const struct {
    KT_Win_System::Drive drive;
    int extraThreads;
  } rounds[] = {{KT_Win_System::Drive::Host, 0}, {KT_Win_System::Drive::Own, 1}, {KT_Win_System::Drive::Host, 0},
                {KT_Win_System::Drive::Host, 0}};
  for (const auto& r : rounds) {
    const bool host = r.drive == KT_Win_System::Drive::Host;
    SCOPED_TRACE(host ? "hosted" : "own thread");
    ASSERT_TRUE(win.open(parent, false, r.drive));
    EXPECT_EQ(win.hosted(), host);
    EXPECT_EQ(win.fd() >= 0, host);
    EXPECT_NE(win.child(), 0u);
    EXPECT_EQ(threadCount(), threads + r.extraThreads);
    for (int i = 0; i < 3; ++i) win.pump();
    win.close();
    EXPECT_EQ(win.fd(), -1);
    EXPECT_EQ(threadCount(), threads);
  }
  // The same parent and drive again changes nothing; another drive reopens.
  ASSERT_TRUE(win.open(parent, false, KT_Win_System::Drive::Host));
  const Window child = win.child();
  EXPECT_TRUE(win.open(parent, false, KT_Win_System::Drive::Host));
  EXPECT_EQ(win.child(), child);
  EXPECT_EQ(threadCount(), threads);
  EXPECT_TRUE(win.open(parent));
  EXPECT_FALSE(win.hosted());
  EXPECT_EQ(win.fd(), -1);
  EXPECT_EQ(threadCount(), threads + 1);
  win.close();

  // A close from inside a turn (the tick here) ends the window once the
  // turn is over, not under it.
  ASSERT_TRUE(win.open(parent, false, KT_Win_System::Drive::Host));
  win.setTick([](void* w) { static_cast<KT_Win_X11*>(w)->close(); }, &win);
  win.pump();
  win.setTick(nullptr, nullptr);
  EXPECT_FALSE(win.isOpen());
  EXPECT_EQ(win.fd(), -1);
}

// A hosted window whose display goes away ends only the editor: the next
// turn notices, the descriptor goes, turns go on offscreen, and a new open
// starts afresh.
TEST_F(X11Test, HostedDisplayThatGoesAwayEndsOnlyTheEditor) {
  KT_Win_X11 win(32, 32);
  ASSERT_TRUE(win.open(parent, false, KT_Win_System::Drive::Host));
  XKillClient(display, win.child());
  XSync(display, False);
  EXPECT_TRUE(pumpUntil(win, [&] { return win.lost(); }));
  EXPECT_EQ(win.fd(), -1);
  EXPECT_TRUE(win.isOpen()) << "open until the host closes it";
  win.repaint(0, 0, 32, 32);
  win.pump();
  win.close();
  ASSERT_TRUE(win.open(parent, false, KT_Win_System::Drive::Host));
  EXPECT_FALSE(win.lost());
  EXPECT_GE(win.fd(), 0);
  win.close();
}
