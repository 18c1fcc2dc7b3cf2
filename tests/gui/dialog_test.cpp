// The file dialog through stand-in choosers: the arguments they get, what
// open and save return, and the notice when there is no chooser at all.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "KT/KT/gui/KT_Dlg_File.h"
#include "common.h"

namespace {

// A stand-in chooser: logs its arguments one a line and answers as told.
const char* kScript =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$FAKE_LOG\"\n"
    "[ -n \"$FAKE_OUT\" ] && printf '%s\\n' \"$FAKE_OUT\"\n"
    "exit ${FAKE_STATUS:-0}\n";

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
    setenv("PATH", bin.c_str(), 1);
    setenv("FAKE_LOG", (dir + "/args").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    std::ofstream(dir + "/song.zelk") << "x";
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("FAKE_OUT");
    unsetenv("FAKE_STATUS");
    std::string rm[] = {dir + "/args", dir + "/song.zelk", dir + "/new.zelk", bin + "/zenity", bin + "/kdialog"};
    for (const std::string& f : rm) unlink(f.c_str());
    rmdir(bin.c_str());
    rmdir(dir.c_str());
  }
  void chooser(const char* name) {
    const std::string path = bin + "/" + name;
    std::ofstream(path) << kScript;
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

  std::string dir, bin, oldPath;
  KT_Dlg_File dialog;
};

}  // namespace

TEST_F(DialogTest, OpenRunsZenityWithFilterTitleAndThePreviousPath) {
  chooser("zenity");
  answer(dir + "/song.zelk");
  const char* path = dialog.open();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), dir + "/song.zelk");
  EXPECT_EQ(args(),
            "--file-selection\n--title=File preset\n--filename=./\n--file-filter=Preset file (*.zelk) | *.zelk\n");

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

TEST_F(DialogTest, KdialogServesWhenItIsTheChooserThereIs) {
  chooser("kdialog");
  answer(dir + "/song.zelk");
  ASSERT_NE(dialog.open(), nullptr);
  EXPECT_EQ(args(), "--title\nFile preset\n--getopenfilename\n./\n*.zelk|Preset file (*.zelk)\n");
}

TEST_F(DialogTest, WithoutAChooserTheUserIsToldOnce) {
  EXPECT_EQ(dialog.open(), nullptr);
  EXPECT_EQ(dialog.save(), nullptr);
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_NE(captured_boxes()[0].text.find("zenity"), std::string::npos);
}
