// Edits made in the editor reach a CLAP host as gestures and values: with
// the next block while it processes, through a flush it is asked for while
// not, and a gesture cut short by the editor's close ends. The plug-in is
// linked in, so that the editor's knobs can be driven directly.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Win_System.h"
#include "plugin/clap/KT_Main_Clap.h"
#include "resources/ventrix_resources.h"
#include "tests/clap/clap_host.h"

namespace {

const bool g_resources = (ventrix_install_resources(), true);

using clap_test::Host;
using clap_test::InputEvents;
using clap_test::Instance;
using clap_test::OutEvent;
using clap_test::OutputEvents;
using A = KT_Application;

class ClapEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_resources);
    p = std::make_unique<Instance>(KT_Main_Clap::create(host.record()), host);
    ASSERT_TRUE(p->ok());
    clap = KT_Main_Clap::of(p->plugin);
    win.reset(KT_Win_System::create(A::editorWidth, A::editorHeight));
    app().attachWindow(win.get());
  }
  void TearDown() override {
    if (clap) app().detachWindow();
    p.reset();
    EXPECT_EQ(host.logged(CLAP_LOG_HOST_MISBEHAVING), std::vector<std::string>{});
  }
  KT_Application& app() { return clap->dsp().application(); }

  // Drags the knob of parameter index up; release false leaves the button held.
  void drag(int32_t index, bool release = true) {
    const KT_Wid* w = app().params[index]->widget;
    ASSERT_NE(w, nullptr);
    const int32_t x = w->l + w->w / 2, y = w->t + w->h / 2;
    win->mouseMove(x, y);
    win->mousePress(x, y);
    win->mouseMove(x, y - 6);
    win->mouseMove(x, y - 11);
    if (release) win->mouseRelease();
  }
  // The three events of one whole edit of parameter index.
  void expectEdit(const std::vector<OutEvent>& events, int32_t index) {
    const clap_id id = p->paramId(static_cast<uint32_t>(index));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(events[1].type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(events[2].type, CLAP_EVENT_PARAM_GESTURE_END);
    for (const OutEvent& e : events) EXPECT_EQ(e.id, id);
    EXPECT_EQ(events[1].value, p->value(id));
  }

  Host host;
  std::unique_ptr<Instance> p;
  KT_Main_Clap* clap = nullptr;
  std::unique_ptr<KT_Win_System> win;
};

TEST_F(ClapEdits, NotProcessingTheHostIsAskedForAFlush) {
  const clap_id id = p->paramId(A::P_LEVEL);
  const double before = p->value(id);
  drag(A::P_LEVEL);
  EXPECT_NE(p->value(id), before);
  clap->editorRan();
  EXPECT_EQ(host.flushRequests, 1);
  OutputEvents out;
  p->flush(InputEvents(), &out);
  expectEdit(out.events, A::P_LEVEL);
  // The host's project changed: it hears so on its main thread.
  ASSERT_GE(host.callbackRequests, 1);
  EXPECT_EQ(host.dirtyMarks, 0);
  p->plugin->on_main_thread(p->plugin);
  EXPECT_EQ(host.dirtyMarks, 1);
  // Nothing is told twice, and an editor turn without edits asks for nothing.
  OutputEvents again;
  p->flush(InputEvents(), &again);
  EXPECT_TRUE(again.events.empty());
  clap->editorRan();
  EXPECT_EQ(host.flushRequests, 1);
}

TEST_F(ClapEdits, ProcessingTheNextBlockTakesThem) {
  ASSERT_TRUE(p->activate(48000));
  std::vector<float> in(128, 0.1f), l(128), r(128);
  p->process(in.data(), l.data(), r.data(), 128);
  drag(A::P_TONE2 + 2);
  clap->editorRan();
  EXPECT_EQ(host.flushRequests, 0);
  OutputEvents out;
  p->process(in.data(), l.data(), r.data(), 128, nullptr, &out);
  expectEdit(out.events, A::P_TONE2 + 2);
  for (const OutEvent& e : out.events) EXPECT_EQ(e.time, 0u);
}

TEST_F(ClapEdits, AGestureCutShortByTheEditorsCloseEnds) {
  drag(A::P_KNEE, false);
  clap->editorRan();
  OutputEvents begun;
  p->flush(InputEvents(), &begun);
  ASSERT_EQ(begun.events.size(), 2u);
  EXPECT_EQ(begun.events[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
  EXPECT_EQ(begun.events[1].type, CLAP_EVENT_PARAM_VALUE);
  app().detachWindow();
  clap->editorClosed();
  EXPECT_EQ(host.flushRequests, 2);
  OutputEvents ended;
  p->flush(InputEvents(), &ended);
  ASSERT_EQ(ended.events.size(), 1u);
  EXPECT_EQ(ended.events[0].type, CLAP_EVENT_PARAM_GESTURE_END);
  EXPECT_EQ(ended.events[0].id, p->paramId(A::P_KNEE));
}

TEST_F(ClapEdits, AButtonIsAWholeEditOfAStep) {
  const clap_id id = p->paramId(A::P_ASYM + 1);
  const double before = p->value(id);
  const KT_Wid* w = app().params[A::P_ASYM + 1]->widget;
  win->mouseMove(w->l + 4, w->t + 4);
  win->mousePress(w->l + 4, w->t + 4);
  win->mouseRelease();
  OutputEvents out;
  p->flush(InputEvents(), &out);
  expectEdit(out.events, A::P_ASYM + 1);
  EXPECT_EQ(out.events[1].value, 1.0 - before);
}

}  // namespace
