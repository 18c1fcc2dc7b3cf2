// The shared editor in a host's X11 window, driven as the hosts of the
// formats without editor threads drive it (their timer and the
// connection's descriptor), and as a VST 2 host does.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "app/app_access.h"
#include "plugin/app/KT_Plugin_Editor.h"
#include "resources/ventrix_resources.h"
#include "support/capture.h"
#include "support/test_display.h"

namespace {

const bool g_resources = (ventrix_install_resources(), true);
using A = KT_Application;
using Kind = KT_Plugin::EditKind;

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

struct Edit {
  int32_t index;
  Kind kind;
  float value;
};

class PluginEditorX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_captured_boxes();
    display = open_test_display();
    if (!display) GTEST_SKIP() << "no X display";
    int ev, err, major, minor;
    if (!XTestQueryExtension(display, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTest";
    // Clear of the windows other display tests put at the origin: the
    // pointer is the server's.
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 700, 300, 600, 400, 0, 0, 0);
    XMapRaised(display, parent);
    XSync(display, False);
  }
  void TearDown() override {
    editor.close();
    if (!display) return;
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
  }

  // One turn as the host's timer or the readable connection gives it, and
  // the edits the format hears of after it.
  void turn() {
    const auto t0 = std::chrono::steady_clock::now();
    shown->pump();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    longestTurnUs = std::max<long>(longestTurnUs, static_cast<long>(us.count()));
    shown->plugin().takeEdits([this](int32_t i, Kind k, float x) { edits.push_back({i, k, x}); });
  }
  template <class Pred>
  bool turnUntil(Pred pred, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      turn();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd p{shown->fd(), POLLIN, 0};
      poll(&p, shown->fd() >= 0 ? 1 : 0, 10);
    }
  }
  void pointerTo(int x, int y) {
    int rx, ry;
    Window unused;
    XTranslateCoordinates(display, shown->window()->child(), DefaultRootWindow(display), x, y, &rx, &ry, &unused);
    XTestFakeMotionEvent(display, -1, rx, ry, 0);
    XSync(display, False);
  }
  void button(bool down, unsigned which = 1) {
    XTestFakeButtonEvent(display, which, down, 0);
    XSync(display, False);
  }
  XWindowAttributes childAttributes() {
    XWindowAttributes a{};
    XSync(display, False);
    XGetWindowAttributes(display, editor.window()->child(), &a);
    return a;
  }
  // Drags the knob of a parameter up by dy device pixels with the pointer;
  // true when the parameter rose, as one gesture of its own.
  bool dragUp(int32_t param, int dy) {
    const KT_Wid* knob = plugin.application().params[param]->widget;
    const int s = editor.scale();
    const int x = (knob->l + knob->w / 2) * s / 100, y = (knob->t + knob->h / 2) * s / 100;
    const float before = plugin.normalized(param);
    edits.clear();
    pointerTo(x, y);
    if (!turnUntil([&] { return editor.window()->hovered == knob; })) return false;
    button(true);
    if (!turnUntil([&] { return editor.window()->captured == knob; })) return false;
    for (int d = 4; d <= dy; d += 4) {
      pointerTo(x, y - d);
      turn();
    }
    button(false);
    if (!turnUntil([&] { return !edits.empty() && edits.back().kind == Kind::End; })) return false;
    return plugin.normalized(param) > before && edits.front().kind == Kind::Begin && edits.front().index == param;
  }
  // The host's answer to the editor's size requests, and what it was asked.
  static bool hostAnswer(void* self, int32_t w, int32_t h) {
    auto* t = static_cast<PluginEditorX11*>(self);
    t->asked.push_back({w, h});
    if (t->accept) t->hostWindowAt(w, h);
    return t->accept;
  }
  // The host's window at a size, where all of it is on the screen.
  void hostWindowAt(int32_t w, int32_t h) {
    XMoveResizeWindow(display, parent, 290, 290, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(display, False);
  }
  struct Size {
    int32_t w, h;
    bool operator==(const Size&) const = default;
  };
  std::vector<Size> asked;
  bool accept = true;
  bool widgetsOn(const KT_Win* win) {
    for (KT_Wid* w : KT_ApplicationTestAccess(plugin.application()).widgets) {
      if (w && w->window() != win) return false;
    }
    return true;
  }
  // Whether the display shows the composed editor at a grid of points.
  bool showsComposed() {
    const KT_Win_System* win = editor.window();
    const int w = win->image.width, h = win->image.height;
    XImage* img = XGetImage(display, win->child(), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
    if (!img) return false;
    bool same = true;
    for (int y = 3; y < h && same; y += 37) {
      for (int x = 5; x < w && same; x += 41) {
        same = (XGetPixel(img, x, y) & 0xFFFFFF) == (win->pixels()[y * w + x].word() & 0xFFFFFF);
      }
    }
    XDestroyImage(img);
    return same;
  }

  // Two compositions of the editor show the same within two levels: the
  // blending onto the one-cell back buffer rounds by what it held before.
  static bool sameEditor(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF);
        if (d > 2 || d < -2) return false;
      }
    }
    return true;
  }

  // A click of the first button on a widget of the editor shown, at its
  // device position.
  void click(const KT_Wid* w) {
    const int s = shown->scale();
    pointerTo((w->l + w->w / 2) * s / 100, (w->t + w->h / 2) * s / 100);
    ASSERT_TRUE(turnUntil([&] { return shown->window()->hovered == w; }));
    button(true);
    ASSERT_TRUE(turnUntil([&] { return shown->window()->captured == w; }));
    button(false);
    ASSERT_TRUE(turnUntil([&] { return shown->window()->captured == nullptr; }));
  }

  KT_Plugin plugin;
  KT_Plugin_Editor editor{plugin};
  KT_Plugin_Editor* shown = &editor;  // the editor that turn() turns
  std::vector<Edit> edits;
  long longestTurnUs = 0;
  Display* display = nullptr;
  Window parent = 0;
};

