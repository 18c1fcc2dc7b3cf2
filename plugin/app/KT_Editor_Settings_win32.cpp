// The settings file on Windows: %APPDATA%\Ventrix\editor.conf. Names are
// UTF-8 here and wide for the system.
#include <windows.h>

#include <cstdio>
#include <string>

#include "plugin/app/KT_Editor_Settings.h"

namespace KT_editor_settings {

namespace {
std::wstring wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  w.resize(static_cast<std::size_t>(n - 1));
  return w;
}
std::string narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<std::size_t>(n - 1));
  return s;
}
}  // namespace

std::string userFile() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"APPDATA", buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return narrow(buf) + "\\Ventrix\\editor.conf";
}

std::FILE* open(const std::string& path, const char* mode) {
  return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

bool makeFolders(const std::string& path) {
  const std::wstring w = wide(path);
  for (std::size_t at = w.find_first_of(L"\\/", 3); at != std::wstring::npos; at = w.find_first_of(L"\\/", at + 1)) {
    const std::wstring dir = w.substr(0, at);
    if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

bool moveOver(const std::string& from, const std::string& to) {
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void removeFile(const std::string& path) { DeleteFileW(wide(path).c_str()); }

}  // namespace KT_editor_settings
