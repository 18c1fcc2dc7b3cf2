// The POSIX message box: the desktop's dialog tool, started without waiting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "KT/KT_cfuncs.h"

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