TEST_F(PluginEditorX11, AKnobDraggedInTheHostedEditorReachesTheHostAsOneGesture) {
  const int threads = threadCount();
  ASSERT_TRUE(editor.open(parent, true));
  EXPECT_TRUE(editor.isOpen());
  EXPECT_GE(editor.fd(), 0);
  EXPECT_EQ(threadCount(), threads) << "no thread of the editor's own";
  EXPECT_TRUE(widgetsOn(editor.window()));
  XWindowAttributes a;
  XGetWindowAttributes(display, parent, &a);
  EXPECT_EQ(a.width, 600) << "the host sizes its own window";
  EXPECT_TRUE(turnUntil([&] { return showsComposed(); }));

  const KT_Wid* knob = plugin.application().params[A::P_LEVEL]->widget;
  ASSERT_NE(knob, nullptr);
  const int x = knob->l + knob->w / 2, y = knob->t + knob->h / 2;
  const float before = plugin.normalized(A::P_LEVEL);
  pointerTo(x, y);
  ASSERT_TRUE(turnUntil([&] { return editor.window()->hovered == knob; }));
  button(true);
  ASSERT_TRUE(turnUntil([&] { return editor.window()->captured == knob; }));
  for (int dy = 4; dy <= 20; dy += 4) {
    pointerTo(x, y - dy);
    turn();
  }
  button(false);
  ASSERT_TRUE(turnUntil([&] { return editor.window()->captured == nullptr && !edits.empty() && edits.back().kind == Kind::End; }));
  EXPECT_GT(plugin.normalized(A::P_LEVEL), before) << "dragging up turns the knob up";

  // Begin, the values as they came, end: all of that knob, the last value
  // the parameter's.
  ASSERT_GE(edits.size(), 3u);
  EXPECT_EQ(edits.front().kind, Kind::Begin);
  for (std::size_t i = 1; i + 1 < edits.size(); ++i) EXPECT_EQ(edits[i].kind, Kind::Value) << i;
  for (const Edit& e : edits) EXPECT_EQ(e.index, A::P_LEVEL);
  EXPECT_EQ(edits[edits.size() - 2].value, plugin.normalized(A::P_LEVEL));
  EXPECT_TRUE(turnUntil([&] { return showsComposed(); })) << "the turned knob is shown";
  EXPECT_EQ(threadCount(), threads);
  std::printf("longest turn of the host's thread: %ld us\n", longestTurnUs);

  editor.close();
  EXPECT_FALSE(editor.isOpen());
  EXPECT_EQ(editor.fd(), -1);
  EXPECT_TRUE(widgetsOn(nullptr));
}

