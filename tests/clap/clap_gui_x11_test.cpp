// Ventrix.clap's editor in our host's X11 window: created, parented, shown,
// hidden and destroyed, turned only by the host's timer and the descriptor
// the plug-in registers, and a knob dragged with XTest reaching the host as
// one gesture.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "plugin/app/KT_Plugin.h"
#include "resources/ventrix_resources.h"
#include "support/test_display.h"
#include "tests/clap/clap_host.h"

namespace {

using clap_test::Host;
using clap_test::InputEvents;
using clap_test::Instance;
using clap_test::Module;
using clap_test::OutputEvents;
using A = KT_Application;

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

class ClapGuiX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display = open_test_display();
    if (!display) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(module.ok()) << module.why();
    p = std::make_unique<Instance>(module, host);
    ASSERT_TRUE(p->ok());
    gui = p->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    ASSERT_NE(gui, nullptr);
    // Clear of the windows other display tests put at the origin: the
    // pointer is the server's.
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 650, 320, 600, 400, 0, 0, 0);
    XMapRaised(display, parent);
    XSync(display, False);
  }
  void TearDown() override {
    p.reset();
    if (display) {
      XDestroyWindow(display, parent);
      XCloseDisplay(display);
    }
    EXPECT_EQ(host.logged(CLAP_LOG_HOST_MISBEHAVING), std::vector<std::string>{});
  }

  // The editor's window among the parent's children (0 when none), and
  // whether it shows.
  Window child() {
    Window root = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    XSync(display, False);
    Window found = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &n) && n > 0) found = children[n - 1];
    if (children) XFree(children);
    return found;
  }
  bool viewable(Window w) {
    XWindowAttributes a{};
    return w && XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
  }
  bool setParent() {
    clap_window w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = parent;
    return gui->set_parent(p->plugin, &w);
  }
  // The host's main loop: its timers and the descriptors it watches, until
  // pred holds.
  template <class Pred>
  bool loopUntil(Pred pred, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      p->idle();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::vector<pollfd> fds;
      for (const auto& [fd, flags] : host.fds) fds.push_back({fd, POLLIN, 0});
      poll(fds.data(), fds.size(), 10);
    }
  }
  void pointerTo(Window w, int x, int y) {
    int rx = 0, ry = 0;
    Window unused;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), x, y, &rx, &ry, &unused);
    XTestFakeMotionEvent(display, -1, rx, ry, 0);
    XSync(display, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display, 1, down, 0);
    XSync(display, False);
  }

  Host host;
  Module module{VENTRIX_CLAP};
  std::unique_ptr<Instance> p;
  const clap_plugin_gui* gui = nullptr;
  Display* display = nullptr;
  Window parent = 0;
};

