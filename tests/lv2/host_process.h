// Running host programs from the tests: a private folder per test, and a
// child process with its output in a file, ended when it overstays.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lv2_test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool installed(const char* program) { return ::access(program, X_OK) == 0; }

// A folder of the test's own, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '-';
    }
    path_ = fs::temp_directory_path() / ("ventrix-lv2-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A folder for LV2_PATH holding this build's bundle alone, so that what is
// installed on the machine plays no part.
inline fs::path privateLv2Path(const fs::path& dir, const fs::path& bundle) {
  const fs::path lv2 = dir / "lv2";
  fs::create_directories(lv2);
  fs::create_symlink(bundle, lv2 / bundle.filename());
  return lv2;
}

// What a host of another project needs in its environment to load this
// build's plug-in: the sanitizers' runtimes first, when the build has them
// (the host's own leaks are not ours to report).
inline std::vector<std::string> hostEnvironment(std::vector<std::string> env) {
  const std::string preload = KT_SANITIZER_PRELOAD;
  if (!preload.empty()) env.insert(env.end(), {"LD_PRELOAD=" + preload, "ASAN_OPTIONS=detect_leaks=0"});
  return env;
}
inline bool sanitizedBuild() { return std::string(KT_SANITIZER_PRELOAD).size() > 0; }

struct Child {
  pid_t pid = -1;
  fs::path log;
};

// Starts argv[0] with the environment plus extra ("NAME=VALUE"); its
// standard output and error go to log, its input is /dev/null.
inline Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra, const fs::path& log) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || nameOf(x) == nameOf(entry);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> argv, envp;
  std::vector<std::string> a = args;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Its own process group: ending it ends what it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  Child c;
  c.log = log;
  if (posix_spawn(&c.pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return c;
}

// The exit code, or -1 when it was ended by a signal or by the time-out
// (its whole process group is ended then).
inline int wait(Child& c, std::chrono::seconds limit, int stopSignal = SIGKILL) {
  if (c.pid <= 0) return -1;
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) break;
    if (std::chrono::steady_clock::now() > until) {
      ::kill(-c.pid, stopSignal);
      ::waitpid(c.pid, &status, 0);
      if (stopSignal != SIGKILL) ::kill(-c.pid, SIGKILL);
      c.pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  c.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Outcome {
  int rc = -1;
  std::string output;
};

inline Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& extra, const fs::path& log,
               std::chrono::seconds limit = std::chrono::seconds(300)) {
  Child c = spawn(args, extra, log);
  Outcome r;
  r.rc = wait(c, limit);
  r.output = slurp(log);
  return r;
}

}  // namespace lv2_test
