// What the host hears of edits made in the editor or by a preset, and on
// which thread; parameter calls and the editor's close stay short while
// other threads automate every parameter.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Win_System.h"
#include "app/app_access.h"
#include "plugin/vst/KT_Main_Vst.h"
#include "plugin/vst/KT_Main_Vst_Editor.h"
#include "plugin/vst/ventrix_ext.h"
#include "resources/ventrix_resources.h"
#include "support/capture.h"
#include "support/test_display.h"

namespace {

const bool g_resources = (ventrix_install_resources(), true);
using A = KT_Application;

struct Call {
  int32_t opcode, index;
  float value;
  std::thread::id thread;
  bool operator==(const Call& o) const { return opcode == o.opcode && index == o.index; }
};
std::mutex g_callsLock;
std::vector<Call> g_calls;

intptr_t recordingHost(AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float opt) {
  if (opcode == audioMasterVersion) return 2400;
  if (opcode == audioMasterAutomate || opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit) {
    std::lock_guard<std::mutex> guard(g_callsLock);
    g_calls.push_back({opcode, index, opt, std::this_thread::get_id()});
  }
  return 0;
}

class HostEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin = new KT_Main_Vst(&recordingHost);
    e = plugin->getAeffect();
    win = plugin->bridge()->window;
    std::lock_guard<std::mutex> guard(g_callsLock);
    g_calls.clear();
  }
  void TearDown() override {
    plugin->application.detachWindow();
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
  }
  // effEditIdle from the host's user-interface thread, which is not the
  // thread the widgets run on; what the host heard meanwhile.
  std::vector<Call> idleOnHostThread(std::thread::id& hostThread) {
    std::thread ui([&] {
      hostThread = std::this_thread::get_id();
      e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
    });
    ui.join();
    std::lock_guard<std::mutex> guard(g_callsLock);
    std::vector<Call> calls = g_calls;
    g_calls.clear();
    return calls;
  }
  // The centre of a parameter's knob or button, in window coordinates.
  void centre(int32_t index, int32_t& x, int32_t& y) {
    const KT_Wid* w = plugin->application.params[index]->widget;
    ASSERT_NE(w, nullptr);
    x = w->l + w->w / 2;
    y = w->t + w->h / 2;
  }
  static std::vector<Call> edit(int32_t index) {
    return {{audioMasterBeginEdit, index, 0, {}}, {audioMasterAutomate, index, 0, {}}, {audioMasterEndEdit, index, 0, {}}};
  }

  KT_Main_Vst* plugin = nullptr;
  AEffect* e = nullptr;
  KT_Win_System* win = nullptr;
};

void drag(KT_Win& w, int32_t x, int32_t y) {
  w.mouseMove(x, y);
  w.mousePress(x, y);
  w.mouseMove(x, y - 7);
  w.mouseMove(x, y - 12);
  w.mouseRelease();
}
void click(KT_Win& w, int32_t x, int32_t y) {
  w.mouseMove(x, y);
  w.mousePress(x, y);
  w.mouseRelease();
}

