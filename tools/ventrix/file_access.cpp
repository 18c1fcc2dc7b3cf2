#include "tools/ventrix/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/ventrix/stop_signals.h"

namespace ventrix {
namespace {
const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path a symbolic link leads to, followed link by link; a missing last
// target is where a new file goes.
bool followLinks(const std::string& path, std::string& out, std::string& error) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = p;
      return true;
    }
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink(p.c_str(), buf.data(), PATH_MAX);
    if (n < 0) break;
    const std::string link(buf.data(), static_cast<std::size_t>(n));
    p = link[0] == '/' ? link : folderOf(p) + "/" + link;
  }
  error = "cannot write " + path + ": too many levels of symbolic links";
  return false;
}
}  // namespace

int openRegularInput(const std::string& path, std::string& error) {
  // Non-blocking, so that a FIFO with no writer is refused at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "cannot read " + path + ": it is " + std::string(fstat(fd, &st) == 0 ? kindOf(st.st_mode) : "unreadable") +
            ", not a regular file";
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool resolveOutput(const std::string& path, OutputTarget& target, std::string& error) {
  if (!followLinks(path, target.path, error)) return false;
  struct stat st;
  target.direct = false;
  if (stat(target.path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = "cannot write " + path + ": it is a folder";
      return false;
    }
    target.direct = !S_ISREG(st.st_mode);
  }
  return true;
}

namespace {
// The process id in a temporary file's name (".vx-" pid "-" six
// characters), or 0 when the name is not one of ours.
pid_t ownerOf(const char* name) {
  if (std::strncmp(name, ".vx-", 4) != 0) return 0;
  const char* p = name + 4;
  long pid = 0;
  for (; *p >= '0' && *p <= '9' && pid < 1L << 30; ++p) pid = pid * 10 + (*p - '0');
  if (p == name + 4 || *p != '-' || std::strlen(p + 1) != 6) return 0;
  return static_cast<pid_t>(pid);
}

// Removes what runs that were killed outright (no chance to clean up)
// left in the folder: our own files of our name pattern whose process is
// gone. A process that is still there, or that is not ours to ask, keeps
// its file.
void removeStaleTemporaries(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const uid_t me = ::getuid();
  while (const dirent* entry = ::readdir(d)) {
    const pid_t pid = ownerOf(entry->d_name);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    const std::string path = folder + "/" + entry->d_name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me) ::unlink(path.c_str());
  }
  ::closedir(d);
}
}  // namespace

int createTemporaryBeside(const std::string& target, std::string& tempPath, std::string& error) {
  removeStaleTemporaries(folderOf(target));
  std::string name = folderOf(target) + "/.vx-" + std::to_string(::getpid()) + "-XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot write " + target + ": " + std::strerror(errno);
    return -1;
  }
  // mkstemp makes it 0600: a file it replaces keeps its permissions, a new
  // one gets the usual ones.
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    fchmod(fd, st.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  tempPath = buf.data();
  return fd;
}

std::string scratchPath() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/output";
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {
// How often a wait for a FIFO's reader looks for a stop signal.
constexpr int kWaitMs = 20;

// Opens a device or FIFO for writing without blocking in open: a FIFO with
// no reader yet is tried again until one comes or a stop signal does.
int openDirect(const std::string& to, std::string& error) {
  for (;;) {
    const int fd = ::open(to.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENXIO && errno != EINTR) {
      error = std::strerror(errno);
      return -1;
    }
    if (stopRequested()) {
      error = "interrupted";
      return -1;
    }
    ::poll(nullptr, 0, kWaitMs);
  }
}

// Writes all n bytes into a non-blocking fd, waiting while it is full.
bool writeAll(int fd, const char* data, std::size_t n, std::string& error) {
  for (std::size_t done = 0; done < n;) {
    if (stopRequested()) {
      error = "interrupted";
      return false;
    }
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, kWaitMs);
    } else {
      error = w < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
  }
  return true;
}
}  // namespace

bool copyInto(const std::string& from, const std::string& to, std::string& error) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = std::strerror(errno);
    return false;
  }
  const int out = openDirect(to, error);
  bool ok = out >= 0;
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      ok = false;
      break;
    }
    ok = writeAll(out, buf, static_cast<std::size_t>(n), error);
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace ventrix
