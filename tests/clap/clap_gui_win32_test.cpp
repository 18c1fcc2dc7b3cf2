// Ventrix.clap's editor in our host's window on Windows: created, parented,
// shown, hidden and destroyed inside the host's HWND, its messages from the
// host's loop, and a knob dragged there reaching the host as one gesture.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "plugin/app/KT_Plugin.h"
#include "resources/ventrix_resources.h"
#include "support/win32_host.h"
#include "tests/clap/clap_host.h"

namespace {

using clap_test::Host;
using clap_test::InputEvents;
using clap_test::Instance;
using clap_test::Module;
using clap_test::OutputEvents;
using A = KT_Application;

class ClapGuiWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module.ok()) << module.why();
    p = std::make_unique<Instance>(module, host);
    ASSERT_TRUE(p->ok());
    gui = p->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    ASSERT_NE(gui, nullptr);
    parent = win32test::makeHostWindow(600, 400);
  }
  void TearDown() override {
    p.reset();
    DestroyWindow(parent);
    EXPECT_EQ(host.logged(CLAP_LOG_HOST_MISBEHAVING), std::vector<std::string>{});
  }
  HWND child() { return GetWindow(parent, GW_CHILD); }
  bool setParent() {
    clap_window w{};
    w.api = CLAP_WINDOW_API_WIN32;
    w.win32 = parent;
    return gui->set_parent(p->plugin, &w);
  }
  // The host's message loop and its timers, until pred holds.
  template <class Pred>
  bool loopUntil(Pred pred, int ms = 3000) {
    return win32test::pumpUntil([&] {
      p->idle();
      return pred();
    }, ms);
  }

  Host host;
  Module module{VENTRIX_CLAP};
  std::unique_ptr<Instance> p;
  const clap_plugin_gui* gui = nullptr;
  HWND parent = nullptr;
};

TEST_F(ClapGuiWin32, ApisAndSize) {
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(gui->get_preferred_api(p->plugin, &api, &floating));
  EXPECT_STREQ(api, "win32");
  EXPECT_FALSE(floating);
  EXPECT_FALSE(gui->is_api_supported(p->plugin, "x11", false));
  EXPECT_FALSE(gui->create(p->plugin, "win32", true));
  ASSERT_TRUE(gui->create(p->plugin, "win32", false));
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(gui->get_size(p->plugin, &w, &h));
  EXPECT_EQ(w, 488u);
  EXPECT_EQ(h, 362u);
  EXPECT_FALSE(gui->can_resize(p->plugin));
  EXPECT_EQ(p->extension<void>(CLAP_EXT_POSIX_FD_SUPPORT), nullptr) << "no descriptors on Windows";
  gui->destroy(p->plugin);
}

TEST_F(ClapGuiWin32, CreateParentShowHideDestroy) {
  ASSERT_TRUE(gui->create(p->plugin, "win32", false));
  EXPECT_EQ(child(), nullptr);
  ASSERT_TRUE(setParent());
  ASSERT_TRUE(gui->show(p->plugin));
  ASSERT_NE(child(), nullptr);
  EXPECT_TRUE(IsWindowVisible(child()));
  RECT r{};
  GetClientRect(child(), &r);
  EXPECT_EQ(r.right - r.left, 488);
  EXPECT_EQ(r.bottom - r.top, 362);
  EXPECT_EQ(host.timers.size(), 1u);
  loopUntil([] { return false; }, 100);
  EXPECT_TRUE(IsWindowVisible(child())) << "the host's loop keeps it";

  ASSERT_TRUE(gui->hide(p->plugin));
  EXPECT_EQ(child(), nullptr);
  EXPECT_TRUE(host.timers.empty());
  ASSERT_TRUE(gui->show(p->plugin));
  ASSERT_NE(child(), nullptr);
  EXPECT_TRUE(IsWindowVisible(child()));
  gui->destroy(p->plugin);
  EXPECT_EQ(child(), nullptr);
  EXPECT_TRUE(host.timers.empty());
}

TEST_F(ClapGuiWin32, AKnobDraggedReachesTheHostAsOneGesture) {
  // Where the knob is: the same build's layout.
  ventrix_install_resources();
  KT_Plugin layout;
  const KT_Wid* knob = layout.application().params[A::P_LEVEL]->widget;
  ASSERT_NE(knob, nullptr);
  const int x = knob->l + knob->w / 2, y = knob->t + knob->h / 2;
  const clap_id id = p->paramId(A::P_LEVEL);
  const double before = p->value(id);

  ASSERT_TRUE(gui->create(p->plugin, "win32", false));
  ASSERT_TRUE(setParent());
  ASSERT_TRUE(gui->show(p->plugin));
  HWND editor = child();
  ASSERT_NE(editor, nullptr);
  auto at = [](int px, int py) { return static_cast<LPARAM>(MAKELONG(px, py)); };
  PostMessageA(editor, WM_MOUSEMOVE, 0, at(x, y));
  PostMessageA(editor, WM_LBUTTONDOWN, MK_LBUTTON, at(x, y));
  for (int dy = 4; dy <= 20; dy += 4) PostMessageA(editor, WM_MOUSEMOVE, MK_LBUTTON, at(x, y - dy));
  PostMessageA(editor, WM_LBUTTONUP, 0, at(x, y - 20));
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
  gui->destroy(p->plugin);
}

}  // namespace