// A click gives the editor the keyboard: Ctrl-Z undoes the drag and Ctrl-Y
// redoes it, each an edit the host hears of; a key that is no shortcut
// goes on to the host's window.
TEST_F(PluginEditorX11, TheHistorysKeysReachTheEditorOthersTheHost) {
  ASSERT_TRUE(editor.open(parent, true));
  ASSERT_TRUE(turnUntil([&] { return showsComposed(); }));
  const float before = plugin.normalized(A::P_LEVEL);
  ASSERT_TRUE(dragUp(A::P_LEVEL, 20));
  const float after = plugin.normalized(A::P_LEVEL);
  auto press = [&](KeySym key, bool control) {
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L), code = XKeysymToKeycode(display, key);
    if (control) XTestFakeKeyEvent(display, ctrl, True, 0);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    if (control) XTestFakeKeyEvent(display, ctrl, False, 0);
    XSync(display, False);
  };
  edits.clear();
  press(XK_z, true);
  ASSERT_TRUE(turnUntil([&] { return plugin.normalized(A::P_LEVEL) == before; })) << "Ctrl-Z undoes the drag";
  ASSERT_TRUE(turnUntil([&] { return !edits.empty() && edits.back().kind == Kind::End; }));
  EXPECT_EQ(edits.front().kind, Kind::Begin);
  press(XK_y, true);
  ASSERT_TRUE(turnUntil([&] { return plugin.normalized(A::P_LEVEL) == after; })) << "Ctrl-Y redoes it";

  XSelectInput(display, parent, KeyPressMask);
  XSync(display, False);
  press(XK_a, false);
  bool forwarded = false;
  ASSERT_TRUE(turnUntil([&] {
    while (!forwarded && XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      forwarded = e.type == KeyPress && e.xkey.window == parent && XLookupKeysym(&e.xkey, 0) == XK_a;
    }
    return forwarded;
  })) << "the host's window hears of the key";
  EXPECT_EQ(plugin.normalized(A::P_LEVEL), after);
  editor.close();
}

// The host's changes from its own thread and from another one both reach
// the knob of the hosted editor; the other thread's at the next turn.
TEST_F(PluginEditorX11, HostChangesReachTheHostedEditor) {
  ASSERT_TRUE(editor.open(parent, true));
  const KT_Wid* knob = plugin.application().params[A::P_KNEE]->widget;
  auto shown = [&] {
    float v = 0;
    KT_exec("%o -val", const_cast<KT_Wid*>(knob), &v);
    return v;
  };
  plugin.setNormalized(A::P_KNEE, 0.0f);
  const float low = shown();
  plugin.setNormalized(A::P_KNEE, 1.0f);
  const float high = shown();
  EXPECT_NE(low, high) << "the host's thread is the editor's: at once";
  std::thread other([&] { plugin.setNormalized(A::P_KNEE, 0.0f); });
  other.join();
  EXPECT_TRUE(turnUntil([&] { return shown() == low; }));
  EXPECT_TRUE(edits.empty()) << "the host's own changes are not told back";
}

