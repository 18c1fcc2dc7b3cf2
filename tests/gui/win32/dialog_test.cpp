// The common file dialogs and the message box behind seams the tests drive,
// and the real ones ended or answered from outside.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "KT/KT/gui/KT_Dlg_File.h"
#include "KT/KT/gui/KT_Win_Win32.h"
#include "KT/KT_cfuncs.h"
#include "support/capture.h"
#include "support/win32_host.h"

using namespace win32test;

namespace {

// What the fake dialog saw and what it answers.
struct Fake {
  OPENFILENAMEA seen{};
  // The copy in seen holds only pointers, so the filter's bytes are kept here for the checks after
  // the call.
  std::string filter;
  const char* answer = nullptr;  // null: cancel
  DWORD error = 0;
  int runs = 0;
  // Runs while the dialog counts as open, before it answers, so a test can act in the middle of a
  // call.
  void (*during)() = nullptr;
};
// Global because the dialog is reached through a plain function pointer, which can carry no state
// of its own; SetUp resets it.
Fake g_fake;

BOOL WINAPI fakeDialog(LPOPENFILENAMEA r) {
  ++g_fake.runs;
  g_fake.seen = *r;
  g_fake.filter.assign(r->lpstrFilter, r->lpstrFilter ? 30 : 0);
  if (g_fake.during) g_fake.during();
  if (!g_fake.answer) {
    SetLastError(0);
    return FALSE;
  }
  // Like the system's dialog, the answer goes into the caller's buffer, so it has to fit in
  // nMaxFile bytes.
  std::strcpy(r->lpstrFile, g_fake.answer);
  return TRUE;
}


class DialogTest : public ::testing::Test {
 public:
  void SetUp() override {
    clear_captured_boxes();
    g_fake = Fake{};
    KT_Dlg_File::openRunner = &fakeDialog;
    KT_Dlg_File::saveRunner = &fakeDialog;
    host = makeHostWindow();
    ASSERT_TRUE(win.open(reinterpret_cast<KT_WinHandle>(host)));
    dialog.window = &win;
  }
  void TearDown() override {
    // The runners are static and outlive the fixture; without this, later users of the dialog in
    // this process would still get the fake.
    KT_Dlg_File::openRunner = &GetOpenFileNameA;
    KT_Dlg_File::saveRunner = &GetSaveFileNameA;
    // Closed before the host is destroyed, since destroying a parent window destroys its children
    // with it.
    win.close();
    DestroyWindow(host);
  }
  HWND host = nullptr;
  KT_Win_Win32 win{40, 40};
  // Label and pattern each end in a zero byte, and the literal's own terminator adds the second
  // zero that ends the list.
  KT_Dlg_File dialog{nullptr, "Preset file (*.zelk)\0*.zelk\0", "File preset", "zelk"};
};

}  // namespace

