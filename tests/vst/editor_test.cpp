// The editor bridge inside a parent X11 window, as a Linux host opens it.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#include <X11/Xlib.h>

#include <chrono>
#include <vector>
#include <thread>

#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Win_System.h"
#include "app/app_access.h"
#include "plugin/vst/KT_Main_Vst.h"
#include "plugin/vst/KT_Main_Vst_Editor.h"
#include "resources/ventrix_resources.h"
#include "support/capture.h"
#include "support/test_display.h"

namespace {

// The module entry does this for a host; here the plug-in is linked in.
const bool g_resources = (ventrix_install_resources(), true);

// The sizes the plug-in asked its window for, and the host's answer.
struct Asked {
  int32_t w, h;
  bool operator==(const Asked&) const = default;
};
std::vector<Asked> g_asked;
bool g_acceptSize = true;

intptr_t host(AEffect*, int32_t opcode, int32_t index, intptr_t value, void*, float) {
  if (opcode == audioMasterSizeWindow) {
    g_asked.push_back({index, static_cast<int32_t>(value)});
    return g_acceptSize ? 1 : 0;
  }
  return opcode == audioMasterVersion ? 2400 : 0;
}

class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = new KT_Main_Vst(&host);
    e = plugin->getAeffect();
  }
  void TearDown() override {
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    if (display) {
      XDestroyWindow(display, parent);
      XCloseDisplay(display);
    }
  }
  intptr_t dispatch(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr) {
    return e->dispatcher(e, op, index, value, ptr, 0.0f);
  }
  bool openDisplay() {
    display = open_test_display();
    if (!display) return false;
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    return true;
  }
  // The parent's size once the plug-in's own connection has resized it.
  void waitForParentSize(unsigned want_w, unsigned want_h, unsigned& w, unsigned& h) {
    for (int i = 0; i < 200; ++i) {
      Window root;
      int x, y;
      unsigned border, depth;
      XGetGeometry(display, parent, &root, &x, &y, &w, &h, &border, &depth);
      if (w == want_w && h == want_h) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool isChildOfParent(unsigned long child) {
    Window root, up;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n; ++i) found = found || children[i] == child;
    if (children) XFree(children);
    return found;
  }
  bool widgetsAttached() {
    KT_Win* win = plugin->bridge()->window;
    for (KT_Wid* w : KT_ApplicationTestAccess(plugin->application).widgets) {
      if (!w || w->window() != win) return false;
    }
    return true;
  }
  bool widgetsDetached() {
    for (KT_Wid* w : KT_ApplicationTestAccess(plugin->application).widgets) {
      if (w && w->window()) return false;
    }
    return true;
  }

  KT_Main_Vst* plugin = nullptr;
  AEffect* e = nullptr;
  Display* display = nullptr;
  Window parent = 0;
};

TEST_F(Editor, RectangleBeforeAnyOpen) {
  ERect* rect = nullptr;
  EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->top, 0);
  EXPECT_EQ(rect->left, 0);
  EXPECT_EQ(rect->bottom, 362);
  EXPECT_EQ(rect->right, 488);
}

// Hosts on Windows (and some elsewhere) tell the editor the display's scale
// through a vendor call; the editor's rectangle follows, the parent takes
// the size, and a scale that arrives while it is open is asked of the host
// with audioMasterSizeWindow: refused, the editor stays as it is.
TEST_F(Editor, TheHostsContentScaleSizesTheEditorAndARefusedSizeKeepsIt) {
  if (!openDisplay()) GTEST_SKIP() << "no X display";
  auto rect = [&] {
    ERect* r = nullptr;
    dispatch(effEditGetRect, 0, 0, &r);
    return Asked{r->right, r->bottom};
  };
  auto contentScale = [&](float f) {
    return e->dispatcher(e, effVendorSpecific, vst2::kContentScaleIndex, vst2::kContentScaleValue, nullptr, f);
  };
  g_asked.clear();
  g_acceptSize = true;
  EXPECT_EQ(contentScale(2.0f), 1);
  EXPECT_EQ(rect(), (Asked{976, 724}));
  EXPECT_TRUE(g_asked.empty()) << "closed: the host reads the rectangle when it opens the editor";
  ASSERT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
  unsigned w = 0, h = 0;
  waitForParentSize(976, 724, w, h);
  EXPECT_EQ(w, 976u);
  EXPECT_EQ(h, 724u);

  const struct {
    float factor;
    bool accept;
    Asked size;
  } rounds[] = {{1.0f, false, {976, 724}}, {1.5f, true, {732, 543}}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.factor);
    g_asked.clear();
    g_acceptSize = r.accept;
    EXPECT_EQ(contentScale(r.factor), 1);
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0], (Asked{488 * static_cast<int32_t>(r.factor * 100) / 100, 362 * static_cast<int32_t>(r.factor * 100) / 100}));
    EXPECT_EQ(rect(), r.size);
    waitForParentSize(static_cast<unsigned>(r.size.w), static_cast<unsigned>(r.size.h), w, h);
    EXPECT_EQ(w, static_cast<unsigned>(r.size.w));
    dispatch(effEditIdle);
    EXPECT_TRUE(plugin->bridge()->window->isOpen());
  }
  dispatch(effEditClose);
  g_acceptSize = true;
}

