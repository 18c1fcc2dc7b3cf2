// The bundle's editor view in a host's X11 window, driven by the host's run
// loop as Linux hosts drive it: attached and removed again and again, one
// view at a time, no thread of its own, and a knob turned in it reaching
// the host as one gesture on the host's thread.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/app_access.h"
#include "plugin/app/KT_Plugin.h"
#include "resources/ventrix_resources.h"
#include "support/test_display.h"
#include "tests/vst3/host/run_loop.h"

using namespace vst3host;

namespace {

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

Module& module() {
  static std::unique_ptr<Module> m = [] {
    // The module's message boxes go to standard error only.
    setenv("CI", "1", 1);
    std::string why;
    auto loaded = Module::load(VENTRIX_VST3_BUNDLE, &why);
    if (!loaded) ADD_FAILURE() << why;
    return loaded;
  }();
  if (!m) std::abort();
  return *m;
}

// A frame without a run loop, as a host that does not offer one gives.
class BareFrame final : public Object<IPlugFrame> {
 public:
  tresult KT_VST3_CALL resizeView(IPlugView*, ViewRect*) override { return kResultOk; }
};

class ViewX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display = open_test_display();
    if (!display) GTEST_SKIP() << "no X display";
    int ev, err, major, minor;
    if (!XTestQueryExtension(display, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTest";
    std::string why;
    instance = Instance::create(module().factory().get(), &why);
    ASSERT_NE(instance, nullptr) << why;
    frame = Ref<Frame>::adopt(new Frame);
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 650, 250, 600, 400, 0, 0, 0);
    XMapRaised(display, parent);
    XSync(display, False);
  }
  void TearDown() override {
    instance.reset();
    frame.reset();
    if (!display) return;
    button(false);  // a test that stopped half way through a drag
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
  }
  Ref<IPlugView> createView() {
    return Ref<IPlugView>::adopt(instance->controller->createView(kEditor));
  }
  void* parentId() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(parent)); }
  // The editor's window inside the host's, or 0.
  Window child() {
    XSync(display, False);
    Window root = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &n)) return 0;
    const Window c = n == 1 ? children[0] : 0;
    if (children) XFree(children);
    return c;
  }
  bool childShows() {
    const Window c = child();
    if (!c) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(display, c, &a) && a.map_state == IsViewable && a.width == 488 && a.height == 362;
  }
  void pointerTo(int x, int y) {
    int rx, ry;
    Window unused;
    XTranslateCoordinates(display, child(), DefaultRootWindow(display), x, y, &rx, &ry, &unused);
    XTestFakeMotionEvent(display, -1, rx, ry, 0);
    XSync(display, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display, 1, down, 0);
    XSync(display, False);
  }

  Display* display = nullptr;
  Window parent = 0;
  std::unique_ptr<Instance> instance;
  Ref<Frame> frame;
};

