#include <windows.h>

#include "tests/vst3/host/host.h"

namespace vst3host {

std::unique_ptr<Module> Module::load(const std::string& bundle, std::string* why) {
  const std::string path = binaryInBundle(bundle);
  std::unique_ptr<Module> m(new Module);
  m->handle_ = LoadLibraryA(path.c_str());
  if (!m->handle_) {
    *why = path + ": LoadLibrary failed with error " + std::to_string(GetLastError());
    return nullptr;
  }
  auto init = reinterpret_cast<bool (*)()>(m->symbol("InitDll"));
  if (!init || !m->symbol("ExitDll") || !m->symbol("GetPluginFactory")) {
    *why = path + ": no InitDll, ExitDll or GetPluginFactory";
    return nullptr;
  }
  if (!init()) {
    *why = path + ": InitDll failed";
    return nullptr;
  }
  return m;
}

Module::~Module() {
  if (!handle_) return;
  if (auto exit = reinterpret_cast<bool (*)()>(symbol("ExitDll"))) exit();
  FreeLibrary(static_cast<HMODULE>(handle_));
}

void* Module::symbol(const char* name) const {
  if (!handle_) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace vst3host
