// The editor bridge inside a host's window on Windows, driven as a host and
// a user drive it: open at the editor's size, the skin on the screen, posted
// pointer input on a knob, a switch and the Load button.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "KT/KT/gui/KT_Dlg_File.h"
#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Win_System.h"
#include "app/app_access.h"
#include "plugin/vst/KT_Main_Vst.h"
#include "plugin/vst/KT_Main_Vst_Editor.h"
#include "support/capture.h"
#include "support/win32_host.h"

using namespace win32test;

namespace {

// The edit gestures the host is told of, on the host's thread.
std::vector<std::pair<int32_t, int32_t>> g_gestures;  // opcode, parameter

intptr_t host(AEffect*, int32_t opcode, int32_t index, intptr_t, void*, float) {
  if (opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit) g_gestures.emplace_back(opcode, index);
  return opcode == audioMasterVersion ? 2400 : 0;
}

class EditorWin32 : public ::testing::Test {
 public:
  void SetUp() override {
    clear_captured_boxes();
    plugin = new KT_Main_Vst(&host);
    e = plugin->getAeffect();
    parent = makeHostWindow();
  }
  void TearDown() override {
    KT_Dlg_File::openRunner = &GetOpenFileNameA;
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    DestroyWindow(parent);
  }
  intptr_t dispatch(int32_t op, void* ptr = nullptr) { return e->dispatcher(e, op, 0, 0, ptr, 0.0f); }
  KT_Win_System* window() { return plugin->bridge()->window; }
  HWND child() { return reinterpret_cast<HWND>(window()->child()); }
  float param(int32_t i) { return e->getParameter(e, i); }
  // The middle of an editor widget, in window coordinates.
  POINT middleOf(int slot) {
    const KT_Wid* w = KT_ApplicationTestAccess(plugin->application).widgets[slot];
    return POINT{w->l + w->w / 2, w->t + w->h / 2};
  }
  void click(POINT p) {
    postMove(child(), p.x, p.y);
    postPress(child(), p.x, p.y);
    postRelease(child(), p.x, p.y);
  }
  bool showsComposed() {
    KT_Win_System* win = window();
    for (int y = 3; y < win->height; y += 37) {
      for (int x = 5; x < win->width; x += 41) {
        if (shownAt(child(), x, y) != opaque(win->pixels()[y * win->width + x])) return false;
      }
    }
    return true;
  }

  KT_Main_Vst* plugin = nullptr;
  AEffect* e = nullptr;
  HWND parent = nullptr;
};

TEST_F(EditorWin32, OpensAsAChildAtTheEditorSizeAndShowsTheSkin) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SetWindowPos(parent, nullptr, 0, 0, 100, 100, SWP_NOZORDER);
    ASSERT_EQ(dispatch(effEditOpen, parent), 1);
    ASSERT_TRUE(IsWindow(child()));
    EXPECT_EQ(GetParent(child()), parent);
    RECT r;
    GetClientRect(child(), &r);
    EXPECT_EQ(r.right, 488);
    EXPECT_EQ(r.bottom, 362);
    GetWindowRect(parent, &r);
    EXPECT_EQ(r.right - r.left, 488) << "the host's window takes the editor's size";
    EXPECT_EQ(r.bottom - r.top, 362);
    // The composed skin is no flat colour, and it is what the screen shows.
    const KT_Pix_A32* px = window()->pixels();
    EXPECT_NE(px[0].word(), px[150 * 488 + 244].word());
    EXPECT_TRUE(pumpUntil([&] { return showsComposed(); }));
    // Every pixel, the texts included: the editor's look is its own, not the
    // system's fonts (the composed pixels equal the Linux module's: bitcheck).
    const std::vector<uint32_t> shown = shownImage(child(), 488, 362);
    int differing = 0;
    for (size_t i = 0; i < shown.size(); ++i) differing += shown[i] != opaque(px[i]) ? 1 : 0;
    EXPECT_EQ(differing, 0);
    dispatch(effEditIdle);
    HWND gone = child();
    dispatch(effEditClose);
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_FALSE(window()->isOpen());
  }
}

