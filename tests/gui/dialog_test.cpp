// The file dialog through stand-in choosers: the arguments they get, what
// open and save return, and the notice when there is no chooser at all.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "KT/KT/gui/KT_Dlg_File.h"
#include "KT/KT/gui/KT_Win_Image.h"
#include "common.h"

namespace {

// A stand-in chooser: logs its arguments one a line and answers as told.
const char* kScript =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$FAKE_LOG\"\n"
    "[ -n \"$FAKE_OUT\" ] && printf '%s\\n' \"$FAKE_OUT\"\n"
    "exit ${FAKE_STATUS:-0}\n";

// The dialog as the plug-in sets it up for its presets.
constexpr char kFilter[] = "Preset file (*.zelk)\0*.zelk\0";
constexpr const char* kTitle = "File preset";
constexpr const char* kExtension = "zelk";

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_captured_boxes();
    char tmpl[] = "/tmp/kt_dlg_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    bin = dir + "/bin";
    mkdir(bin.c_str(), 0755);
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("PATH", bin.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("FAKE_LOG", (dir + "/args").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    std::ofstream(dir + "/song.zelk") << "x";
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    setenv("HOME", oldHome.c_str(), 1);
    unsetenv("FAKE_OUT");
    unsetenv("FAKE_STATUS");
    std::string rm[] = {dir + "/args", dir + "/song.zelk", dir + "/new.zelk", bin + "/zenity", bin + "/kdialog"};
    for (const std::string& f : rm) unlink(f.c_str());
    rmdir(bin.c_str());
    rmdir(dir.c_str());
  }
  void chooser(const char* name, const char* script = kScript) {
    const std::string path = bin + "/" + name;
    std::ofstream(path) << script;
    chmod(path.c_str(), 0755);
  }
  void answer(const std::string& out, int status = 0) {
    setenv("FAKE_OUT", out.c_str(), 1);
    setenv("FAKE_STATUS", std::to_string(status).c_str(), 1);
  }
  std::string args() {
    std::ifstream in(dir + "/args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir, bin, oldPath, oldHome;
  KT_Dlg_File dialog{nullptr, kFilter, kTitle, kExtension};
};

}  // namespace

TEST_F(DialogTest, OpenRunsZenityWithFilterTitleAndThePreviousPath) {
  chooser("zenity");
  answer(dir + "/song.zelk");
  const char* path = dialog.open();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), dir + "/song.zelk");
  EXPECT_EQ(args(),
            "--file-selection\n--title=File preset\n--filename=" + dir +
                "/\n--file-filter=Preset file (*.zelk) | *.zelk\n")
      << "starts in the user's home, not the working folder";

  struct Case {
    const char* what;
    std::string out;
    int status;
  } refused[] = {{"cancel", "", 1}, {"a file that is not there", dir + "/gone.zelk", 0}, {"a failure", "", 255}};
  for (const Case& c : refused) {
    answer(c.out, c.status);
    EXPECT_EQ(dialog.open(), nullptr) << c.what;
    EXPECT_NE(args().find("--filename=" + dir + "/song.zelk\n"), std::string::npos) << "starts at the last path";
    EXPECT_EQ(std::string(dialog.fileName), dir + "/song.zelk") << c.what << " keeps the last path";
  }
}

TEST_F(DialogTest, SaveConfirmsOverwritingAndAddsThePresetExtension) {
  chooser("zenity");
  answer(dir + "/new");
  const char* path = dialog.save();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), dir + "/new.zelk");
  EXPECT_NE(args().find("--save\n--confirm-overwrite\n"), std::string::npos) << args();
  EXPECT_TRUE(captured_boxes().empty());
  // The chooser asked about "song", not "song.zelk": we ask ourselves.
  answer(dir + "/song");
  path = dialog.save();
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_EQ(captured_boxes()[0].kind, KT_MESSAGE_QUESTION);
  EXPECT_NE(captured_boxes()[0].text.find("song.zelk"), std::string::npos);
}

TEST_F(DialogTest, WithoutADefaultExtensionANameIsSavedAsGiven) {
  KT_Dlg_File plain(nullptr, "All files\0*\0", "Export", "");
  chooser("zenity");
  answer(dir + "/new");
  const char* path = plain.save();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), dir + "/new");
  EXPECT_NE(args().find("--title=Export\n"), std::string::npos) << args();
}

TEST_F(DialogTest, KdialogServesWhenItIsTheChooserThereIs) {
  chooser("kdialog");
  EXPECT_EQ(dialog.unavailable(), nullptr);
  answer(dir + "/song.zelk");
  ASSERT_NE(dialog.open(), nullptr);
  EXPECT_EQ(args(), "--title\nFile preset\n--getopenfilename\n" + dir + "/\n*.zelk|Preset file (*.zelk)\n");
}

TEST_F(DialogTest, ANewDialogStartsInTheFolderLastUsed) {
  chooser("zenity");
  setenv("HOME", bin.c_str(), 1);
  answer(dir + "/song.zelk");
  ASSERT_NE(dialog.open(), nullptr);
  KT_Dlg_File another{nullptr, kFilter, kTitle, kExtension};  // another instance's, opened later
  answer("", 1);
  EXPECT_EQ(another.open(), nullptr);
  EXPECT_NE(args().find("--filename=" + dir + "/\n"), std::string::npos) << args();
}

TEST_F(DialogTest, WithoutAChooserTheUserIsToldOnce) {
  EXPECT_STREQ(dialog.unavailable(), KT_Dlg_File::noChooser);
  EXPECT_EQ(dialog.open(), nullptr);
  EXPECT_EQ(dialog.save(), nullptr);
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_NE(captured_boxes()[0].text.find("zenity"), std::string::npos);
}

TEST_F(DialogTest, WithKdialogAloneKdialogAsksBeforeReplacing) {
  // Answers the chooser with FAKE_OUT, the question with FAKE_ASK.
  chooser("kdialog",
          "#!/bin/sh\n"
          "printf '%s\\n' \"$@\" > \"$FAKE_LOG\"\n"
          "[ \"$3\" = --warningyesno ] && exit ${FAKE_ASK:-0}\n"
          "printf '%s\\n' \"$FAKE_OUT\"\n");
  struct Case {
    const char* ask;
    bool saved;
  } cases[] = {{"0", true}, {"1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ask);
    answer(dir + "/song");
    setenv("FAKE_ASK", c.ask, 1);
    const char* path = dialog.save();
    EXPECT_EQ(path != nullptr, c.saved);
    EXPECT_NE(args().find("--warningyesno\n"), std::string::npos) << args();
    EXPECT_NE(args().find("song.zelk"), std::string::npos);
  }
  unsetenv("FAKE_ASK");
  EXPECT_TRUE(captured_boxes().empty());
}

TEST_F(DialogTest, ClosingTheEditorEndsItsOpenChooser) {
  // A chooser the user never answers.
  chooser("zenity", "#!/bin/sh\nexec /bin/sleep 60\n");
  KT_Win_Image window(8, 8);
  KT_Dlg_File mine(&window, kFilter, kTitle, kExtension);
  KT_Win_Image other(8, 8);
  auto answered = std::async(std::launch::async, [&] { return mine.open(); });
  for (int i = 0; i < 15; ++i) {
    KT_Dlg_File::endFor(&other);
    ASSERT_NE(answered.wait_for(std::chrono::milliseconds(20)), std::future_status::ready)
        << "another window's close leaves it open";
  }
  // Until the chooser runs there is nothing to end; keep asking.
  while (answered.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) KT_Dlg_File::endFor(&window);
  EXPECT_EQ(answered.get(), nullptr);
}
