/*
 * Keeps a LoadLibrary handle for the object's lifetime; a failed load leaves the system's error
 * code as text.
 */
#include <windows.h>

#include "shared_library.h"

SharedLibrary::SharedLibrary(const char* path) : handle_(LoadLibraryA(path)) {
  if (!handle_) error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
}

SharedLibrary::~SharedLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const {
  if (!handle_) return nullptr;
  // GetProcAddress returns a function pointer, hence the cast.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}