TEST_F(ClapGuiX11, ApisAndSize) {
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(gui->get_preferred_api(p->plugin, &api, &floating));
  EXPECT_STREQ(api, "x11");
  EXPECT_FALSE(floating);
  EXPECT_TRUE(gui->is_api_supported(p->plugin, "x11", false));
  EXPECT_FALSE(gui->is_api_supported(p->plugin, "x11", true));
  EXPECT_FALSE(gui->is_api_supported(p->plugin, "wayland", false));
  EXPECT_FALSE(gui->create(p->plugin, "x11", true));
  EXPECT_FALSE(gui->create(p->plugin, "win32", false));
  ASSERT_TRUE(gui->create(p->plugin, "x11", false));
  EXPECT_FALSE(gui->create(p->plugin, "x11", false)) << "one editor per instance";
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(gui->get_size(p->plugin, &w, &h));
  EXPECT_EQ(w, 488u);
  EXPECT_EQ(h, 362u);
  EXPECT_FALSE(gui->can_resize(p->plugin));
  EXPECT_TRUE(gui->set_size(p->plugin, 488, 362));
  EXPECT_FALSE(gui->set_size(p->plugin, 600, 400));
  uint32_t aw = 1000, ah = 50;
  ASSERT_TRUE(gui->adjust_size(p->plugin, &aw, &ah));
  EXPECT_EQ(aw, 488u);
  EXPECT_EQ(ah, 362u);
  // The host's scale sizes the editor; the size stays fixed at each.
  const struct {
    double scale;
    uint32_t w, h;
  } scales[] = {{2.0, 976, 724}, {1.5, 732, 543}, {1.0, 488, 362}, {1.2, 488, 362}};
  for (const auto& sc : scales) {
    SCOPED_TRACE(sc.scale);
    EXPECT_TRUE(gui->set_scale(p->plugin, sc.scale));
    ASSERT_TRUE(gui->get_size(p->plugin, &w, &h));
    EXPECT_EQ(w, sc.w);
    EXPECT_EQ(h, sc.h);
    EXPECT_TRUE(gui->set_size(p->plugin, sc.w, sc.h));
    EXPECT_FALSE(gui->set_size(p->plugin, 488 * 2, 362));
  }
  EXPECT_FALSE(gui->set_scale(p->plugin, 0.0));
  EXPECT_EQ(host.resizeRequests, 0) << "closed: the host asks for the size when it shows the editor";
  gui->destroy(p->plugin);
  EXPECT_FALSE(gui->get_size(p->plugin, &w, &h)) << "no editor after destroy";
}

// A scale that arrives while the editor shows is asked of the host: a host
// that refuses keeps the editor as it is, one that agrees gets it at the
// new size.
TEST_F(ClapGuiX11, AScaleWhileShownAsksTheHost) {
  ASSERT_TRUE(gui->create(p->plugin, "x11", false));
  ASSERT_TRUE(gui->set_scale(p->plugin, 2.0));
  ASSERT_TRUE(setParent());
  ASSERT_TRUE(gui->show(p->plugin));
  ASSERT_TRUE(loopUntil([&] { return viewable(child()); }));
  auto childWidth = [&] {
    XWindowAttributes a{};
    XGetWindowAttributes(display, child(), &a);
    return a.width;
  };
  EXPECT_EQ(childWidth(), 976);
  const struct {
    double scale;
    bool accept;
    uint32_t w;
  } rounds[] = {{1.0, false, 976}, {1.5, true, 732}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.scale);
    host.acceptResize = r.accept;
    const int before = host.resizeRequests;
    EXPECT_TRUE(gui->set_scale(p->plugin, r.scale));
    EXPECT_EQ(host.resizeRequests, before + 1);
    EXPECT_EQ(host.askedWidth, static_cast<uint32_t>(488 * r.scale));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(p->plugin, &w, &h));
    EXPECT_EQ(w, r.w);
    EXPECT_TRUE(loopUntil([&] { return childWidth() == static_cast<int>(r.w); }));
  }
  gui->destroy(p->plugin);
  host.acceptResize = true;
}

TEST_F(ClapGuiX11, CreateParentShowHideDestroy) {
  const int threads = threadCount();
  ASSERT_TRUE(gui->create(p->plugin, "x11", false));
  EXPECT_EQ(child(), 0u) << "nothing shows before a parent";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(setParent());
    ASSERT_TRUE(gui->show(p->plugin));
    EXPECT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(host.fds.size(), 1u);
    ASSERT_TRUE(loopUntil([&] { return viewable(child()); }));
    XWindowAttributes a{};
    XGetWindowAttributes(display, child(), &a);
    EXPECT_EQ(a.width, 488);
    EXPECT_EQ(a.height, 362);
    EXPECT_EQ(threadCount(), threads) << "no thread of the editor's own";

    ASSERT_TRUE(gui->hide(p->plugin));
    EXPECT_FALSE(viewable(child()));
    EXPECT_TRUE(host.fds.empty()) << "the host stops watching a hidden editor";
    EXPECT_TRUE(host.timers.empty());
    ASSERT_TRUE(gui->show(p->plugin));
    ASSERT_TRUE(loopUntil([&] { return viewable(child()); }));
    EXPECT_EQ(host.fds.size(), 1u);
    gui->destroy(p->plugin);
    EXPECT_EQ(child(), 0u);
    EXPECT_TRUE(host.fds.empty());
    EXPECT_TRUE(host.timers.empty());
    if (round == 0) {
      ASSERT_TRUE(gui->create(p->plugin, "x11", false));
    }
  }
  EXPECT_EQ(threadCount(), threads);
}

