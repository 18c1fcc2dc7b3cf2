#include <windows.h>

#include "tests/clap/clap_host.h"

namespace clap_test {

void* openModule(const std::string& path, std::string* why) {
  HMODULE m = LoadLibraryA(path.c_str());
  if (!m) *why = "LoadLibrary failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(m);
}

void* moduleSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void closeModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

bool fdReadable(int) { return false; }

}  // namespace clap_test