TEST_F(Editor, CloseWithoutOpenChangesNothing) {
  dispatch(effEditClose);
  dispatch(effEditIdle);
  EXPECT_FALSE(plugin->bridge()->window->isOpen());
  EXPECT_TRUE(widgetsDetached());
}

TEST_F(Editor, OpensInTheParentEachTime) {
  if (!openDisplay()) GTEST_SKIP() << "no X display";
  KT_Win_System* win = plugin->bridge()->window;
  for (int round = 0; round < 2; ++round) {
    XResizeWindow(display, parent, 100, 100);
    XSync(display, False);
    ASSERT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1) << "round " << round;
    unsigned w = 0, h = 0;
    waitForParentSize(488, 362, w, h);
    EXPECT_EQ(w, 488u);
    EXPECT_EQ(h, 362u);
    EXPECT_TRUE(win->isOpen());
    const unsigned long child = win->child();
    EXPECT_TRUE(isChildOfParent(child));
    EXPECT_TRUE(widgetsAttached());
    dispatch(effEditIdle);

    dispatch(effEditClose);
    EXPECT_FALSE(win->isOpen());
    EXPECT_TRUE(widgetsDetached());
    XSync(display, False);
    EXPECT_FALSE(isChildOfParent(child));
  }
}

TEST_F(Editor, HostMayCloseThePluginWithItsEditorOpen) {
  if (!openDisplay()) GTEST_SKIP() << "no X display";
  ASSERT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
  // TearDown closes the plug-in; the editor must go with it cleanly.
}

// The host learns that the editor did not open, and the bridge stays
// consistent: a null parent is no request and changes nothing; a parent
// that cannot take the window leaves the editor closed, with the widgets
// off the window, and says why.
TEST_F(Editor, RefusedOpenLeavesAConsistentEditor) {
  if (!openDisplay()) GTEST_SKIP() << "no X display";
  const struct {
    const char* what;
    bool openBefore;
    unsigned long badParent;
    bool stillOpen;
    bool message;
  } cases[] = {
      {"null parent, closed", false, 0, false, false},
      {"null parent, open", true, 0, true, false},
      {"bad parent, closed", false, 0x7ffffff0ul, false, true},
      {"bad parent, open", true, 0x7ffffff0ul, false, true},
  };
  KT_Main_Vst_Editor* bridge = plugin->bridge();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned long child = 0;
    if (c.openBefore) {
      ASSERT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
      child = bridge->window->child();
    }
    clear_captured_boxes();
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(c.badParent)), 0);
    EXPECT_EQ(captured_boxes().empty(), !c.message);
    EXPECT_EQ(bridge->isOpen(), c.stillOpen);
    EXPECT_EQ(bridge->window->isOpen(), c.stillOpen);
    EXPECT_TRUE(c.stillOpen ? widgetsAttached() : widgetsDetached());
    if (c.openBefore) {
      XSync(display, False);
      EXPECT_EQ(isChildOfParent(child), c.stillOpen);
    }
    // Still usable afterwards, and closes cleanly.
    EXPECT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    EXPECT_TRUE(widgetsAttached());
    dispatch(effEditClose);
    EXPECT_FALSE(bridge->isOpen());
    EXPECT_TRUE(widgetsDetached());
  }
}

// A large session opens many editors at once, each in its own parent and
// with its own display connection.
TEST_F(Editor, FortyEditorsOpenAtOnce) {
  if (!openDisplay()) GTEST_SKIP() << "no X display";
  constexpr int kInstances = 40;
  std::vector<AEffect*> effects;
  std::vector<Window> parents;
  int opened = 0;
  for (int i = 0; i < kInstances; ++i) {
    AEffect* other = (new KT_Main_Vst(&host))->getAeffect();
    Window p = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(display, p);
    XSync(display, False);
    opened += other->dispatcher(other, effEditOpen, 0, 0, reinterpret_cast<void*>(p), 0.0f) == 1;
    effects.push_back(other);
    parents.push_back(p);
  }
  EXPECT_EQ(opened, kInstances);
  for (AEffect* other : effects) other->dispatcher(other, effClose, 0, 0, nullptr, 0.0f);
  for (Window p : parents) XDestroyWindow(display, p);
  XSync(display, False);
}

}  // namespace