TEST_F(ClapGuiX11, AKnobDraggedReachesTheHostAsOneGesture) {
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTest";
  // Where the knob is: the same build's layout.
  ventrix_install_resources();
  KT_Plugin layout;
  const KT_Wid* knob = layout.application().params[A::P_LEVEL]->widget;
  ASSERT_NE(knob, nullptr);
  const int x = knob->l + knob->w / 2, y = knob->t + knob->h / 2;
  const clap_id id = p->paramId(A::P_LEVEL);
  const double before = p->value(id);

  ASSERT_TRUE(gui->create(p->plugin, "x11", false));
  ASSERT_TRUE(setParent());
  ASSERT_TRUE(gui->show(p->plugin));
  ASSERT_TRUE(loopUntil([&] { return viewable(child()); }));
  const Window editor = child();
  pointerTo(editor, x, y);
  loopUntil([] { return false; }, 100);
  button(true);
  loopUntil([] { return false; }, 100);
  for (int dy = 4; dy <= 20; dy += 4) {
    pointerTo(editor, x, y - dy);
    loopUntil([] { return false; }, 20);
  }
  button(false);
  // Not processing: the plug-in asks for a flush and gives the edit there.
  ASSERT_TRUE(loopUntil([&] { return host.flushRequests > 0 && p->value(id) != before; }));
  std::vector<clap_test::OutEvent> heard;
  ASSERT_TRUE(loopUntil([&] {
    OutputEvents out;
    p->flush(InputEvents(), &out);
    heard.insert(heard.end(), out.events.begin(), out.events.end());
    return !heard.empty() && heard.back().type == CLAP_EVENT_PARAM_GESTURE_END;
  }));
  EXPECT_GT(p->value(id), before) << "dragging up turns the knob up";
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(heard.front().type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
  for (std::size_t i = 1; i + 1 < heard.size(); ++i) EXPECT_EQ(heard[i].type, CLAP_EVENT_PARAM_VALUE) << i;
  for (const auto& e : heard) EXPECT_EQ(e.id, id);
  EXPECT_EQ(heard[heard.size() - 2].value, p->value(id));
  gui->destroy(p->plugin);
}

// A host may destroy the instance with its editor open: the editor goes
// with it, and the host's timer and descriptor are given back.
TEST_F(ClapGuiX11, DestroyedWithTheEditorOpen) {
  ASSERT_TRUE(gui->create(p->plugin, "x11", false));
  ASSERT_TRUE(setParent());
  ASSERT_TRUE(gui->show(p->plugin));
  ASSERT_TRUE(loopUntil([&] { return viewable(child()); }));
  const int flushes = host.flushRequests;
  p.reset();
  EXPECT_EQ(child(), 0u);
  EXPECT_TRUE(host.fds.empty());
  EXPECT_TRUE(host.timers.empty());
  EXPECT_EQ(host.flushRequests, flushes) << "nothing is asked of the host while the instance goes";
}

TEST_F(ClapGuiX11, WithoutTheHostsTimerThereIsNoEditor) {
  p.reset();
  host.offerTimers = false;
  p = std::make_unique<Instance>(module, host);
  ASSERT_TRUE(p->ok());
  gui = p->extension<clap_plugin_gui>(CLAP_EXT_GUI);
  EXPECT_FALSE(gui->create(p->plugin, "x11", false));
  const auto errors = host.logged(CLAP_LOG_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("timer-support"), std::string::npos) << errors[0];
}

}  // namespace
