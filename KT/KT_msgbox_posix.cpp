// Message boxes on Linux and other POSIX desktops: the text always goes to
// standard error; when a desktop is available it is also shown modally
// through zenity, started with an argument vector (never a shell).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KT/KT_cfuncs.h"

extern char** environ;

namespace {
bool desktop_available() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* ci = std::getenv("CI");
  if (ci && *ci) return false;  // CI runs must never wait for a person
  return (display && *display) || (wayland && *wayland);
}

// Runs argv[0] found on PATH and waits for it; returns its exit status or -1.
int run_and_wait(const char* const* argv) {
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

int KT_platform_message_box(const char* caption, const char* text, int kind) {
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  if (!desktop_available()) return kind == KT_MESSAGE_QUESTION ? 0 : 1;
  std::string title = std::string("--title=") + (caption ? caption : "");
  std::string body = std::string("--text=") + (text ? text : "");
  const char* mode = kind == KT_MESSAGE_QUESTION ? "--question" : kind == KT_MESSAGE_INFO ? "--info" : "--error";
  const char* argv[] = {"zenity", mode, "--no-markup", title.c_str(), body.c_str(), nullptr};
  int rc = run_and_wait(argv);
  if (kind == KT_MESSAGE_QUESTION) return rc == 0 ? 1 : 0;
  return 1;
}