TEST_F(ViewX11, AttachedAndRemovedAgainAndAgain) {
  const int threads = threadCount();
  Ref<IPlugView> view;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // A new view every other round, as hosts do when the editor is reopened.
    if (round % 2 == 0) view = createView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right - size.left, 488);
    EXPECT_EQ(size.bottom - size.top, 362);
    EXPECT_EQ(view->canResize(), kResultFalse);
    ViewRect asked{10, 20, 1000, 900};
    EXPECT_EQ(view->checkSizeConstraint(&asked), kResultTrue);
    EXPECT_EQ(asked.right - asked.left, 488);
    EXPECT_EQ(asked.bottom - asked.top, 362);

    ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
    ASSERT_EQ(view->attached(parentId(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(frame->timers.size(), 1u);
    EXPECT_EQ(frame->fds.size(), 1u);
    EXPECT_EQ(threadCount(), threads) << "no thread of the view's own";
    const int turns = frame->timerCalls;
    ASSERT_TRUE(frame->runUntil([&] { return childShows() && frame->timerCalls > turns + 2; }));
    EXPECT_EQ(view->onSize(&size), kResultOk);

    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(frame->timers.empty());
    EXPECT_TRUE(frame->fds.empty());
    EXPECT_EQ(child(), 0u);
    EXPECT_EQ(view->removed(), kResultFalse);
    view->setFrame(nullptr);
  }
  EXPECT_EQ(threadCount(), threads);
}

// The host's content scale sizes the view; one that arrives while the view
// is attached is asked of the frame: refused, the view keeps its size.
TEST_F(ViewX11, TheContentScaleSizesTheViewAndARefusedResizeKeepsIt) {
  Ref<IPlugView> view = createView();
  ASSERT_TRUE(view);
  IPlugViewContentScaleSupport* scaling = nullptr;
  ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid.bytes, reinterpret_cast<void**>(&scaling)),
            kResultOk);
  auto size = [&] {
    ViewRect r{};
    view->getSize(&r);
    return std::pair<int, int>{r.right - r.left, r.bottom - r.top};
  };
  EXPECT_EQ(scaling->setContentScaleFactor(2.0f), kResultTrue);
  EXPECT_EQ(size(), (std::pair<int, int>{976, 724}));
  ASSERT_EQ(view->setFrame(frame.get()), kResultOk);
  ASSERT_EQ(view->attached(parentId(), kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_TRUE(frame->resizes.empty()) << "the host read the size before it attached the view";
  const struct {
    float factor;
    tresult answer;
    int width;
  } rounds[] = {{1.0f, kResultFalse, 976}, {1.5f, kResultOk, 732}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.factor);
    frame->resizes.clear();
    frame->resizeAnswer = r.answer;
    EXPECT_EQ(scaling->setContentScaleFactor(r.factor), kResultTrue);
    ASSERT_EQ(frame->resizes.size(), 1u);
    EXPECT_EQ(frame->resizes[0].right, static_cast<int>(488 * r.factor));
    EXPECT_EQ(size().first, r.width);
    ASSERT_TRUE(frame->runUntil([&] {
      XWindowAttributes a{};
      return child() && XGetWindowAttributes(display, child(), &a) && a.width == r.width;
    }));
  }
  ASSERT_EQ(view->removed(), kResultOk);
  view->setFrame(nullptr);
  scaling->release();
}

