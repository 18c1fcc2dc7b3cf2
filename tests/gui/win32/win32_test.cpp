// The Win32 window inside a real host window: the child window, what the
// screen shows, posted pointer input, host windows that go away, several
// windows and threads.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "KT/KT/gui/KT_Win_Win32.h"
#include "common.h"
#include "support/win32_host.h"

using namespace guitest;
using namespace win32test;

namespace {

struct AtomicValue : KT_value {
  std::atomic<int> notices{0};
  void notify(void*) override { ++notices; }
};

HWND hwndOf(KT_WinHandle h) { return reinterpret_cast<HWND>(h); }

class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    installResources();
    clear_captured_boxes();
    host = makeHostWindow();
    ASSERT_NE(host, nullptr);
  }
  void TearDown() override {
    for (KT_Wid* w : made) destroy(w);
    if (IsWindow(host)) DestroyWindow(host);
  }
  template <class T>
  T* make(const char* command) {
    T* w = create<T>(command);
    made.push_back(w);
    return w;
  }
  // Whether the screen shows the composed window at these points.
  bool showsComposed(KT_Win_Win32& win, std::initializer_list<std::pair<int, int>> points) {
    HWND child = hwndOf(win.child());
    for (auto [x, y] : points) {
      if (shownAt(child, x, y) != opaque(win.pixels()[y * win.width + x])) return false;
    }
    return true;
  }
  HWND host = nullptr;
  std::vector<KT_Wid*> made;
};

}  // namespace

TEST_F(Win32Test, OpensAsAChildOfTheHostAndShowsWhatItComposes) {
  KT_Win_Win32 win(120, 80);
  auto* bg = make<KT_Wid_Pic>("KT_Wid_Pic -w 120 -h 80 -l 0 -t 0 -res tile");
  ASSERT_TRUE(win.open(reinterpret_cast<KT_WinHandle>(host), true));
  HWND child = hwndOf(win.child());
  ASSERT_TRUE(IsWindow(child));
  EXPECT_EQ(GetParent(child), host);
  EXPECT_EQ(win.parent(), reinterpret_cast<KT_WinHandle>(host));
  EXPECT_TRUE(win.onEditorThread()) << "the thread that opened it owns the window";
  RECT r;
  GetClientRect(child, &r);
  EXPECT_EQ(r.right - r.left, 120);
  EXPECT_EQ(r.bottom - r.top, 80);
  GetWindowRect(host, &r);
  EXPECT_EQ(r.right - r.left, 120) << "the host's window takes the editor's size";
  EXPECT_EQ(r.bottom - r.top, 80);

  char cls[64] = {};
  GetClassNameA(child, cls, sizeof cls);
  EXPECT_EQ(std::string(cls).rfind("KTFRAMEx", 0), 0u) << cls;
  EXPECT_EQ(std::strlen(cls), 8 + 2 * sizeof(void*)) << cls;

  attach(bg, &win);
  win.repaint(0, 0, 120, 80);
  EXPECT_EQ(win.pixels()[0], over(px(0), tilePixel(0, 0)));
  EXPECT_TRUE(pumpUntil([&] { return showsComposed(win, {{0, 0}, {13, 7}, {119, 79}, {64, 64}}); }));

  // Hidden and shown again by the system: painted from the composition.
  ShowWindow(host, SW_HIDE);
  ShowWindow(host, SW_SHOW);
  EXPECT_TRUE(pumpUntil([&] { return showsComposed(win, {{5, 5}, {100, 70}}); }));

  // A close request to the child is the host's to decide: the window
  // stays, and the host's message loop is not told to quit.
  SendMessageA(child, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(child));
  MSG quit;
  EXPECT_FALSE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));

  win.close();
  EXPECT_FALSE(win.isOpen());
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(win.parent(), 0u);
}

// The system ends leave tracking when it reports a leave; the window asks
// again at the next movement, so every leave is reported.
TEST_F(Win32Test, EveryLeaveOfThePointerIsTracked) {
  KT_Win_Win32 win(60, 60);
  auto* knob = make<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 20 -t 20 -res knob -val 50");
  ASSERT_TRUE(win.open(reinterpret_cast<KT_WinHandle>(host)));
  HWND child = hwndOf(win.child());
  attach(knob, &win);
  auto tracked = [&] {
    TRACKMOUSEEVENT q{};
    q.cbSize = sizeof q;
    q.dwFlags = TME_QUERY;
    TrackMouseEvent(&q);
    return q.hwndTrack == child && (q.dwFlags & TME_LEAVE) != 0;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    postMove(child, 22, 22);
    EXPECT_TRUE(pumpUntil([&] { return tracked() && win.hovered == knob; }));
    pointerTo(host, 90, 90);  // off the child, still on the host
    EXPECT_TRUE(pumpUntil([&] { return !tracked(); })) << "the system reported the leave";
  }
  win.close();
}

