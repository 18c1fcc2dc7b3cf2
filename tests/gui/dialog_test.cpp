// The file dialog through stand-in choosers: the arguments they get, what
// open and save return, and the notice when there is no chooser at all.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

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
    unsetenv("FAKE_GO");
    unsetenv("FAKE_ASKED");
    unsetenv("FAKE_PID");
    std::string rm[] = {dir + "/args", dir + "/song.zelk", dir + "/new.zelk", dir + "/go", dir + "/asked",
                        dir + "/pid",  bin + "/zenity",    bin + "/kdialog"};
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

  // A chooser that stays open until the test lets it answer: the file
  // chooser at "go", the question about replacing at "asked".
  void waitingChooser(const char* name) {
    chooser(name,
            "#!/bin/sh\n"
            "echo $$ > \"$FAKE_PID\"\n"
            "printf '%s\\n' \"$@\" > \"$FAKE_LOG\"\n"
            "gate=$FAKE_GO\n"
            "case \"$*\" in *--question*|*--warningyesno*) gate=$FAKE_ASKED;; esac\n"
            "n=0\n"
            "while [ ! -e \"$gate\" ] && [ $n -lt 3000 ]; do n=$((n+1)); /bin/sleep 0.01; done\n"
            "[ \"$gate\" = \"$FAKE_ASKED\" ] && exit $(/bin/cat \"$gate\")\n"
            "[ -n \"$FAKE_OUT\" ] && printf '%s\\n' \"$FAKE_OUT\"\n"
            "exit ${FAKE_STATUS:-0}\n");
    setenv("FAKE_GO", (dir + "/go").c_str(), 1);
    setenv("FAKE_ASKED", (dir + "/asked").c_str(), 1);
    setenv("FAKE_PID", (dir + "/pid").c_str(), 1);
    unlink((dir + "/go").c_str());
    unlink((dir + "/asked").c_str());
    unlink((dir + "/pid").c_str());
  }
  // Lets the chooser (or, with text, its question) answer.
  void let(const char* gate, const char* text = "") { std::ofstream(dir + "/" + gate) << text; }
  // The chooser's process, once it has started.
  pid_t chooserPid() {
    pid_t pid = 0;
    for (int i = 0; i < 1000 && pid == 0; ++i) {
      std::ifstream(dir + "/pid") >> pid;
      if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid;
  }
  // Looks at the dialog, as an editor's turns do, until it answers.
  bool answerOf(KT_Dlg_File& d, const char*& path) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (d.answered(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // A number of looks while the chooser is open: each comes back with no
  // answer and the chooser still running.
  void looksWhileOpen(KT_Dlg_File& d, pid_t pid) {
    for (int i = 0; i < 10; ++i) {
      const char* path = "";
      EXPECT_FALSE(d.answered(path));
      EXPECT_EQ(path, nullptr);
      EXPECT_TRUE(d.waiting());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(kill(pid, 0), 0) << "the chooser is still open";
  }
  static bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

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

// Begun, the dialog runs beside its caller: looks at it never wait, and
// the answer comes at a later look, as open() would have returned it.
TEST_F(DialogTest, ABegunDialogAnswersAtALaterLook) {
  waitingChooser("zenity");
  EXPECT_TRUE(dialog.canBegin());
  struct Case {
    const char* what;
    std::string out;
    int status;
    bool chosen;
  } cases[] = {{"chosen", dir + "/song.zelk", 0, true},
               {"cancelled", "", 1, false},
               {"a file that is not there", dir + "/gone.zelk", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer(c.out, c.status);
    unlink((dir + "/go").c_str());
    unlink((dir + "/pid").c_str());
    ASSERT_TRUE(dialog.begin(false));
    const pid_t pid = chooserPid();
    ASSERT_GT(pid, 0);
    looksWhileOpen(dialog, pid);
    EXPECT_TRUE(dialog.begin(true)) << "one open already: it goes on";
    let("go");
    const char* path = nullptr;
    ASSERT_TRUE(answerOf(dialog, path));
    EXPECT_FALSE(dialog.waiting());
    EXPECT_TRUE(gone(pid)) << "reaped";
    EXPECT_EQ(path != nullptr, c.chosen);
    EXPECT_EQ(std::string(dialog.fileName), dir + "/song.zelk") << "the choice, or the last one kept";
    EXPECT_EQ(args().rfind("--file-selection\n", 0), 0u) << "an open dialog, not the second begin's save";
    EXPECT_FALSE(dialog.answered(path)) << "answered once";
  }
  EXPECT_TRUE(captured_boxes().empty());
}

// A saved name that gets the extension and exists is asked about; the
// question, too, is a process the caller does not wait for.
TEST_F(DialogTest, ABegunSaveAsksBeforeReplacingWithoutWaiting) {
  for (const char* program : {"zenity", "kdialog"}) {
    waitingChooser(program);
    struct Case {
      const char* yes;
      bool saved;
    } cases[] = {{"0", true}, {"1", false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << program << " answers " << c.yes);
      for (const char* f : {"/go", "/asked", "/args", "/pid"}) unlink((dir + f).c_str());
      answer(dir + "/song");
      ASSERT_TRUE(dialog.begin(true));
      let("go");
      // The chooser answers; then the question is up until it is answered.
      const std::string question = std::string(program) == "zenity" ? "--question\n" : "--warningyesno\n";
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (args().find(question) == std::string::npos && std::chrono::steady_clock::now() < end) {
        const char* path = nullptr;
        ASSERT_FALSE(dialog.answered(path));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_NE(args().find(question), std::string::npos) << args();
      EXPECT_NE(args().find("song.zelk\""), std::string::npos) << "about the name with the extension";
      looksWhileOpen(dialog, chooserPid());
      let("asked", c.yes);
      const char* path = nullptr;
      ASSERT_TRUE(answerOf(dialog, path));
      EXPECT_EQ(path ? std::string(path) : "none", c.saved ? dir + "/song.zelk" : "none");
    }
    unlink((bin + "/" + program).c_str());
  }
  EXPECT_TRUE(captured_boxes().empty()) << "no box that waits";
}

// Ending a begun dialog ends its chooser at once, also one that ignores the
// polite request, and so do destroying the dialog and closing its editor.
TEST_F(DialogTest, EndingABegunDialogEndsItsChooser) {
  KT_Win_Image window(8, 8);
  KT_Dlg_File mine(&window, kFilter, kTitle, kExtension);
  const struct {
    const char* what;
    const char* script;
    void (*endIt)(KT_Dlg_File& d, KT_Win_Image& w);
  } cases[] = {
      {"end", "#!/bin/sh\necho $$ > \"$FAKE_PID\"\nexec /bin/sleep 60\n",
       [](KT_Dlg_File& d, KT_Win_Image&) { d.end(); }},
      {"end, TERM ignored", "#!/bin/sh\ntrap '' TERM\necho $$ > \"$FAKE_PID\"\nwhile :; do /bin/sleep 0.05; done\n",
       [](KT_Dlg_File& d, KT_Win_Image&) { d.end(); }},
      {"the editor's close", "#!/bin/sh\necho $$ > \"$FAKE_PID\"\nexec /bin/sleep 60\n",
       [](KT_Dlg_File& d, KT_Win_Image& w) {
         KT_Dlg_File::endFor(&w);
         const char* path = "";
         const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         while (!d.answered(path) && std::chrono::steady_clock::now() < end) {
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
         EXPECT_EQ(path, nullptr);
       }},
  };
  setenv("FAKE_PID", (dir + "/pid").c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink((dir + "/pid").c_str());
    chooser("zenity", c.script);
    const std::string before = mine.fileName;
    ASSERT_TRUE(mine.begin(false));
    const pid_t pid = chooserPid();
    ASSERT_GT(pid, 0);
    looksWhileOpen(mine, pid);
    c.endIt(mine, window);
    EXPECT_FALSE(mine.waiting());
    EXPECT_TRUE(gone(pid));
    EXPECT_EQ(std::string(mine.fileName), before);
  }
  // A dialog destroyed while its chooser is open takes the chooser along.
  unlink((dir + "/pid").c_str());
  chooser("zenity", cases[0].script);
  pid_t pid = 0;
  {
    KT_Dlg_File doomed(&window, kFilter, kTitle, kExtension);
    ASSERT_TRUE(doomed.begin(true));
    pid = chooserPid();
    ASSERT_GT(pid, 0);
  }
  EXPECT_TRUE(gone(pid));
}

TEST_F(DialogTest, WithoutAChooserNothingIsBegun) {
  EXPECT_FALSE(dialog.begin(false));
  EXPECT_FALSE(dialog.waiting());
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_NE(captured_boxes()[0].text.find("zenity"), std::string::npos);
}
