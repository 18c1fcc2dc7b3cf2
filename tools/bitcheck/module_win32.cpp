#include <windows.h>

#include <cstdint>

#include "tools/bitcheck/module.h"

namespace bitcheck {

VstPluginMainProc loadEntry(const std::string& path, std::string* why) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    *why = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return nullptr;
  }
  FARPROC entry = GetProcAddress(module, "VSTPluginMain");
  if (!entry) entry = GetProcAddress(module, "main");
  if (!entry) *why = "no entry point";
  return reinterpret_cast<VstPluginMainProc>(reinterpret_cast<void (*)()>(entry));
}

void useHostX87State() {
  // This program's runtime starts the x87 unit at 64-bit precision; hosts
  // built with other runtimes, and Windows threads in general, run at 53.
  uint16_t cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  const uint16_t host = static_cast<uint16_t>((cw & ~0x0300u) | 0x0200u);
  __asm__ volatile("fldcw %0" : : "m"(host));
}

}  // namespace bitcheck
