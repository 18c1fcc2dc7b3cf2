#include <dlfcn.h>

#include "tests/vst3/host/host.h"

namespace vst3host {

std::unique_ptr<Module> Module::load(const std::string& bundle, std::string* why) {
  const std::string path = binaryInBundle(bundle);
  std::unique_ptr<Module> m(new Module);
  m->handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m->handle_) {
    const char* e = ::dlerror();
    *why = path + ": " + (e ? e : "cannot load");
    return nullptr;
  }
  auto entry = reinterpret_cast<bool (*)(void*)>(m->symbol("ModuleEntry"));
  if (!entry || !m->symbol("ModuleExit") || !m->symbol("GetPluginFactory")) {
    *why = path + ": no ModuleEntry, ModuleExit or GetPluginFactory";
    return nullptr;
  }
  if (!entry(m->handle_)) {
    *why = path + ": ModuleEntry failed";
    return nullptr;
  }
  return m;
}

Module::~Module() {
  if (!handle_) return;
  if (auto exit = reinterpret_cast<bool (*)()>(symbol("ModuleExit"))) exit();
  ::dlclose(handle_);
}

void* Module::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace vst3host
