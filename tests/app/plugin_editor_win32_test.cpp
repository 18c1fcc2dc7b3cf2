// The shared editor in a host's window on Windows: hosted, the host's
// message loop drives it and pump() is the host's turn; not hosted, it is
// the VST 2 editor.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "app/app_access.h"
#include "plugin/app/KT_Plugin_Editor.h"
#include "resources/ventrix_resources.h"
#include "support/capture.h"
#include "support/win32_host.h"

using namespace win32test;

namespace {

const bool g_resources = (ventrix_install_resources(), true);
using A = KT_Application;
using Kind = KT_Plugin::EditKind;

struct Edit {
  int32_t index;
  Kind kind;
  float value;
};

class PluginEditorWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_captured_boxes();
    parent = makeHostWindow(600, 400);
  }
  void TearDown() override {
    editor.close();
    DestroyWindow(parent);
  }
  HWND child() { return reinterpret_cast<HWND>(editor.window()->child()); }
  // The host's loop, its turn of the editor and the edits it hears of.
  template <class Pred>
  bool turnUntil(Pred pred) {
    return pumpUntil([&] {
      editor.pump();
      plugin.takeEdits([this](int32_t i, Kind k, float x) { edits.push_back({i, k, x}); });
      return pred();
    });
  }
  bool widgetsOn(const KT_Win* win) {
    for (KT_Wid* w : KT_ApplicationTestAccess(plugin.application()).widgets) {
      if (w && w->window() != win) return false;
    }
    return true;
  }
  // At points of the editor that the host's window does not cut off.
  bool showsComposed() {
    const KT_Win_System* win = editor.window();
    RECT visible;
    GetClientRect(GetParent(child()), &visible);
    for (int y = 3; y < win->height && y < visible.bottom; y += 37) {
      for (int x = 5; x < win->width && x < visible.right; x += 41) {
        if (shownAt(child(), x, y) != opaque(win->pixels()[y * win->width + x])) return false;
      }
    }
    return true;
  }

  KT_Plugin plugin;
  KT_Plugin_Editor editor{plugin};
  std::vector<Edit> edits;
  HWND parent = nullptr;
};

TEST_F(PluginEditorWin32, AKnobDraggedInTheHostedEditorReachesTheHostAsOneGesture) {
  ASSERT_TRUE(editor.open(reinterpret_cast<KT_WinHandle>(parent), true));
  EXPECT_EQ(editor.fd(), -1) << "nothing to watch: the message loop delivers";
  ASSERT_TRUE(IsWindow(child()));
  EXPECT_EQ(GetParent(child()), parent);
  RECT r;
  GetWindowRect(parent, &r);
  EXPECT_EQ(r.right - r.left, 600) << "the host sizes its own window";
  EXPECT_TRUE(widgetsOn(editor.window()));
  EXPECT_TRUE(turnUntil([&] { return showsComposed(); }));

  const KT_Wid* knob = plugin.application().params[A::P_LEVEL]->widget;
  ASSERT_NE(knob, nullptr);
  const int x = knob->l + knob->w / 2, y = knob->t + knob->h / 2;
  const float before = plugin.normalized(A::P_LEVEL);
  postMove(child(), x, y);
  postPress(child(), x, y);
  for (int dy = 2; dy <= 20; dy += 2) postMove(child(), x, y - dy, true);
  postRelease(child(), x, y - 20);
  ASSERT_TRUE(turnUntil([&] { return !edits.empty() && edits.back().kind == Kind::End; }));
  EXPECT_GT(plugin.normalized(A::P_LEVEL), before) << "dragging up turns the knob up";
  ASSERT_GE(edits.size(), 3u);
  EXPECT_EQ(edits.front().kind, Kind::Begin);
  for (std::size_t i = 1; i + 1 < edits.size(); ++i) EXPECT_EQ(edits[i].kind, Kind::Value) << i;
  for (const Edit& e : edits) EXPECT_EQ(e.index, A::P_LEVEL);
  EXPECT_EQ(edits[edits.size() - 2].value, plugin.normalized(A::P_LEVEL));

  // A change from another thread is shown at the host's next turn.
  const KT_Wid* knee = plugin.application().params[A::P_KNEE]->widget;
  float shownBefore = 0, shownAfter = 0;
  KT_exec("%o -val", const_cast<KT_Wid*>(knee), &shownBefore);
  std::thread other([&] { plugin.setNormalized(A::P_KNEE, plugin.normalized(A::P_KNEE) > 0.5f ? 0.0f : 1.0f); });
  other.join();
  editor.pump();
  KT_exec("%o -val", const_cast<KT_Wid*>(knee), &shownAfter);
  EXPECT_NE(shownAfter, shownBefore);

  HWND gone = child();
  editor.close();
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_FALSE(editor.isOpen());
  EXPECT_TRUE(widgetsOn(nullptr));
}