// Open and close cycles in both modes and in two parents; a snapshot is the
// same open and closed; a parent that is no window is refused with a message.
TEST_F(PluginEditorX11, OpenCloseCyclesSnapshotsAndRefusals) {
  const int threads = threadCount();
  Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
  XSync(display, False);
  // Off the editor: no knob shows the pointer's highlight.
  XTestFakeMotionEvent(display, -1, 0, 0, 0);
  std::vector<uint32_t> closedShot(static_cast<std::size_t>(editor.width() * editor.height()));
  ASSERT_TRUE(editor.snapshot(closedShot.data(), closedShot.size()));
  EXPECT_FALSE(editor.snapshot(closedShot.data(), closedShot.size() - 1));
  const struct {
    Window parent;
    bool hosted;
  } rounds[] = {{parent, true}, {other, true}, {parent, false}, {other, false}, {parent, true}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.hosted ? "hosted" : "own thread");
    ASSERT_TRUE(editor.open(r.parent, r.hosted));
    EXPECT_TRUE(widgetsOn(editor.window()));
    EXPECT_EQ(editor.fd() >= 0, r.hosted);
    EXPECT_EQ(threadCount(), threads + (r.hosted ? 0 : 1));
    XWindowAttributes a;
    XSync(display, False);
    XGetWindowAttributes(display, r.parent, &a);
    if (!r.hosted) {
      // The editor's own connection resizes it; give the server a moment.
      for (int i = 0; i < 200 && a.width != editor.width(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        XGetWindowAttributes(display, r.parent, &a);
      }
      EXPECT_EQ(a.width, editor.width()) << "a VST 2 host's window takes the editor's size";
    }
    for (int i = 0; i < 3; ++i) turn();
    std::vector<uint32_t> openShot(closedShot.size());
    ASSERT_TRUE(editor.snapshot(openShot.data(), openShot.size()));
    EXPECT_TRUE(sameEditor(openShot, closedShot));
    editor.close();
    EXPECT_TRUE(widgetsOn(nullptr));
    EXPECT_EQ(threadCount(), threads);
  }

  EXPECT_FALSE(editor.open(0, true)) << "no parent, no request";
  EXPECT_TRUE(captured_boxes().empty());
  EXPECT_FALSE(editor.open(0x7FFFFFF0ul, true));
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_NE(captured_boxes()[0].text.find("BadWindow"), std::string::npos) << captured_boxes()[0].text;
  EXPECT_FALSE(editor.isOpen());
  EXPECT_EQ(editor.fd(), -1);
  EXPECT_TRUE(widgetsOn(nullptr));
  XDestroyWindow(display, other);
}

