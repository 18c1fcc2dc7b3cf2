// Message boxes on Linux and other POSIX desktops: the text always goes to
// standard error (the one thing the framework writes on a host's output);
// when a desktop is available it is also shown through the first of
// zenity, kdialog and xmessage that is installed, started with an argument
// vector (never a shell). A question waits for the answer; an
// error or a notice does not: the box stays up on its own while the caller
// (often the host's user-interface thread) goes on.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

std::string find_program(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  const std::string dirs = path;
  for (std::size_t pos = 0; pos <= dirs.size();) {
    std::size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    if (end > pos) {
      std::string full = dirs.substr(pos, end - pos) + "/" + name;
      if (access(full.c_str(), X_OK) == 0) return full;
    }
    pos = end + 1;
  }
  return {};
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The box programs' own chatter (toolkit warnings) stays off the output of
// the process that shows the box, a plug-in's host among them.
void quiet(posix_spawn_file_actions_t& actions) {
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
}

// Runs the program and waits for it; its exit status, or -1.
int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  quiet(actions);
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  return wait_for(pid);
}

// Starts the program without waiting for it to end. An intermediate child
// starts it and exits at once, so the box is nobody's child in this process
// and no zombie or reaper thread stays behind (the module may be unloaded
// while the box is still up). Only async-signal-safe calls after fork.
bool run_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (fork() == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) close(null);
      }
      execve(program.c_str(), argv.data(), environ);
      _exit(127);
    }
    _exit(0);
  }
  return wait_for(child) == 0;
}

struct Box {
  std::string program;
  std::vector<std::string> args;
};

// The command that shows the box with the first tool installed, or none.
bool box_command(const char* caption, const char* text, int kind, Box& box) {
  const std::string title = caption ? caption : "";
  const std::string body = text ? text : "";
  if (std::string zenity = find_program("zenity"); !zenity.empty()) {
    const char* mode = kind == KT_MESSAGE_QUESTION ? "--question" : kind == KT_MESSAGE_INFO ? "--info" : "--error";
    box = {zenity, {"zenity", mode, "--no-markup", "--title=" + title, "--text=" + body}};
    return true;
  }
  if (std::string kdialog = find_program("kdialog"); !kdialog.empty()) {
    const char* mode = kind == KT_MESSAGE_QUESTION ? "--yesno" : kind == KT_MESSAGE_INFO ? "--msgbox" : "--error";
    box = {kdialog, {"kdialog", "--title", title, mode, body}};
    return true;
  }
  if (std::string xmessage = find_program("xmessage"); !xmessage.empty()) {
    if (kind == KT_MESSAGE_QUESTION) {
      box = {xmessage, {"xmessage", "-center", "-buttons", "Yes:0,No:1", "-default", "Yes", title + "\n\n" + body}};
    } else {
      box = {xmessage, {"xmessage", "-center", "-buttons", "OK:0", title + "\n\n" + body}};
    }
    return true;
  }
  return false;
}
}  // namespace

int KT_platform_message_box(const char* caption, const char* text, int kind) {
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  Box box;
  if (!desktop_available() || !box_command(caption, text, kind, box)) return kind == KT_MESSAGE_QUESTION ? 0 : 1;
  if (kind == KT_MESSAGE_QUESTION) return run_and_wait(box.program, box.args) == 0 ? 1 : 0;
  run_detached(box.program, box.args);
  return 1;
}