TEST_F(Win32Test, PostedPointerInputTurnsAKnobAndTogglesAButton) {
  KT_Win_Win32 win(120, 80);
  auto* bg = make<KT_Wid_Pic>("KT_Wid_Pic -w 120 -h 80 -l 0 -t 0 -res tile");
  auto* knob = make<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 60 -t 40 -res knob -val 50");
  auto* butt = make<KT_Wid_Butt>("KT_Wid_Butt -w 8 -h 8 -l 20 -t 20 -res but");
  AtomicValue var;
  KT_exec("%o -var %o", knob, &var);
  ASSERT_TRUE(win.open(reinterpret_cast<KT_WinHandle>(host)));
  HWND child = hwndOf(win.child());
  attach(bg, &win);
  attach(knob, &win);
  attach(butt, &win);
  win.repaint(0, 0, 120, 80);

  // Hover, press, drag ten pixels up, release.
  postMove(child, 64, 44);
  postPress(child, 64, 44);
  postMove(child, 64, 34, true);
  EXPECT_TRUE(pumpUntil([&] { return var.notices.load() > 0; }));
  EXPECT_EQ(GetCapture(), child) << "the drag holds the pointer";
  postRelease(child, 64, 34);
  EXPECT_TRUE(pumpUntil([&] { return win.captured == nullptr && GetCapture() != child; }));
  EXPECT_EQ(var.type, KT_TYPE_REAL);
  EXPECT_GT(var.asReal(), 50.0f) << "moving up turns toward mx";

  // The hovered knob is shown highlighted, then not once the pointer is on the button.
  postMove(child, 64, 44);
  EXPECT_TRUE(pumpUntil([&] { return win.hovered == knob; }));
  postMove(child, 23, 23);
  postPress(child, 23, 23);
  postRelease(child, 23, 23);
  EXPECT_TRUE(pumpUntil([&] { return butt->state == 1; }));
  EXPECT_EQ(win.hovered, butt);
  EXPECT_TRUE(pumpUntil([&] { return showsComposed(win, {{20, 20}, {62, 42}}); }));
  postMove(child, 23, 23);
  postPress(child, 23, 23);
  postRelease(child, 23, 23);
  EXPECT_TRUE(pumpUntil([&] { return butt->state == 0; }));

  // Leaving while the button is held keeps the drag; a leave without it ends any.
  postMove(child, 64, 44);
  postPress(child, 64, 44);
  EXPECT_TRUE(pumpUntil([&] { return win.captured == knob; }));
  PostMessageA(child, WM_MOUSELEAVE, 0, 0);
  pump(50);
  EXPECT_EQ(win.captured, knob);
  postRelease(child, 200, 200);
  EXPECT_TRUE(pumpUntil([&] { return win.captured == nullptr; }));
  win.close();
}

TEST_F(Win32Test, WheelFineDragAndDoubleClick) {
  KT_Win_Win32 win(120, 80);
  auto* bg = make<KT_Wid_Pic>("KT_Wid_Pic -w 120 -h 80 -l 0 -t 0 -res tile");
  auto* knob = make<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 60 -t 40 -res knob -mn 0 -mx 99 -val 50 -def 20");
  AtomicValue var;
  KT_exec("%o -var %o", knob, &var);
  ASSERT_TRUE(win.open(reinterpret_cast<KT_WinHandle>(host)));
  HWND child = hwndOf(win.child());
  attach(bg, &win);
  attach(knob, &win);
  postMove(child, 64, 44);
  ASSERT_TRUE(pumpUntil([&] { return win.hovered == knob; }));

  // The wheel reports screen positions and turns in notches of WHEEL_DELTA;
  // two half notches make one step.
  POINT screen{64, 44};
  ClientToScreen(child, &screen);
  auto wheel = [&](int delta) {
    PostMessageA(child, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), at(screen.x, screen.y));
  };
  for (int delta : {WHEEL_DELTA, WHEEL_DELTA, -WHEEL_DELTA, WHEEL_DELTA / 2, WHEEL_DELTA / 2}) wheel(delta);
  EXPECT_TRUE(pumpUntil([&] { return var.notices.load() == 4; }));
  pump(30);
  EXPECT_EQ(var.notices.load(), 4) << "a half notch alone turns nothing";
  EXPECT_FLOAT_EQ(var.asReal(), 52.0f) << "two steps up, one down, two halves up";

  // Ten pixels up with Shift held: one frame.
  postMove(child, 64, 44);
  PostMessageA(child, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, at(64, 44));
  PostMessageA(child, WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, at(64, 34));
  postRelease(child, 64, 34);
  EXPECT_TRUE(pumpUntil([&] { return win.captured == nullptr && var.notices.load() > 4; }));
  pump(30);
  EXPECT_NEAR(var.asReal(), 53.0f, 1e-4f);

  // Two quick presses: the second resets the knob to its default.
  postMove(child, 64, 44);
  pump(2 * static_cast<int>(GetDoubleClickTime()));  // the drag's press is long past
  for (int i = 0; i < 2; ++i) {
    postPress(child, 64, 44);
    postRelease(child, 64, 44);
  }
  EXPECT_TRUE(pumpUntil([&] { return var.asReal() == 20.0f; }));
  win.close();
}

