#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "KT/KT/gui/KT_Dlg_File.h"
#include "KT/KT_cfuncs.h"

extern char** environ;

namespace {

// The full path of an executable found on PATH, or empty.
std::string findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string dirs = path;
  std::size_t pos = 0;
  while (pos <= dirs.size()) {
    std::size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(pos, end - pos);
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      if (access(full.c_str(), X_OK) == 0) return full;
    }
    pos = end + 1;
  }
  return {};
}

bool kdeDesktop() {
  const char* d = std::getenv("XDG_CURRENT_DESKTOP");
  return d && std::strstr(d, "KDE");
}

// The choosers open now, by the window they belong to, so that closing the
// editor can end them instead of waiting for the user. A child is forgotten
// under the lock before it is reaped, so a kill never reaches a reused pid.
struct OpenChooser {
  const KT_Win* owner = nullptr;
  pid_t pid = 0;
};
std::mutex g_choosersLock;
OpenChooser g_choosers[8];

void rememberChooser(const KT_Win* owner, pid_t pid) {
  std::lock_guard<std::mutex> guard(g_choosersLock);
  for (OpenChooser& c : g_choosers) {
    if (c.pid == 0) {
      c = {owner, pid};
      return;
    }
  }
}

void forgetChooser(pid_t pid) {
  std::lock_guard<std::mutex> guard(g_choosersLock);
  for (OpenChooser& c : g_choosers) {
    if (c.pid == pid) c = {};
  }
}

// A chooser process and the read end of its standard output.
struct Child {
  pid_t pid = 0;
  int fd = -1;
  std::string out;
};

// Starts the program with argv, its standard output into a pipe; false
// when it cannot be started.
bool spawn(const KT_Win* owner, const std::string& program, const std::vector<std::string>& args, Child& child) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  // Its warnings are not for the host's output.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A group of its own, so that ending it reaches any helper it starts.
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attrs, 0);
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attrs, argv.data(), environ);
  posix_spawnattr_destroy(&attrs);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  rememberChooser(owner, pid);
  child = Child{pid, fds[0], {}};
  return true;
}

