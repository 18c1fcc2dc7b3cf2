// The bundle's editor view in a host's window on Windows, turned by the
// host's message loop: attached and removed again and again, one view at a
// time, and a knob turned in it reaching the host as one gesture on the
// host's thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "plugin/app/KT_Plugin.h"
#include "resources/ventrix_resources.h"
#include "support/win32_host.h"
#include "tests/vst3/host/host.h"

using namespace vst3host;
using namespace win32test;

namespace {

Module& module() {
  static std::unique_ptr<Module> m = [] {
    std::string why;
    auto loaded = Module::load(VENTRIX_VST3_BUNDLE, &why);
    if (!loaded) ADD_FAILURE() << why;
    return loaded;
  }();
  if (!m) std::abort();
  return *m;
}

class ViewWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    instance = Instance::create(module().factory().get(), &why);
    ASSERT_NE(instance, nullptr) << why;
    parent = makeHostWindow(600, 400);
  }
  void TearDown() override {
    instance.reset();
    DestroyWindow(parent);
  }
  Ref<IPlugView> createView() { return Ref<IPlugView>::adopt(instance->controller->createView(kEditor)); }
  HWND child() const { return GetWindow(parent, GW_CHILD); }
  bool childShows() const {
    HWND c = child();
    RECT r{};
    return c && IsWindowVisible(c) && GetClientRect(c, &r) && r.right == 488 && r.bottom == 362;
  }

  std::unique_ptr<Instance> instance;
  HWND parent = nullptr;
};

TEST_F(ViewWin32, AttachedAndRemovedAgainAndAgain) {
  Ref<IPlugView> view;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    if (round % 2 == 0) view = createView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(view->attached(parent, kPlatformTypeX11EmbedWindowID), kResultFalse);
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right - size.left, 488);
    EXPECT_EQ(size.bottom - size.top, 362);
    EXPECT_EQ(view->canResize(), kResultFalse);
    ASSERT_EQ(view->attached(parent, kPlatformTypeHWND), kResultOk);
    EXPECT_TRUE(pumpUntil([&] { return childShows(); }));
    RECT host;
    GetClientRect(parent, &host);
    EXPECT_EQ(host.right, 600) << "the host sizes its own window";
    HWND gone = child();
    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(child(), nullptr);
    EXPECT_EQ(view->removed(), kResultFalse);
  }
}

TEST_F(ViewWin32, OneViewAtATime) {
  Ref<IPlugView> first = createView(), second = createView();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->attached(nullptr, kPlatformTypeHWND), kInvalidArgument);
  ASSERT_EQ(first->attached(parent, kPlatformTypeHWND), kResultOk);
  EXPECT_EQ(second->attached(parent, kPlatformTypeHWND), kResultFalse);
  ASSERT_EQ(first->removed(), kResultOk);
  ASSERT_EQ(second->attached(parent, kPlatformTypeHWND), kResultOk);
  EXPECT_TRUE(pumpUntil([&] { return childShows(); }));
  // The host lets go of the view and the controller without removing it.
  HWND gone = child();
  second.reset();
  instance.reset();
  EXPECT_FALSE(IsWindow(gone));
  pump(50);
}

TEST_F(ViewWin32, AKnobTurnedInTheViewReachesTheHostAsOneGesture) {
  ventrix_install_resources();
  KT_Plugin layout;  // where the knob is: the same layout as the module's
  const KT_Wid* knob = layout.application().params[KT_Application::P_LEVEL]->widget;
  ASSERT_NE(knob, nullptr);
  const int x = knob->l + knob->w / 2, y = knob->t + knob->h / 2;
  ParameterInfo level{};
  ASSERT_EQ(instance->controller->getParameterInfo(KT_Application::P_LEVEL, level), kResultOk);
  const double before = instance->controller->getParamNormalized(level.id);

  Ref<IPlugView> view = createView();
  ASSERT_EQ(view->attached(parent, kPlatformTypeHWND), kResultOk);
  ASSERT_TRUE(pumpUntil([&] { return childShows(); }));
  postMove(child(), x, y);
  postPress(child(), x, y);
  for (int dy = 2; dy <= 20; dy += 2) postMove(child(), x, y - dy, true);
  postRelease(child(), x, y - 20);
  std::vector<Edit> edits;
  ASSERT_TRUE(pumpUntil([&] {
    for (const Edit& e : instance->handler->take()) edits.push_back(e);
    return !edits.empty() && edits.back().kind == Edit::End;
  }));
  ASSERT_GE(edits.size(), 3u);
  EXPECT_EQ(edits.front().kind, Edit::Begin);
  for (std::size_t i = 1; i + 1 < edits.size(); ++i) EXPECT_EQ(edits[i].kind, Edit::Perform) << i;
  for (const Edit& e : edits) {
    EXPECT_EQ(e.id, level.id);
    EXPECT_EQ(e.thread, std::this_thread::get_id()) << "the host's user-interface thread";
  }
  const double after = edits[edits.size() - 2].value;
  EXPECT_GT(after, before) << "dragging up turns the knob up";
  EXPECT_EQ(instance->controller->getParamNormalized(level.id), after);
  EXPECT_EQ(view->removed(), kResultOk);
}

}  // namespace