TEST_F(Win32Test, BadParentIsReportedAndTheWindowStaysUsable) {
  KT_Win_Win32 win(50, 50);
  const struct {
    const char* what;
    KT_WinHandle parent;
    bool message;
  } cases[] = {{"no parent", 0, false}, {"not a window", 0x7FFFFFF0u, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_captured_boxes();
    EXPECT_FALSE(win.open(c.parent));
    EXPECT_FALSE(win.isOpen());
    ASSERT_EQ(captured_boxes().size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_NE(captured_boxes()[0].text.find("not a window"), std::string::npos);
    }
  }
  EXPECT_TRUE(win.open(reinterpret_cast<KT_WinHandle>(host)));
  EXPECT_TRUE(win.open(reinterpret_cast<KT_WinHandle>(host))) << "the same parent changes nothing";
  win.close();
}

TEST_F(Win32Test, HostWindowDestroyedFirstClosesTheEditorWithIt) {
  KT_Win_Win32 win(50, 50);
  auto* bg = make<KT_Wid_Pic>("KT_Wid_Pic -w 50 -h 50 -l 0 -t 0 -res tile");
  ASSERT_TRUE(win.open(reinterpret_cast<KT_WinHandle>(host)));
  attach(bg, &win);
  DestroyWindow(host);
  EXPECT_FALSE(win.isOpen());
  win.repaint(0, 0, 50, 50);  // closed: composes offscreen only
  win.close();
  host = makeHostWindow();
  ASSERT_TRUE(win.open(reinterpret_cast<KT_WinHandle>(host)));
  win.repaint(0, 0, 50, 50);
  EXPECT_TRUE(pumpUntil([&] { return showsComposed(win, {{1, 1}, {49, 49}}); }));
}

TEST_F(Win32Test, TwoWindowsOpenAtOnceShareTheClassAndPaintApart) {
  HWND other = makeHostWindow(100, 100, 300, 0);
  KT_Win_Win32 a(40, 40), b(40, 40);
  auto* pa = make<KT_Wid_Pic>("KT_Wid_Pic -w 40 -h 40 -l 0 -t 0 -res tile");
  auto* pb = make<KT_Wid_Pic>("KT_Wid_Pic -w 40 -h 40 -l 0 -t 0 -res half");
  ASSERT_TRUE(a.open(reinterpret_cast<KT_WinHandle>(host)));
  ASSERT_TRUE(b.open(reinterpret_cast<KT_WinHandle>(other)));
  char ca[64], cb[64];
  GetClassNameA(hwndOf(a.child()), ca, sizeof ca);
  GetClassNameA(hwndOf(b.child()), cb, sizeof cb);
  EXPECT_STREQ(ca, cb);
  attach(pa, &a);
  attach(pb, &b);
  a.repaint(0, 0, 40, 40);
  b.repaint(0, 0, 40, 40);
  EXPECT_NE(a.pixels()[0], b.pixels()[0]);
  EXPECT_TRUE(pumpUntil([&] { return showsComposed(a, {{3, 3}}) && showsComposed(b, {{3, 3}}); }));
  a.close();
  EXPECT_TRUE(b.isOpen());
  b.close();
  DestroyWindow(other);
}

// Other threads never touch the window: their calls are carried to the
// thread that owns it, their repaints served by its timer.
TEST_F(Win32Test, OtherThreadsReachTheWindowThroughItsOwnThread) {
  KT_Win_Win32 win(64, 64);
  auto* bg = make<KT_Wid_Pic>("KT_Wid_Pic -w 64 -h 64 -l 0 -t 0 -res tile");
  ASSERT_TRUE(win.open(reinterpret_cast<KT_WinHandle>(host)));
  const std::thread::id mine = std::this_thread::get_id();
  std::atomic<bool> ranHere{false}, done{false};
  std::thread other([&] {
    struct Ctx {
      std::thread::id mine;
      std::atomic<bool>* ranHere;
    } ctx{mine, &ranHere};
    win.runOnEditorThread([](void* p) {
      auto* c = static_cast<Ctx*>(p);
      c->ranHere->store(std::this_thread::get_id() == c->mine);
    }, &ctx);
    attach(bg, &win);           // carried over as well
    win.repaint(0, 0, 64, 64);  // only marks the cell
    done = true;
  });
  EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
  other.join();
  EXPECT_TRUE(ranHere.load());
  EXPECT_EQ(bg->window(), &win);
  EXPECT_TRUE(pumpUntil([&] { return showsComposed(win, {{0, 0}, {63, 63}}) && win.pixels()[0].word() != 0; }))
      << "the timer composed and showed what the other thread asked for";

  // Closed from another thread while the host's loop runs: no hang.
  done = false;
  std::thread closer([&] {
    win.close();
    done = true;
  });
  EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
  closer.join();
  EXPECT_FALSE(win.isOpen());
}

// Hosted the window is the same child in the host's message loop; pump()
// is the host's turn: the tick and what other threads asked to be shown,
// on the host's thread. There is no descriptor to watch.
TEST_F(Win32Test, HostedWindowTurnsWhenTheHostPumps) {
  KT_Win_Win32 win(120, 80);
  auto* bg = make<KT_Wid_Pic>("KT_Wid_Pic -w 120 -h 80 -l 0 -t 0 -res tile");
  auto* knob = make<KT_Wid_Knob>("KT_Wid_Knob -w 8 -h 8 -l 60 -t 40 -res knob -mn 0 -mx 99 -val 50");
  SetWindowPos(host, nullptr, 0, 0, 100, 100, SWP_NOZORDER | SWP_NOMOVE);
  ASSERT_TRUE(win.open(reinterpret_cast<KT_WinHandle>(host), false, KT_Win_System::Drive::Host));
  EXPECT_TRUE(win.hosted());
  EXPECT_EQ(win.fd(), -1);
  EXPECT_TRUE(win.onEditorThread());
  RECT r;
  GetWindowRect(host, &r);
  EXPECT_EQ(r.right - r.left, 100) << "the host's window keeps its size";
  attach(bg, &win);
  attach(knob, &win);
  win.repaint(0, 0, 120, 80);

  struct Ticks {
    std::atomic<int> count{0};
    std::atomic<KT_ThreadId> thread{0};
  } ticks;
  win.setTick([](void* p) {
    auto* t = static_cast<Ticks*>(p);
    t->thread = KT_thread_self();
    ++t->count;
  }, &ticks);
  const int before = ticks.count.load();
  win.pump();
  EXPECT_GT(ticks.count.load(), before);
  EXPECT_EQ(ticks.thread.load(), KT_thread_self());

  // Another thread turns the knob: shown at the host's next turn.
  const uint32_t shown = win.pixels()[41 * 120 + 61].word();
  std::thread other([&] { KT_exec("%o -val 90", knob); });
  other.join();
  EXPECT_EQ(win.pixels()[41 * 120 + 61].word(), shown) << "not composed on the other thread";
  win.pump();
  EXPECT_EQ(win.pixels()[41 * 120 + 61], over(win.pixels()[41 * 120 + 61], knobPixel(90, 1, 1))) << "the new frame";
  EXPECT_TRUE(pumpUntil([&] { return showsComposed(win, {{61, 41}, {5, 5}}); }));

  // The same parent in the window's own drive opens again.
  HWND hostedChild = hwndOf(win.child());
  ASSERT_TRUE(win.open(reinterpret_cast<KT_WinHandle>(host)));
  EXPECT_FALSE(win.hosted());
  EXPECT_FALSE(IsWindow(hostedChild));
  win.setTick(nullptr, nullptr);
  win.close();
  EXPECT_FALSE(win.hosted());
}