TEST_F(ViewX11, OneViewAtATimeInTheHostsRunLoop) {
  Ref<IPlugView> first = createView(), second = createView();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(instance->controller->createView("other view"), nullptr);
  first->setFrame(frame.get());
  second->setFrame(frame.get());
  EXPECT_EQ(first->attached(nullptr, kPlatformTypeX11EmbedWindowID), kInvalidArgument);
  EXPECT_EQ(first->attached(parentId(), kPlatformTypeHWND), kResultFalse);
  ASSERT_EQ(first->attached(parentId(), kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_EQ(second->attached(parentId(), kPlatformTypeX11EmbedWindowID), kResultFalse);
  EXPECT_EQ(frame->timers.size(), 1u);
  ASSERT_EQ(first->removed(), kResultOk);
  ASSERT_EQ(second->attached(parentId(), kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_TRUE(frame->runUntil([&] { return childShows(); }));
  // The host lets go of the view, which its run loop still holds, and of
  // the controller, without removing it: the view stops, and its window goes.
  second.reset();
  instance.reset();
  EXPECT_TRUE(frame->timers.empty());
  EXPECT_TRUE(frame->fds.empty());
  EXPECT_EQ(child(), 0u);

  // Without a run loop the view cannot turn: it is not attached.
  std::string why;
  instance = Instance::create(module().factory().get(), &why);
  ASSERT_NE(instance, nullptr) << why;
  Ref<IPlugView> bare = createView();
  Ref<BareFrame> noLoop = Ref<BareFrame>::adopt(new BareFrame);
  bare->setFrame(noLoop.get());
  EXPECT_EQ(bare->attached(parentId(), kPlatformTypeX11EmbedWindowID), kResultFalse);
  EXPECT_EQ(child(), 0u);
  EXPECT_EQ(bare->removed(), kResultFalse);
}

TEST_F(ViewX11, AKnobTurnedInTheViewReachesTheHostAsOneGesture) {
  ventrix_install_resources();
  // Where the first band's Level knob is: the same layout as the module's.
  KT_Plugin layout;
  const KT_Wid* knob = layout.application().params[KT_Application::P_LEVEL]->widget;
  ASSERT_NE(knob, nullptr);
  const int x = knob->l + knob->w / 2, y = knob->t + knob->h / 2;
  ParameterInfo level{};
  ASSERT_EQ(instance->controller->getParameterInfo(KT_Application::P_LEVEL, level), kResultOk);
  const double before = instance->controller->getParamNormalized(level.id);

  Ref<IPlugView> view = createView();
  view->setFrame(frame.get());
  ASSERT_EQ(view->attached(parentId(), kPlatformTypeX11EmbedWindowID), kResultOk);
  ASSERT_TRUE(frame->runUntil([&] { return childShows(); }));
  pointerTo(x, y);
  frame->runFor(100);
  button(true);
  frame->runFor(100);
  for (int dy = 4; dy <= 24; dy += 4) {
    pointerTo(x, y - dy);
    frame->runFor(30);
  }
  button(false);
  std::vector<Edit> edits;
  ASSERT_TRUE(frame->runUntil([&] {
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

  // A drag that the removal cuts short ends for the host (a press after
  // the double-click time: not a reset to the default).
  pointerTo(x, y);
  frame->runFor(500);
  button(true);
  ASSERT_TRUE(frame->runUntil([&] {
    for (const Edit& e : instance->handler->take()) edits.push_back(e);
    return edits.back().kind == Edit::Begin;
  }));
  ASSERT_EQ(view->removed(), kResultOk);
  button(false);
  const std::vector<Edit> last = instance->handler->take();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back().kind, Edit::End);
  EXPECT_EQ(last.back().id, level.id);
}

// The processor tells the controller where its meter levels are: the
// editor's meter follows what the processor hears, and falls back when it
// hears silence.
TEST_F(ViewX11, TheMeterShowsWhatTheProcessorHears) {
  ventrix_install_resources();
  KT_Plugin layout;
  const KT_Wid* meter = KT_ApplicationTestAccess(layout.application()).widgets[KT_Application::W_METER];
  ASSERT_NE(meter, nullptr);
  Ref<IPlugView> view = createView();
  view->setFrame(frame.get());
  ASSERT_EQ(view->attached(parentId(), kPlatformTypeX11EmbedWindowID), kResultOk);
  ASSERT_TRUE(frame->runUntil([&] { return childShows(); }));
  auto shown = [&] {
    std::vector<unsigned long> px;
    XImage* img = XGetImage(display, child(), meter->l, meter->t, static_cast<unsigned>(meter->w),
                            static_cast<unsigned>(meter->h), AllPlanes, ZPixmap);
    if (!img) return px;
    for (int y = 0; y < meter->h; ++y) {
      for (int x = 0; x < meter->w; ++x) px.push_back(XGetPixel(img, x, y) & 0xFFFFFF);
    }
    XDestroyImage(img);
    return px;
  };
  ASSERT_TRUE(instance->start(48000, 512));
  std::vector<float> in(512), left(512), right(512);
  auto play = [&](float level, int blocks) {
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < 512; ++i) in[static_cast<std::size_t>(i)] = level * static_cast<float>(std::sin(0.05 * i));
      instance->process(in.data(), left.data(), right.data(), 512);
    }
  };
  play(0.0f, 20);
  frame->runFor(100);
  const std::vector<unsigned long> silent = shown();
  ASSERT_FALSE(silent.empty());
  play(0.9f, 20);
  EXPECT_TRUE(frame->runUntil([&] { return shown() != silent; })) << "the meter shows the sound";
  EXPECT_TRUE(frame->runUntil([&] {
    play(0.0f, 10);
    return shown() == silent;
  })) << "and falls back in silence";
  view->removed();
}

}  // namespace
