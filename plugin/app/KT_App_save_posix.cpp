#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "plugin/app/KT_App_save.h"

namespace kt_app {
namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of symbolic links ends at (or would be made at).
std::string followLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(p.c_str(), buf.data(), PATH_MAX);
    if (n <= 0) return p;
    const std::string link(buf.data(), static_cast<std::size_t>(n));
    p = link[0] == '/' ? link : folderOf(p) + "/" + link;
  }
  return p;
}

}  // namespace

SaveTarget::SaveTarget(const char* path) : target_(followLinks(path ? path : "")) {}

SaveTarget::~SaveTarget() { discard(); }

std::FILE* SaveTarget::open() {
  if (target_.empty()) return nullptr;
  struct stat st;
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return nullptr;
  // A device cannot be replaced: it takes the preset as it is written.
  if (exists && !S_ISREG(st.st_mode)) return std::fopen(target_.c_str(), "wb");
  // Exclusive creation with the usual permissions (the umask applies);
  // the short name always fits the folder.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const unsigned long seed = static_cast<unsigned long>(now.tv_nsec) ^ reinterpret_cast<std::uintptr_t>(this);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "/.vx-%ld-%06lx", static_cast<long>(::getpid()),
                  (seed + attempt * 7919ul) & 0xFFFFFFul);
    const std::string candidate = folderOf(target_) + name;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    // A preset it replaces keeps its permissions.
    if (exists) ::fchmod(fd, st.st_mode & 07777);
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
      ::close(fd);
      ::unlink(candidate.c_str());
      return nullptr;
    }
    temp_ = candidate;
    return file;
  }
  return nullptr;
}

bool SaveTarget::commit() {
  if (temp_.empty()) return true;  // written in place
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

void SaveTarget::discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace kt_app
