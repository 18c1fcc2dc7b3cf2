#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "KT/KT_cfuncs.h"
#include "support/capture.h"

TEST(ResultCodes, TableOrderAndTexts) {
  const char* expected[21] = {"Operation OK",
                              "Unknown error",
                              "Cannot open file",
                              "Cannot read file",
                              "Cannot close file",
                              "Cannot allocate memory",
                              "Cannot re-allocate memory",
                              "Cannot free memory",
                              "Argument required",
                              "Cannot load resource",
                              "Cannot find resource",
                              "Cannot lock resource",
                              "Audio operating error",
                              "Cannot open audio device",
                              "Cannot stop input audio device",
                              "Cannot close input audio device",
                              "Cannot reset output audio device",
                              "Cannot close output audio device",
                              "Command not found",
                              "Param not found",
                              "Not enough space for command result"};
  for (int i = 0; i < 21; ++i) EXPECT_STREQ(KT_result_codes[i], expected[i]) << i;
  EXPECT_EQ(KT_OK, KT_result_codes[0]);
  EXPECT_EQ(KT_ERROR_COMMAND_NOT_FOUND, KT_result_codes[18]);
  EXPECT_EQ(KT_ERROR_COMMAND_NOT_SPACE, KT_result_codes[20]);
}

TEST(ErrorBox, FormatsAllLinesInOrder) {
  clear_captured_boxes();
  EXPECT_EQ(KT_error_func("KT/KT/Vid", 42, "KT_Vid::map", "Dec  8 2026", "09:05:01", "Invalid KTVF header"), 1);
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_EQ(captured_boxes()[0].caption, "ERROR");
  EXPECT_EQ(captured_boxes()[0].text,
            "Error: Invalid KTVF header\nFile: KT/KT/Vid\nLine: 42\nProc: KT_Vid::map\nDate: Dec  8 2026\nTime: "
            "09:05:01");
}

TEST(ErrorBox, LongTextIsCutToTheBuffer) {
  clear_captured_boxes();
  std::string huge(5000, 'x');
  KT_error_func("f", 1, "p", "d", "t", huge.c_str());
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_EQ(captured_boxes()[0].text.size(), KT_ERROR_TEXT_SIZE - 1);
  EXPECT_EQ(captured_boxes()[0].text.substr(0, 10), "Error: xxx");
}

TEST(ErrorBox, ReportNamesTheUnitWithoutExtension) {
  clear_captured_boxes();
  KT_REPORT("Proc", "msg");
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_NE(captured_boxes()[0].text.find("File: tests/core/cfuncs_test\n"), std::string::npos)
      << captured_boxes()[0].text;
  EXPECT_EQ(std::string(KT_unit_path("KT/KT.x/Vid")), "KT/KT.x/Vid");
}

TEST(Resource, LookupIgnoresCaseAndReportsMissingNames) {
  static const unsigned char bytes[] = {1, 2, 3};
  static const KT_ResourceEntry table[] = {{"KNOB", bytes, 3}, {nullptr, nullptr, 0}};
  KT_set_resource_table(table);
  clear_captured_boxes();
  std::size_t size = 0;
  EXPECT_EQ(KT_resource("knob", &size), bytes);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(KT_resource("KnOb"), bytes);
  EXPECT_TRUE(captured_boxes().empty());

  EXPECT_EQ(KT_resource("KNOBS", &size), nullptr);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(captured_boxes().size(), 1u);
  const std::string& t = captured_boxes()[0].text;
  EXPECT_EQ(t.substr(0, t.find('\n')), "Error: KNOBS");
  EXPECT_NE(t.find("File: KT/KT_cfuncs\n"), std::string::npos);
  EXPECT_NE(t.find("Proc: KT_resource\n"), std::string::npos);
  KT_set_resource_table(nullptr);
}

// An error box stays up on its own: the caller (the host's user-interface
// thread when an editor cannot open) goes on before the user answers.
TEST(MessageBox, AnErrorBoxDoesNotWaitForTheUser) {
  char tmpl[] = "/tmp/kt_box_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // A stand-in zenity that stays up until released (at most about 20 s).
  const std::string zenity = dir + "/zenity";
  std::ofstream(zenity) << "#!/bin/sh\n"
                           "touch \"$BOX_DIR/up\"\n"
                           "i=0; while [ ! -e \"$BOX_DIR/release\" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n"
                           "touch \"$BOX_DIR/down\"\n";
  chmod(zenity.c_str(), 0755);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* oldDisplay = std::getenv("DISPLAY");
  const std::string savedDisplay = oldDisplay ? oldDisplay : "";
  const char* oldCi = std::getenv("CI");
  const std::string savedCi = oldCi ? oldCi : "";
  setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
  setenv("DISPLAY", ":99", 1);
  unsetenv("CI");
  setenv("BOX_DIR", dir.c_str(), 1);

  EXPECT_EQ(KT_platform_message_box("Error", "The editor window cannot be opened.", KT_MESSAGE_ERROR), 1);
  auto exists = [&](const char* name) { return access((dir + "/" + name).c_str(), F_OK) == 0; };
  EXPECT_FALSE(exists("down")) << "the call waited for the box to be dismissed";
  for (int i = 0; i < 200 && !exists("up"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(exists("up")) << "the box was shown";
  std::ofstream(dir + "/release") << "";
  for (int i = 0; i < 200 && !exists("down"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));

  setenv("PATH", oldPath.c_str(), 1);
  if (oldDisplay) setenv("DISPLAY", savedDisplay.c_str(), 1); else unsetenv("DISPLAY");
  if (oldCi) setenv("CI", savedCi.c_str(), 1);
  unsetenv("BOX_DIR");
  for (const char* f : {"zenity", "up", "down", "release"}) unlink((dir + "/" + f).c_str());
  rmdir(dir.c_str());
}
