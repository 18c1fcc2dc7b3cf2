#include <dlfcn.h>
#include <poll.h>

#include "tests/clap/clap_host.h"

namespace clap_test {

void* openModule(const std::string& path, std::string* why) {
  void* m = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m) {
    const char* e = ::dlerror();
    *why = e ? e : "cannot load";
  }
  return m;
}

void* moduleSymbol(void* module, const char* name) { return ::dlsym(module, name); }

void closeModule(void* module) { ::dlclose(module); }

bool fdReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace clap_test