TEST_F(EditorWin32, PostedInputTurnsAKnobAndTogglesASwitch) {
  ASSERT_EQ(dispatch(effEditOpen, parent), 1);

  const float before = param(KT_Application::P_LEVEL);
  g_gestures.clear();
  const POINT k = middleOf(KT_Application::W_LEVEL_KNOB);
  postMove(child(), k.x, k.y);
  postPress(child(), k.x, k.y);
  for (int dy = 2; dy <= 20; dy += 2) postMove(child(), k.x, k.y - dy, true);
  postRelease(child(), k.x, k.y - 20);
  EXPECT_TRUE(pumpUntil([&] { return param(KT_Application::P_LEVEL) > before; }))
      << "dragging up turns the knob up: " << before << " -> " << param(KT_Application::P_LEVEL);
  EXPECT_TRUE(pumpUntil([&] { return window()->captured == nullptr; }));
  dispatch(effEditIdle);  // where the host hears of the editor's edits
  const std::vector<std::pair<int32_t, int32_t>> drag = {{audioMasterBeginEdit, KT_Application::P_LEVEL},
                                                         {audioMasterEndEdit, KT_Application::P_LEVEL}};
  EXPECT_EQ(g_gestures, drag) << "one gesture for the whole drag";

  const float state = param(KT_Application::P_STATE);
  click(middleOf(KT_Application::W_STATE));
  EXPECT_TRUE(pumpUntil([&] { return param(KT_Application::P_STATE) != state; }));
  click(middleOf(KT_Application::W_STATE));
  EXPECT_TRUE(pumpUntil([&] { return param(KT_Application::P_STATE) == state; }));
  // What the editor shows follows.
  EXPECT_TRUE(pumpUntil([&] { return showsComposed(); }));
  dispatch(effEditClose);
}

// Two instances with their editors open side by side; one is closed by a
// host thread other than the one that opened it.
TEST_F(EditorWin32, TwoInstancesOpenAndACloseFromAnotherThread) {
  KT_Main_Vst* second = new KT_Main_Vst(&host);
  AEffect* e2 = second->getAeffect();
  HWND parent2 = makeHostWindow(100, 100, 300, 200);
  ASSERT_EQ(dispatch(effEditOpen, parent), 1);
  ASSERT_EQ(e2->dispatcher(e2, effEditOpen, 0, 0, parent2, 0.0f), 1);
  HWND child2 = reinterpret_cast<HWND>(second->bridge()->window->child());
  EXPECT_NE(child(), child2);
  EXPECT_EQ(GetParent(child2), parent2);
  EXPECT_TRUE(pumpUntil([&] { return showsComposed(); }));

  std::atomic<bool> closed{false};
  std::thread other([&] {
    e2->dispatcher(e2, effEditClose, 0, 0, nullptr, 0.0f);
    closed = true;
  });
  EXPECT_TRUE(pumpUntil([&] { return closed.load(); })) << "no hang while the host's loop runs";
  other.join();
  EXPECT_FALSE(IsWindow(child2));
  for (KT_Wid* w : KT_ApplicationTestAccess(second->application).widgets) EXPECT_FALSE(w && w->window());
  EXPECT_TRUE(window()->isOpen()) << "the other editor stays";
  e2->dispatcher(e2, effClose, 0, 0, nullptr, 0.0f);
  DestroyWindow(parent2);
  dispatch(effEditClose);
}

// The host closes the editor while the Load dialog is up (from inside the
// dialog's own message loop): the dialog answers none, nothing is loaded,
// nothing is reported, and the editor opens again as before.
EditorWin32* g_test = nullptr;
BOOL WINAPI closingDialog(LPOPENFILENAMEA r) {
  g_test->dispatch(effEditClose);
  std::strcpy(r->lpstrFile, "C:\\no\\such\\preset.zelk");
  return TRUE;
}

TEST_F(EditorWin32, HostClosingTheEditorDuringTheLoadDialogLoadsNothing) {
  g_test = this;
  KT_Dlg_File::openRunner = &closingDialog;
  ASSERT_EQ(dispatch(effEditOpen, parent), 1);
  HWND first = child();
  click(middleOf(KT_Application::W_LOAD));
  EXPECT_TRUE(pumpUntil([&] { return !window()->isOpen(); }));
  pump(50);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(captured_boxes().empty()) << captured_boxes()[0].text;
  for (KT_Wid* w : KT_ApplicationTestAccess(plugin->application).widgets) EXPECT_FALSE(w && w->window());
  ASSERT_EQ(dispatch(effEditOpen, parent), 1);
  EXPECT_TRUE(pumpUntil([&] { return showsComposed(); }));
  dispatch(effEditClose);
}

}  // namespace