// Reads the child's output: until its end, or (on a non-blocking pipe)
// what is there now. True once the end has been read.
bool readOutput(Child& child) {
  char buf[1024];
  for (;;) {
    const ssize_t n = read(child.fd, buf, sizeof buf);
    if (n > 0) {
      // More than a path can hold is cut off; the caller refuses it.
      if (child.out.size() < 2 * KT_Dlg_File_Posix::pathSize) child.out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }
}

// Forgets and reaps the child; its exit status, or -1 when it did not exit
// normally (or someone else reaped it).
int reap(Child& child) {
  if (child.fd >= 0) close(child.fd);
  child.fd = -1;
  forgetChooser(child.pid);
  int status = 0;
  pid_t r;
  while ((r = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  child.pid = 0;
  return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the child has exited (or is no longer ours), without waiting and
// without reaping it.
bool hasExited(const Child& child) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid != 0;
}

// Ends the child and its group; a chooser that outlives the polite request
// is killed, so that the caller waits a moment at most.
void stop(Child& child) {
  if (child.pid <= 0) return;
  forgetChooser(child.pid);
  kill(-child.pid, SIGTERM);
  for (int i = 0; i < 100 && !hasExited(child); ++i) usleep(2000);
  if (!hasExited(child)) kill(-child.pid, SIGKILL);
  reap(child);
}

// Runs the program with argv and collects its standard output. Returns the
// exit status, or -1 when it could not be run or did not exit normally.
int runCapture(const KT_Win* owner, const std::string& program, const std::vector<std::string>& args,
               std::string& out) {
  Child child;
  if (!spawn(owner, program, args, child)) return -1;
  readOutput(child);
  const int status = reap(child);
  out = std::move(child.out);
  return status;
}

struct FilterPair {
  std::string description;
  std::string patterns;  // separated by blanks
};

// Pairs of the platform form; the patterns' ";" separators become blanks.
std::vector<FilterPair> readFilter(const char* f) {
  std::vector<FilterPair> pairs;
  while (f && *f) {
    FilterPair p{f, {}};
    f += std::strlen(f) + 1;
    p.patterns = f;
    for (char& c : p.patterns) if (c == ';') c = ' ';
    f += std::strlen(f) + 1;
    pairs.push_back(std::move(p));
    if (pairs.back().patterns.empty()) break;
  }
  return pairs;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of the last path any dialog returned, shared by every instance.
std::mutex g_lastFolderLock;
std::string g_lastFolder;

void rememberFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  std::lock_guard<std::mutex> guard(g_lastFolderLock);
  g_lastFolder = path.substr(0, slash + 1);
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  if (h.empty() || !isFolder(h)) return "/";
  return h.back() == '/' ? h : h + "/";
}

// Where a dialog without a path of its own starts.
std::string startFolder() {
  {
    std::lock_guard<std::mutex> guard(g_lastFolderLock);
    if (!g_lastFolder.empty() && isFolder(g_lastFolder)) return g_lastFolder;
  }
  return homeFolder();
}

bool chooserInstalled() { return !findProgram("zenity").empty() || !findProgram("kdialog").empty(); }

// The desktop's choosers, looked up at each dialog: one may be installed
// while the host runs.
struct Choosers {
  std::string zenity, kdialog;
  bool useKdialog = false;

  const std::string& program() const { return useKdialog ? kdialog : zenity; }
  // The question about replacing a file goes through zenity when it is
  // there (as message boxes do), with kdialog alone through kdialog.
  bool kdialogAsks() const { return useKdialog && zenity.empty(); }
};

// False, after telling the user once, when there is neither chooser.
bool findChoosers(Choosers& c, bool& told) {
  c.zenity = findProgram("zenity");
  c.kdialog = findProgram("kdialog");
  c.useKdialog = !c.kdialog.empty() && (c.zenity.empty() || kdeDesktop());
  if (!c.zenity.empty() || !c.kdialog.empty()) return true;
  if (!told) {
    told = true;
    KT_message_box("Error",
                   "No file chooser was found, so presets cannot be loaded or saved from the editor.\n"
                   "Install zenity (for example: sudo apt install zenity) or, on KDE, kdialog "
                   "(sudo apt install kdialog).",
                   KT_MESSAGE_ERROR);
  }
  return false;
}

std::vector<std::string> chooserArgs(const Choosers& c, bool saving, const std::string& start, const char* filter,
                                     const std::string& title) {
  const std::vector<FilterPair> filters = readFilter(filter);
  std::vector<std::string> args;
  if (c.useKdialog) {
    std::string kf;
    for (const FilterPair& p : filters) {
      if (!kf.empty()) kf += "\n";
      kf += p.patterns + "|" + p.description;
    }
    args = {"kdialog", "--title", title, saving ? "--getsavefilename" : "--getopenfilename", start};
    if (!kf.empty()) args.push_back(kf);
  } else {
    args = {"zenity", "--file-selection", "--title=" + title, "--filename=" + start};
    if (saving) {
      args.push_back("--save");
      args.push_back("--confirm-overwrite");
    }
    for (const FilterPair& p : filters) args.push_back("--file-filter=" + p.description + " | " + p.patterns);
  }
  return args;
}

std::string replaceQuestion(const std::string& path) {
  return "The file \"" + path + "\" already exists.\nDo you want to replace it?";
}

// The question as a process of its own; its exit status 0 is yes.
std::vector<std::string> askArgs(const Choosers& c, const std::string& title, const std::string& question) {
  if (c.kdialogAsks()) return {"kdialog", "--title", title, "--warningyesno", question};
  return {"zenity", "--question", "--no-markup", "--title=" + title, "--text=" + question};
}

}  // namespace

struct KT_Dlg_File_Posix::Begun {
  bool saving = false;
  Choosers choosers;
  Child child;
  // The chooser has answered a name that needs the user's yes; the child
  // is the question now.
  bool asking = false;
  std::string asked;
};

void KT_Dlg_File_Posix::endFor(const KT_Win* owner) {
  std::lock_guard<std::mutex> guard(g_choosersLock);
  for (const OpenChooser& c : g_choosers) {
    if (c.pid > 0 && c.owner == owner) kill(-c.pid, SIGTERM);
  }
}

const char* KT_Dlg_File_Posix::open() { return run(false); }
const char* KT_Dlg_File_Posix::unavailable() const { return chooserInstalled() ? nullptr : noChooser; }
const char* KT_Dlg_File_Posix::save() { return run(true); }

const char* KT_Dlg_File_Posix::run(bool saving) {
  Choosers c;
  if (!findChoosers(c, toldNoChooser_)) return nullptr;
  const std::string start = fileName[0] ? std::string(fileName) : startFolder();
  std::string out;
  const int status = runCapture(window, c.program(), chooserArgs(c, saving, start, filter, title), out);
  std::string path;
  bool ask = false;
  if (!take(saving, status, std::move(out), path, ask)) return nullptr;
  if (ask) {
    const std::string q = replaceQuestion(path);
    if (c.kdialogAsks()) {
      std::string ignored;
      if (runCapture(window, c.kdialog, askArgs(c, title, q), ignored) != 0) return nullptr;
    } else if (KT_message_box(title, q.c_str(), KT_MESSAGE_QUESTION) != 1) {
      return nullptr;
    }
  }
  return accept(path);
}

bool KT_Dlg_File_Posix::take(bool saving, int status, std::string out, std::string& path, bool& ask) const {
  ask = false;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Cancel and failure alike give none; the previous path stays.
  if (status != 0 || out.empty() || out.find('\n') != std::string::npos) return false;
  if (saving) {
    const std::size_t slash = out.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (defaultExtension[0] && out.find('.', base) == std::string::npos) {
      out += ".";
      out += defaultExtension;
      // The chooser confirmed the name without the extension, not this one.
      ask = exists(out);
    }
  } else if (!exists(out)) {
    return false;
  }
  path = std::move(out);
  return true;
}

const char* KT_Dlg_File_Posix::accept(const std::string& path) {
  if (path.size() >= static_cast<std::size_t>(pathSize)) return nullptr;
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  rememberFolder(path);
  return fileName;
}

KT_Dlg_File_Posix::~KT_Dlg_File_Posix() { end(); }

bool KT_Dlg_File_Posix::begin(bool saving) {
  if (begun_) return true;
  auto* b = new (std::nothrow) Begun;
  if (!b) return false;
  b->saving = saving;
  if (!findChoosers(b->choosers, toldNoChooser_)) {
    delete b;
    return false;
  }
  const std::string start = fileName[0] ? std::string(fileName) : startFolder();
  if (!spawn(window, b->choosers.program(), chooserArgs(b->choosers, saving, start, filter, title), b->child)) {
    delete b;
    return false;
  }
  fcntl(b->child.fd, F_SETFL, fcntl(b->child.fd, F_GETFL) | O_NONBLOCK);
  begun_ = b;
  return true;
}

bool KT_Dlg_File_Posix::answered(const char*& path) {
  path = nullptr;
  Begun* b = begun_;
  if (!b) return false;
  // The pipe is emptied at every look: a long answer never holds the
  // chooser on a full pipe.
  readOutput(b->child);
  if (!hasExited(b->child)) return false;
  // It has written all it will: what is left is in the pipe.
  readOutput(b->child);
  const int status = reap(b->child);
  if (!b->asking) {
    std::string chosen;
    bool ask = false;
    if (take(b->saving, status, std::move(b->child.out), chosen, ask) && !ask) {
      path = accept(chosen);
    } else if (ask) {
      // The question waits without a waiter too; one that cannot be asked
      // is a no.
      const Choosers& c = b->choosers;
      Child question;
      if (spawn(window, c.kdialogAsks() ? c.kdialog : c.zenity, askArgs(c, title, replaceQuestion(chosen)), question)) {
        fcntl(question.fd, F_SETFL, fcntl(question.fd, F_GETFL) | O_NONBLOCK);
        b->child = std::move(question);
        b->asking = true;
        b->asked = std::move(chosen);
        return false;
      }
    }
  } else if (status == 0) {
    path = accept(b->asked);
  }
  delete b;
  begun_ = nullptr;
  return true;
}

void KT_Dlg_File_Posix::end() {
  Begun* b = begun_;
  if (!b) return;
  begun_ = nullptr;
  stop(b->child);
  delete b;
}
