#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>

#include "plugin/app/KT_App_save.h"

namespace kt_app {
namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 2 && path[1] == ':' ? 3 : slash);
}

}  // namespace

SaveTarget::SaveTarget(const char* path) : target_(path ? path : "") {}

SaveTarget::~SaveTarget() { discard(); }

std::FILE* SaveTarget::open() {
  if (target_.empty()) return nullptr;
  const DWORD attributes = GetFileAttributesA(target_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  const std::string folder = folderOf(target_);
  const DWORD seed = GetTickCount() ^ static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(this));
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "\\.vx-%lu-%06lx", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>((seed + attempt * 7919u) & 0xFFFFFFu));
    const std::string candidate = folder + name;
    HANDLE h = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    std::FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (!file) {
      if (fd >= 0) _close(fd);
      else CloseHandle(h);
      DeleteFileA(candidate.c_str());
      return nullptr;
    }
    temp_ = candidate;
    return file;
  }
  return nullptr;
}

bool SaveTarget::commit() {
  if (temp_.empty()) return true;
  if (!MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

void SaveTarget::discard() {
  if (!temp_.empty()) DeleteFileA(temp_.c_str());
  temp_.clear();
}

}  // namespace kt_app
