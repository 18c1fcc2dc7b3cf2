// A private JACK server with the dummy back-end for one test: its own
// server name, so that parallel tests never meet, started and stopped by
// process id.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rts_test {

class JackServer {
 public:
  // Starts `jackd -d dummy` at rate and period and waits until it answers.
  explicit JackServer(int rate = 48000, int period = 256) {
    if (!takeName()) return;
    // libjack reports every refused connection while the server starts.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    // Only the test's own server: never start one, never reserve a card.
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    // Synchronous, with a long client timeout: every client finishes each
    // cycle before the next, however loaded the machine, so what a test
    // feeds and records lines up sample for sample.
    std::vector<std::string> args = {"jackd", "--no-realtime", "-S", "-t", "10000", "-n", name_, "-d", "dummy",
                                      "-r", std::to_string(rate), "-p", std::to_string(period)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    log_ = "/tmp/" + name_ + ".log";
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) return;
    for (int i = 0; i < 200 && !ready_; ++i) {
      if (jack_client_t* c = client("ktrts_wait")) {
        jack_client_close(c);
        ready_ = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ~JackServer() {
    stop(SIGTERM);
    if (lock_ >= 0) ::close(lock_);
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool ready() const { return ready_; }
  // What the server printed, for a failing test to show.
  std::string log() const {
    std::ifstream f(log_);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  const std::string& name() const { return name_; }

  // A client of this server, or null.
  jack_client_t* client(const char* clientName) const {
    jack_status_t status{};
    return jack_client_open(clientName, static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                            name_.c_str());
  }

  // Ends the server with sig and reaps it.
  void stop(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    removeLeftovers();
  }

 private:
  // JACK keeps every server name in a registry of a few entries, and a
  // server that dies without closing leaves its entry behind until a server
  // of the same name starts. Names therefore come from a small pool, one
  // test process per name at a time, held by a lock file.
  bool takeName() {
    constexpr int kPool = 4;
    for (int attempt = 0; attempt < 600; ++attempt) {
      for (int slot = 0; slot < kPool; ++slot) {
        const std::string path = "/tmp/ktrts-jack-" + std::to_string(slot) + ".lock";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
          lock_ = fd;
          name_ = "ktrts" + std::to_string(slot);
          removeLeftovers();
          return true;
        }
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // A server that was killed leaves the semaphores of its clients and its
  // sockets behind, and a new server of the same name cannot create a
  // client whose semaphore is still there.
  void removeLeftovers() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
      const std::string file = entry.path().filename().string();
      const bool semaphore = file.rfind("jack_sem.", 0) == 0 && file.find("_" + name_ + "_") != std::string::npos;
      const bool socket = file.rfind("jack_" + name_ + "_", 0) == 0;
      if (semaphore || socket) std::filesystem::remove(entry.path(), ec);
    }
  }

  int lock_ = -1;
  std::string log_;
  std::string name_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace rts_test