TEST_F(HostEdits, EditorGesturesReachTheHostOnItsUserInterfaceThread) {
  plugin->application.attachWindow(win);
  // The last parameter too: its edits must fit the masks that carry them.
  const int32_t last = A::numParams - 1;
  struct Case {
    const char* what;
    int32_t index;
    void (*gesture)(KT_Win& win, int32_t x, int32_t y);
  } const cases[] = {
      {"knob drag", A::P_LEVEL, &drag},
      {"last parameter", last, kt_app::rowOfIndex(last).kind == A::KIND_SWITCH ? &click : &drag},
      {"fine drag", A::P_TONE1 + 1,
       [](KT_Win& w, int32_t x, int32_t y) {
         w.fine = true;
         w.mouseMove(x, y);
         w.mousePress(x, y);
         w.mouseMove(x, y - 5);
         w.mouseRelease();
         w.fine = false;
       }},
      {"button click", A::P_ASYM + 1, &click},
      {"wheel", A::P_KNEE, [](KT_Win& w, int32_t x, int32_t y) { w.mouseWheel(x, y, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float before = e->getParameter(e, c.index);
    int32_t x = 0, y = 0;
    centre(c.index, x, y);
    c.gesture(*win, x, y);
    std::thread::id hostThread;
    const std::vector<Call> calls = idleOnHostThread(hostThread);
    ASSERT_EQ(calls, edit(c.index));
    for (const Call& call : calls) EXPECT_EQ(call.thread, hostThread);
    EXPECT_NE(calls[1].value, before) << "the new value";
    EXPECT_EQ(calls[1].value, e->getParameter(e, c.index));
  }
}

TEST_F(HostEdits, ADoubleClickResetsAKnobAndTellsTheHost) {
  plugin->application.attachWindow(win);
  const int32_t index = A::P_LEVEL + 2;
  const float defaultValue = e->getParameter(e, index);
  e->setParameter(e, index, 0.1f);
  int32_t x = 0, y = 0;
  centre(index, x, y);
  win->mouseMove(x, y);
  win->mousePress(x, y);
  win->mouseDoubleClick(x, y);
  win->mouseRelease();
  EXPECT_EQ(e->getParameter(e, index), defaultValue);
  EXPECT_FLOAT_EQ(KT_ApplicationTestAccess(plugin->application).level[2].real(), -7.3f);
  std::thread::id hostThread;
  const std::vector<Call> calls = idleOnHostThread(hostThread);
  // The press began an edit that the double-click ends; the reset is told as one.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().opcode, audioMasterEndEdit);
  bool told = false;
  for (const Call& c : calls) told = told || (c.opcode == audioMasterAutomate && c.value == defaultValue);
  EXPECT_TRUE(told);
}

TEST_F(HostEdits, HostChangesAreNotToldBackAndAPresetLoadIsToldInFull) {
  for (int32_t i = 0; i < A::numParams; ++i) e->setParameter(e, i, 0.25f);
  std::thread::id hostThread;
  EXPECT_TRUE(idleOnHostThread(hostThread).empty()) << "the host's own changes";

  char path[] = "/tmp/kt_edits_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ventrix_ext::PresetRequest save{path, {}};
  ASSERT_EQ(e->dispatcher(e, effVendorSpecific, ventrix_ext::kIndex, ventrix_ext::kSavePreset, &save, 0.0f), 1);
  for (int32_t i = 0; i < A::numParams; ++i) e->setParameter(e, i, 0.75f);
  ventrix_ext::PresetRequest load{path, {}};
  ASSERT_EQ(e->dispatcher(e, effVendorSpecific, ventrix_ext::kIndex, ventrix_ext::kLoadPreset, &load, 0.0f), 1);
  unlink(path);
  std::vector<Call> calls;
  {
    std::lock_guard<std::mutex> guard(g_callsLock);
    calls = g_calls;
  }
  std::vector<Call> want;
  for (int32_t i = 0; i < A::numParams; ++i) {
    for (const Call& c : edit(i)) want.push_back(c);
  }
  ASSERT_EQ(calls, want);
  for (const Call& c : calls) {
    EXPECT_EQ(c.thread, std::this_thread::get_id()) << "the thread that asked for the load";
    if (c.opcode == audioMasterAutomate) {
      EXPECT_EQ(c.value, e->getParameter(e, c.index));
    }
  }
}

TEST_F(HostEdits, AnEditCutShortByClosingTheEditorEnds) {
  plugin->application.attachWindow(win);
  int32_t x = 0, y = 0;
  centre(A::P_TONE2, x, y);
  win->mouseMove(x, y);
  win->mousePress(x, y);
  win->mouseMove(x, y - 4);
  std::thread::id hostThread;
  const std::vector<Call> during = idleOnHostThread(hostThread);
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0].opcode, audioMasterBeginEdit);
  e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);
  std::lock_guard<std::mutex> guard(g_callsLock);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].opcode, audioMasterEndEdit);
  EXPECT_EQ(g_calls[0].index, A::P_TONE2);
}

// Two host threads automate every parameter without pause while a third
// sets parameters and the editor opens and closes: each of those calls
// returns although the stream never stops, and once it stops the next
// block applies the newest values.
TEST_F(HostEdits, ParameterCallsAndCloseReturnWhileOthersAutomate) {
  std::atomic<bool> stop{false};
  auto flood = [&](float x) {
    while (!stop.load()) {
      for (int32_t i = 0; i < A::numParams; ++i) e->setParameter(e, i, x);
    }
  };
  std::thread a(flood, 0.2f), b(flood, 0.8f);
  long longestSetUs = 0, longestCloseUs = 0;
  auto timed = [&](long& longest, auto call) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    longest = std::max<long>(longest, static_cast<long>(us.count()));
  };
  for (int round = 0; round < 2000; ++round) timed(longestSetUs, [&] { e->setParameter(e, round % A::numParams, 0.5f); });
  Display* display = open_test_display();
  if (display) {
    Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    for (int round = 0; round < 5; ++round) {
      e->dispatcher(e, effEditOpen, 0, 0, reinterpret_cast<void*>(parent), 0.0f);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      timed(longestCloseUs, [&] { e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f); });
    }
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
  }
  stop = true;
  a.join();
  b.join();
  std::printf("longest under automation: setParameter %ld us, effEditClose %ld us\n", longestSetUs, longestCloseUs);
  for (int32_t i = 0; i < A::numParams; ++i) e->setParameter(e, i, 0.6f);
  std::vector<float> in(64, 0.0f), l(64), r(64);
  float* ins[] = {in.data()};
  float* outs[] = {l.data(), r.data()};
  e->processReplacing(e, ins, outs, 64);
  uint32_t bandFilterTone = 0;
  KT_exec("%o -f", static_cast<void*>(KT_ApplicationTestAccess(plugin->application).fx.bandFilter[0]), &bandFilterTone);
  EXPECT_EQ(std::bit_cast<float>(bandFilterTone), KT_ApplicationTestAccess(plugin->application).tone1[0].real());
}

}  // namespace
