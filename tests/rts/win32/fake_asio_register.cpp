// Registers (--register) or removes (--unregister) the test's ASIO driver,
// for the tests that run a program on it as a user would.
#include <cstdio>
#include <cstring>

#include "fake_asio_registry.h"

int main(int argc, char** argv) {
  using namespace fake_asio;
  if (argc == 2 && std::strcmp(argv[1], "--register") == 0) {
    const std::string dll = besideThisProgram("fake_asio.dll");
    if (registerDriver(kDriverName, kClsid, kDriverName) && registerServer(kClsid, dll)) return 0;
    std::fprintf(stderr, "fake_asio_register: cannot write the registry\n");
    return 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--unregister") == 0) {
    unregisterDriver(kDriverName);
    unregisterServer(kClsid);
    return 0;
  }
  std::fprintf(stderr, "usage: fake_asio_register --register | --unregister\n");
  return 2;
}