// A stand-in for the desktop's file chooser, alone on PATH, that stays
// open until the test lets it answer: it notes its process at each start
// and answers the path that the file "go" holds, or cancels when it is empty.
class FakeChooser {
 public:
  FakeChooser() {
    char tmpl[] = "/tmp/kt_hosted_chooser_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    const std::string script = dir + "/zenity";
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo $$ >> \"$FAKE_DIR/starts\"\n"
                             "n=0\n"
                             "while [ ! -e \"$FAKE_DIR/go\" ] && [ $n -lt 3000 ]; do\n"
                             "  n=$((n+1)); /bin/sleep 0.01\n"
                             "done\n"
                             "answer=$(/bin/cat \"$FAKE_DIR/go\")\n"
                             "[ -n \"$answer\" ] || exit 1\n"
                             "printf '%s\\n' \"$answer\"\n";
    chmod(script.c_str(), 0755);
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir.c_str(), 1);
    setenv("FAKE_DIR", dir.c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
  }
  ~FakeChooser() {
    setenv("PATH", oldPath_.c_str(), 1);
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  // The choosers started since the last reset.
  std::vector<pid_t> starts() const {
    std::ifstream in(dir + "/starts");
    return {std::istream_iterator<pid_t>(in), std::istream_iterator<pid_t>()};
  }
  void answer(const std::string& path) {
    std::ofstream(dir + "/go.tmp") << path;
    std::rename((dir + "/go.tmp").c_str(), (dir + "/go").c_str());
  }
  void reset() {
    std::remove((dir + "/go").c_str());
    std::remove((dir + "/starts").c_str());
  }
  static bool running(pid_t pid) { return kill(pid, 0) == 0; }
  static bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

  std::string dir;

 private:
  std::string oldPath_;
};

std::vector<uint8_t> slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The preset buttons of the hosted editor: the chooser runs beside the
// host's thread, whose turns go on while it is open; its answer is taken at
// a later turn, and closing the editor (or destroying the plug-in) ends it.
TEST_F(PluginEditorX11, PresetChoosersOfTheHostedEditorNeverHoldTheHostsTurn) {
  FakeChooser chooser;
  ASSERT_FALSE(chooser.dir.empty());
  // A preset unlike the defaults.
  KT_Plugin source;
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
    const KT_Plugin::ParamInfo& info = KT_Plugin::param(i);
    const float d = info.defaultNormalized;
    source.setNormalized(i, info.isSwitch ? 1.0f - d : d > 0.5f ? 0.2f : 0.8f);
  }
  const std::string preset = chooser.dir + "/chosen.zelk";
  {
    const std::vector<uint8_t> bytes = source.saveState();
    std::ofstream(preset, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
  }
  const std::string saved = chooser.dir + "/saved.zelk";

  enum class Then { Answer, Cancel, CloseEditor, DestroyPlugin };
  const struct {
    const char* what;
    bool saving;
    Then then;
  } cases[] = {{"load answered", false, Then::Answer},      {"load cancelled", false, Then::Cancel},
               {"save answered", true, Then::Answer},       {"save cancelled", true, Then::Cancel},
               {"editor closed", false, Then::CloseEditor}, {"plug-in destroyed", false, Then::DestroyPlugin}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    chooser.reset();
    std::remove(saved.c_str());
    clear_captured_boxes();
    auto instance = std::make_unique<KT_Plugin>();
    auto view = std::make_unique<KT_Plugin_Editor>(*instance);
    shown = view.get();
    KT_Wid* const* widgets = KT_ApplicationTestAccess(instance->application()).widgets;
    const KT_Wid* pressed = widgets[c.saving ? A::W_SAVE : A::W_LOAD];
    const KT_Wid* other = widgets[c.saving ? A::W_LOAD : A::W_SAVE];
    auto looksPressed = [&] {
      float v = 0;
      KT_exec("KT_Wid_Butt %o -val", const_cast<KT_Wid*>(pressed), &v);
      return v != 0.0f;
    };
    std::vector<float> before;
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) before.push_back(instance->plain(i));

    const int threads = threadCount();
    ASSERT_TRUE(view->open(parent, true));
    longestTurnUs = 0;
    click(pressed);
    ASSERT_TRUE(turnUntil([&] { return !chooser.starts().empty(); }));
    const pid_t pid = chooser.starts().front();
    EXPECT_TRUE(looksPressed());

    // The host's turns go on while the user has the chooser; the editor
    // keeps its pointer, and further presses (no double-click: later than
    // one) start no second chooser.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
         std::chrono::steady_clock::now() < end;) {
      turn();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(FakeChooser::running(pid)) << "the turns came back while the chooser is open";
    click(other);
    click(pressed);
    EXPECT_EQ(chooser.starts().size(), 1u);
    EXPECT_TRUE(looksPressed());
    EXPECT_EQ(threadCount(), threads) << "no thread of our own";
    edits.clear();

    switch (c.then) {
      case Then::Answer:
      case Then::Cancel:
        chooser.answer(c.then == Then::Cancel ? "" : c.saving ? saved : preset);
        ASSERT_TRUE(turnUntil([&] { return !looksPressed(); }, 20000));
        EXPECT_TRUE(FakeChooser::gone(pid)) << "reaped";
        break;
      case Then::CloseEditor:
        view->close();
        EXPECT_TRUE(FakeChooser::gone(pid)) << "ended with the editor";
        EXPECT_FALSE(looksPressed());
        // A host that opens the editor again sees nothing of the old chooser.
        chooser.answer(preset);
        ASSERT_TRUE(view->open(parent, true));
        for (int i = 0; i < 5; ++i) turn();
        break;
      case Then::DestroyPlugin:
        view.reset();
        shown = &editor;
        instance.reset();
        EXPECT_TRUE(FakeChooser::gone(pid)) << "ended with the plug-in";
        EXPECT_TRUE(captured_boxes().empty());
        continue;
    }
    std::printf("%s: longest turn of the host's thread: %ld us\n", c.what, longestTurnUs);
    const bool loaded = !c.saving && c.then == Then::Answer;
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
      EXPECT_EQ(instance->plain(i), loaded ? source.plain(i) : before[i]) << i;
    }
    if (loaded) {
      // Each loaded value reaches the host as a whole edit.
      for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
        std::vector<Kind> kinds;
        for (const Edit& e : edits) {
          if (e.index == i) kinds.push_back(e.kind);
        }
        EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Begin, Kind::Value, Kind::End})) << i;
      }
    } else {
      EXPECT_TRUE(edits.empty());
    }
    const bool wrote = c.saving && c.then == Then::Answer;
    EXPECT_EQ(slurp(saved), wrote ? instance->saveState() : std::vector<uint8_t>{});
    EXPECT_EQ(threadCount(), threads);
    EXPECT_TRUE(captured_boxes().empty());
    view->close();
    shown = &editor;
  }
}