TEST_F(DialogTest, OpenAndSaveAskTheSystemWithTheHostAsOwner) {
  const struct {
    bool saving;
    DWORD flags;
  } cases[] = {{false, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST}, {true, OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saving ? "save" : "open");
    g_fake.answer = "C:\\presets\\warm.zelk";
    const char* path = c.saving ? dialog.save() : dialog.open();
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "C:\\presets\\warm.zelk");
    EXPECT_EQ(path, dialog.fileName) << "the dialog's own buffer";
    const OPENFILENAMEA& r = g_fake.seen;
    EXPECT_EQ(r.lStructSize, sizeof(OPENFILENAMEA));
    EXPECT_EQ(r.hwndOwner, host);
    // The flag that keeps the working directory is masked out here and checked on its own below,
    // so the rest must match exactly.
    EXPECT_EQ(r.Flags & ~static_cast<DWORD>(OFN_NOCHANGEDIR), c.flags);
    EXPECT_TRUE(r.Flags & OFN_NOCHANGEDIR) << "the host's working directory stays";
    // Compared as 29 bytes because a string comparison would stop at the first zero: 20 + 1 for
    // the label, 6 + 1 for the pattern, 1 for the end of the list.
    EXPECT_EQ(std::memcmp(g_fake.filter.data(), "Preset file (*.zelk)\0*.zelk\0\0", 29), 0);
    EXPECT_STREQ(r.lpstrTitle, "File preset");
    EXPECT_EQ(r.lpstrInitialDir, nullptr) << "the system's folder, not the host's working one";
    EXPECT_STREQ(r.lpstrDefExt, "zelk");
    EXPECT_EQ(r.nMaxFile, 4096u);
  }
  // The next dialog starts with the previous choice.
  g_fake.answer = nullptr;
  EXPECT_EQ(dialog.open(), nullptr);
  EXPECT_STREQ(g_fake.seen.lpstrFile, "C:\\presets\\warm.zelk");
  EXPECT_STREQ(dialog.fileName, "C:\\presets\\warm.zelk") << "a cancel keeps the previous path";
  EXPECT_TRUE(captured_boxes().empty()) << "a cancel is no error";

  // Without a window the dialog has no owner.
  dialog.window = nullptr;
  dialog.open();
  EXPECT_EQ(g_fake.seen.hwndOwner, nullptr);
}

TEST_F(DialogTest, ClosingTheEditorDuringTheDialogAnswersNone) {
  // The host closes the editor from inside the dialog's own message loop.
  static DialogTest* self;
  // A plain function pointer takes only a lambda without captures, so the fixture is reached
  // through this static. Its members are public because the lambda uses them through a base class
  // pointer.
  self = this;
  g_fake.answer = "C:\\late.zelk";
  g_fake.during = [] {
    KT_Dlg_File::endFor(&self->win);
    self->win.close();
  };
  // The fake still reports success with a path after the window has closed; open() has to drop
  // that answer.
  EXPECT_EQ(dialog.open(), nullptr);
  EXPECT_FALSE(win.isOpen());
  EXPECT_STRNE(dialog.fileName, "C:\\late.zelk");
}

TEST_F(DialogTest, RealDialogIsEndedWhenTheEditorCloses) {
  // Replaces the fake that SetUp installed, so the system's own dialog comes up.
  KT_Dlg_File::openRunner = &GetOpenFileNameA;
  std::atomic<bool> done{false};
  std::thread ender([&] {
    // Ends every dialog of this window once one is up.
    for (int i = 0; i < 1000 && !done.load(); ++i) {
      // Repeated every 10 ms because the dialog may not be up yet on the first calls; the loop
      // gives up after 1000 rounds, about ten seconds.
      KT_Dlg_File::endFor(&win);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const char* path = dialog.open();
  // Set once open() has returned, so the thread stops before the join and before win goes away.
  done = true;
  ender.join();
  EXPECT_EQ(path, nullptr);
  EXPECT_TRUE(captured_boxes().empty());
}

// The message box itself: answered by a click from another thread.
TEST(MessageBox, RealBoxReturnsTheAnswerGiven) {
  const struct {
    int kind;
    WPARAM click;
    int result;
  } cases[] = {{KT_MESSAGE_QUESTION, IDYES, 1}, {KT_MESSAGE_QUESTION, IDNO, 0}, {KT_MESSAGE_ERROR, IDOK, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.click);
    std::atomic<bool> answered{false};
    std::thread clicker([&] {
      for (int i = 0; i < 500 && !answered.load(); ++i) {
        // The box holds the calling thread until it is answered, so the button's command is posted
        // from this one, as soon as a window with that title is found.
        if (HWND box = findWindow("KT test box")) PostMessageA(box, WM_COMMAND, c.click, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const int r = KT_platform_message_box("KT test box", "Replace the file?", c.kind);
    // The clicker has to end before the next case: its box has the same title, and a leftover
    // thread would answer it with the wrong button.
    answered = true;
    clicker.join();
    EXPECT_EQ(r, c.result);
  }
}
