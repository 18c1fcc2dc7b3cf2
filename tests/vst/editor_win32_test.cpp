// The editor bridge inside a host's window on Windows, driven as a host and
// a user drive it: open at the editor's size, the skin on the screen, posted
// pointer input on a knob, a switch and the Load button.
#include <gtest/gtest.h>

#include <windows.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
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
    if (e) e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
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
    const int w = win->image.width, h = win->image.height;
    for (int y = 3; y < h; y += 37) {
      for (int x = 5; x < w; x += 41) {
        if (shownAt(child(), x, y) != opaque(win->pixels()[y * w + x])) return false;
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

// At the host's scale of 2 the editor is twice the size on the screen, the
// screen shows every pixel of the composition, and posted input at the
// device positions turns a knob. A scale the host sends while the editor is
// open is asked of the host; this one refuses, and the editor stays as it
// is, working on.
TEST_F(EditorWin32, AtTwoEveryPixelIsTheCompositionAndTheKnobFollows) {
  RECT frame;
  GetWindowRect(hostFrame(), &frame);
  SetWindowPos(hostFrame(), nullptr, 0, 0, 1100, 800, SWP_NOMOVE | SWP_NOZORDER);
  auto contentScale = [&](float f) {
    return e->dispatcher(e, effVendorSpecific, vst2::kContentScaleIndex, vst2::kContentScaleValue, nullptr, f);
  };
  EXPECT_EQ(contentScale(2.0f), 1);
  ERect* rect = nullptr;
  ASSERT_EQ(dispatch(effEditGetRect, &rect), 1);
  EXPECT_EQ(rect->right, 976);
  EXPECT_EQ(rect->bottom, 724);
  ASSERT_EQ(dispatch(effEditOpen, parent), 1);
  // Another knob each round: two presses on one spot in quick succession
  // would be a double-click, which resets a knob.
  const struct {
    float refused;
    int32_t param;
    int slot;
  } rounds[] = {{0.0f, KT_Application::P_KNEE, KT_Application::W_KNEE_KNOB},
                {1.0f, KT_Application::P_LEVEL, KT_Application::W_LEVEL_KNOB}};
  for (const auto& round : rounds) {
    const float refused = round.refused;
    SCOPED_TRACE(refused);
    if (refused > 0) {
      EXPECT_EQ(contentScale(refused), 1);
    }
    RECT r;
    GetClientRect(child(), &r);
    EXPECT_EQ(r.right, 976);
    EXPECT_EQ(r.bottom, 724);
    GetWindowRect(parent, &r);
    EXPECT_EQ(r.right - r.left, 976) << "the host's window takes the editor's size";
    ASSERT_TRUE(pumpUntil([&] { return showsComposed(); }));
    const std::vector<uint32_t> shown = shownImage(child(), 976, 724);
    const KT_Pix_A32* px = window()->pixels();
    int differing = 0;
    for (size_t i = 0; i < shown.size(); ++i) differing += shown[i] != opaque(px[i]) ? 1 : 0;
    EXPECT_EQ(differing, 0);

    const float before = param(round.param);
    const POINT k = middleOf(round.slot);
    const POINT d{2 * k.x, 2 * k.y};
    postMove(child(), d.x, d.y);
    postPress(child(), d.x, d.y);
    for (int dy = 4; dy <= 40; dy += 4) postMove(child(), d.x, d.y - dy, true);
    postRelease(child(), d.x, d.y - 40);
    EXPECT_TRUE(pumpUntil([&] { return param(round.param) > before; }));
    EXPECT_TRUE(pumpUntil([&] { return window()->captured == nullptr; }));
  }
  dispatch(effEditClose);
  SetWindowPos(hostFrame(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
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

// The host ends the whole plug-in from inside the Load dialog's message
// loop (a timer of its own, say). The dialog answers none, the editor's
// handlers still on the stack find their objects alive (freed memory is
// overwritten here, so that a use of it shows), and the plug-in goes once
// they have returned.
BOOL WINAPI endingDialog(LPOPENFILENAMEA r) {
  g_test->dispatch(effClose);
  std::strcpy(r->lpstrFile, "C:\\no\\such\\preset.zelk");
  return TRUE;
}

TEST_F(EditorWin32, HostEndingThePluginDuringTheLoadDialogIsSafe) {
  g_test = this;
  KT_Dlg_File::openRunner = &endingDialog;
  ASSERT_EQ(dispatch(effEditOpen, parent), 1);
  HWND first = child();
  click(middleOf(KT_Application::W_LOAD));
  EXPECT_TRUE(pumpUntil([&] { return !IsWindow(first); })) << "the plug-in went, its window with it";
  e = nullptr;
  plugin = nullptr;
  pump(50);
  EXPECT_TRUE(captured_boxes().empty()) << captured_boxes()[0].text;
}

}  // namespace

// Freed memory is overwritten, so that code still using an object that the
// host ended fails at once instead of reading what happens to be left.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (!p) return;
  std::memset(p, 0xDD, _msize(p));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
