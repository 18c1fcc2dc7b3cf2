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

// Runs the program with argv and collects its standard output. Returns the
// exit status, or -1 when it could not be run or did not exit normally.
int runCapture(const KT_Win* owner, const std::string& program, const std::vector<std::string>& args,
               std::string& out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return -1;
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
    return -1;
  }
  rememberChooser(owner, pid);
  char buf[1024];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      // More than a path can hold is cut off; the caller refuses it.
      if (out.size() < 2 * KT_Dlg_File_Posix::pathSize) out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  forgetChooser(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

}  // namespace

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
  const std::string zenity = findProgram("zenity");
  const std::string kdialog = findProgram("kdialog");
  const bool useKdialog = !kdialog.empty() && (zenity.empty() || kdeDesktop());
  if (zenity.empty() && kdialog.empty()) {
    if (!toldNoChooser_) {
      toldNoChooser_ = true;
      KT_message_box("Error",
                     "No file chooser was found, so presets cannot be loaded or saved from the editor.\n"
                     "Install zenity (for example: sudo apt install zenity) or, on KDE, kdialog "
                     "(sudo apt install kdialog).",
                     KT_MESSAGE_ERROR);
    }
    return nullptr;
  }
  const std::string start = fileName[0] ? std::string(fileName) : startFolder();
  const std::vector<FilterPair> filters = readFilter(filter);
  std::vector<std::string> args;
  if (useKdialog) {
    std::string kf;
    for (const FilterPair& p : filters) {
      if (!kf.empty()) kf += "\n";
      kf += p.patterns + "|" + p.description;
    }
    args = {"kdialog", "--title", title, saving ? "--getsavefilename" : "--getopenfilename", start};
    if (!kf.empty()) args.push_back(kf);
  } else {
    args = {"zenity", "--file-selection", std::string("--title=") + title, "--filename=" + start};
    if (saving) {
      args.push_back("--save");
      args.push_back("--confirm-overwrite");
    }
    for (const FilterPair& p : filters) args.push_back("--file-filter=" + p.description + " | " + p.patterns);
  }
  std::string out;
  const int status = runCapture(window, useKdialog ? kdialog : zenity, args, out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Cancel and failure alike give none; the previous path stays.
  if (status != 0 || out.empty() || out.find('\n') != std::string::npos) return nullptr;
  if (saving) {
    const std::size_t slash = out.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (defaultExtension[0] && out.find('.', base) == std::string::npos) {
      out += ".";
      out += defaultExtension;
      // The chooser confirmed the name without the extension, not this one.
      if (exists(out)) {
        const std::string q = "The file \"" + out + "\" already exists.\nDo you want to replace it?";
        // The message box asks through zenity; with kdialog alone, kdialog asks.
        if (useKdialog && zenity.empty()) {
          std::string ignored;
          const std::vector<std::string> ask = {"kdialog", "--title", title, "--warningyesno", q};
          if (runCapture(window, kdialog, ask, ignored) != 0) return nullptr;
        } else if (KT_message_box(title, q.c_str(), KT_MESSAGE_QUESTION) != 1) {
          return nullptr;
        }
      }
    }
  } else if (!exists(out)) {
    return nullptr;
  }
  if (out.size() >= static_cast<std::size_t>(pathSize)) return nullptr;
  std::memcpy(fileName, out.c_str(), out.size() + 1);
  rememberFolder(out);
  return fileName;
}
