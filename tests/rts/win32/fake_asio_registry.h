// Registers fake_asio.dll as an installed ASIO driver, as a driver's
// installer does: its key under SOFTWARE\ASIO and its class's in-process
// server. Written through the calling program's own registry view, which is
// the one its COM reads.
#pragma once

#include <windows.h>

#include <string>

namespace fake_asio {

constexpr const char* kDriverName = "KT Fake ASIO";
constexpr const char* kClsid = "{6A1C3E52-8B7D-4F0A-9C21-5D3E7B9A0F14}";

inline void setString(HKEY key, const char* value, const std::string& text) {
  RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
}

inline bool registerDriver(const char* keyName, const char* clsid, const char* description) {
  HKEY key;
  const std::string path = std::string("SOFTWARE\\ASIO\\") + keyName;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  setString(key, "CLSID", clsid);
  setString(key, "Description", description);
  RegCloseKey(key);
  return true;
}

inline bool registerServer(const char* clsid, const std::string& file) {
  HKEY key;
  const std::string path = std::string("Software\\Classes\\CLSID\\") + clsid + "\\InprocServer32";
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  setString(key, nullptr, file);
  setString(key, "ThreadingModel", "Apartment");
  RegCloseKey(key);
  return true;
}

inline bool driverRegistered(const char* keyName) {
  HKEY key;
  const std::string path = std::string("SOFTWARE\\ASIO\\") + keyName;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

inline void unregisterDriver(const char* keyName) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\ASIO\\") + keyName).c_str());
}

inline void unregisterServer(const char* clsid) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string("Software\\Classes\\CLSID\\") + clsid).c_str());
}

// A file beside the running program.
inline std::string besideThisProgram(const char* file) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/") + 1) + file;
}

}  // namespace fake_asio
