/*
 * Keeps a dlopen handle for the object's lifetime; a failed load leaves only the text from
 * dlerror.
 */
#include <dlfcn.h>

#include "shared_library.h"

SharedLibrary::SharedLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) error_ = dlerror();
}

SharedLibrary::~SharedLibrary() {
  if (handle_) dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
