#include <dlfcn.h>

#include "tools/bitcheck/module.h"

namespace bitcheck {

VstPluginMainProc loadEntry(const std::string& path, std::string* why) {
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* e = ::dlerror();
    *why = e ? e : "cannot load";
    return nullptr;
  }
  void* entry = ::dlsym(module, "VSTPluginMain");
  if (!entry) entry = ::dlsym(module, "main");
  if (!entry) *why = "no entry point";
  return reinterpret_cast<VstPluginMainProc>(entry);
}

// Linux hosts leave the x87 unit at its default, 64-bit precision.
void useHostX87State() {}

}  // namespace bitcheck
