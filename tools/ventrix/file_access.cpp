#include "tools/ventrix/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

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

int createTemporaryBeside(const std::string& target, std::string& tempPath, std::string& error) {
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

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace ventrix