// At 200 percent (the host's scale) the editor fills twice the pixels each
// way, shows what it composed there, and the pointer drives a knob through
// XTest at the device positions.
TEST_F(PluginEditorX11, AtTwoTheKnobFollowsThePointerAtTheDevicePositions) {
  editor.setHostScale(2.0);
  EXPECT_EQ(editor.width(), 976);
  hostWindowAt(editor.width(), editor.height());
  ASSERT_TRUE(editor.open(parent, true));
  const XWindowAttributes a = childAttributes();
  EXPECT_EQ(a.width, 976);
  EXPECT_EQ(a.height, 724);
  EXPECT_TRUE(turnUntil([&] { return showsComposed(); }));
  EXPECT_TRUE(dragUp(A::P_LEVEL, 40));
  for (const Edit& e : edits) EXPECT_EQ(e.index, A::P_LEVEL);
  EXPECT_TRUE(turnUntil([&] { return showsComposed(); })) << "the turned knob is shown";
  editor.close();
  EXPECT_EQ(editor.scale(), 200) << "closed, the editor keeps its scale";
}

// The context button opens the menu over the editor; choosing 200% there
// asks the host for the size: a host that agrees gets the larger editor, one
// that refuses keeps the editor as it was, still working, and the choice
// waits for the next open.
TEST_F(PluginEditorX11, TheContextMenuAsksTheHostAndSurvivesARefusal) {
  editor.setSizeRequest(&hostAnswer, this);
  for (bool agree : {false, true}) {
    SCOPED_TRACE(agree ? "the host agrees" : "the host refuses");
    accept = agree;
    asked.clear();
    editor.choose(0);
    editor.setHostScale(1.0);
    editor.pump();
    ASSERT_EQ(editor.scale(), 100);
    ASSERT_TRUE(editor.open(parent, true));
    ASSERT_TRUE(turnUntil([&] { return showsComposed(); }));
    pointerTo(100, 60);
    turn();
    button(true, 3);
    button(false, 3);
    ASSERT_TRUE(turnUntil([&] { return editor.window()->popup() == &editor.menu(); }));
    const KT_Wid_Menu& m = editor.menu();
    ASSERT_EQ(m.items().size(), 4u);
    EXPECT_EQ(m.items()[0], "Automatic size (100%)");
    EXPECT_EQ(m.marked(), 0);
    EXPECT_TRUE(turnUntil([&] { return showsComposed(); })) << "the menu is drawn over the editor";
    // The last item, 200%.
    pointerTo(m.l + 20, m.t + KT_Wid_Menu::padding + 3 * KT_Wid_Menu::itemHeight + 8);
    ASSERT_TRUE(turnUntil([&] { return m.hot() == 3; }));
    button(true);
    button(false);
    ASSERT_TRUE(turnUntil([&] { return editor.window()->popup() == nullptr && !asked.empty(); }));
    EXPECT_EQ(asked, (std::vector<Size>{{976, 724}}));
    EXPECT_EQ(editor.choice(), 200);
    const XWindowAttributes a = childAttributes();
    EXPECT_EQ(editor.scale(), agree ? 200 : 100);
    EXPECT_EQ(a.width, agree ? 976 : 488);
    EXPECT_TRUE(turnUntil([&] { return showsComposed(); }));
    EXPECT_TRUE(dragUp(A::P_KNEE, 24)) << "the editor works on at the size it has";
    editor.close();
    EXPECT_EQ(editor.scale(), 200) << "closed, the chosen scale holds for the next open";
  }
  editor.choose(0);
  editor.pump();
}

}  // namespace