// The history's keys reach the editor, a key that is no shortcut goes on to
// the host's window. Posted keys leave the thread's keyboard state alone,
// so the test holds Control in it itself.
LRESULT CALLBACK recordKeys(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_KEYDOWN) SetPropA(hwnd, "lastKey", reinterpret_cast<HANDLE>(wp));
  return DefWindowProcA(hwnd, msg, wp, lp);
}

void holdControl(bool down) {
  BYTE keys[256];
  GetKeyboardState(keys);
  keys[VK_CONTROL] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}

TEST_F(PluginEditorWin32, TheHistorysKeysReachTheEditorOthersTheHost) {
  ASSERT_TRUE(editor.open(reinterpret_cast<KT_WinHandle>(parent), true));
  ASSERT_TRUE(turnUntil([&] { return showsComposed(); }));
  const KT_Wid* knob = plugin.application().params[A::P_LEVEL]->widget;
  const int x = knob->l + knob->w / 2, y = knob->t + knob->h / 2;
  const float before = plugin.normalized(A::P_LEVEL);
  postMove(child(), x, y);
  postPress(child(), x, y);
  for (int dy = 2; dy <= 20; dy += 2) postMove(child(), x, y - dy, true);
  postRelease(child(), x, y - 20);
  ASSERT_TRUE(turnUntil([&] { return !edits.empty() && edits.back().kind == Kind::End; }));
  const float after = plugin.normalized(A::P_LEVEL);
  ASSERT_GT(after, before);

  holdControl(true);
  PostMessageA(child(), WM_KEYDOWN, 'Z', 1);
  PostMessageA(child(), WM_KEYUP, 'Z', 1);
  EXPECT_TRUE(turnUntil([&] { return plugin.normalized(A::P_LEVEL) == before; })) << "Ctrl-Z undoes the drag";
  PostMessageA(child(), WM_KEYDOWN, 'Y', 1);
  PostMessageA(child(), WM_KEYUP, 'Y', 1);
  EXPECT_TRUE(turnUntil([&] { return plugin.normalized(A::P_LEVEL) == after; })) << "Ctrl-Y redoes it";
  holdControl(false);

  SetWindowLongPtrA(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&recordKeys));
  PostMessageA(child(), WM_KEYDOWN, 'A', 1);
  EXPECT_TRUE(turnUntil([&] { return reinterpret_cast<WPARAM>(GetPropA(parent, "lastKey")) == 'A'; }))
      << "the host's window hears of the key";
  RemovePropA(parent, "lastKey");
  SetWindowLongPtrA(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
  EXPECT_EQ(plugin.normalized(A::P_LEVEL), after);
}

// Open and close in both modes and in two parents; the VST 2 way sizes the
// host's window, the hosted way leaves it to the host; a handle that is no
// window is refused with a message.
TEST_F(PluginEditorWin32, OpenCloseCyclesAndRefusals) {
  HWND other = makeHostWindow(300, 200, 50, 50);
  const struct {
    HWND parent;
    bool hosted;
    int width;
  } rounds[] = {{parent, true, 600}, {other, true, 300}, {parent, false, 488}, {other, true, 300}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.hosted ? "hosted" : "own drive");
    // One host window on the screen at a time: they overlap.
    ShowWindow(r.parent == parent ? other : parent, SW_HIDE);
    ShowWindow(r.parent, SW_SHOW);
    ASSERT_TRUE(editor.open(reinterpret_cast<KT_WinHandle>(r.parent), r.hosted));
    EXPECT_EQ(GetParent(child()), r.parent);
    EXPECT_TRUE(widgetsOn(editor.window()));
    RECT wr;
    GetWindowRect(r.parent, &wr);
    EXPECT_EQ(wr.right - wr.left, r.width);
    EXPECT_TRUE(turnUntil([&] { return showsComposed(); }));
    editor.close();
    EXPECT_TRUE(widgetsOn(nullptr));
  }
  DestroyWindow(other);
  HWND dead = makeHostWindow();
  DestroyWindow(dead);
  EXPECT_FALSE(editor.open(reinterpret_cast<KT_WinHandle>(dead), true));
  EXPECT_EQ(captured_boxes().size(), 1u);
  EXPECT_FALSE(editor.isOpen());
  EXPECT_TRUE(widgetsOn(nullptr));
}

}  // namespace
