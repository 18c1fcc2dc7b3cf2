#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "support/capture.h"

// fontconfig keeps its process-wide configuration until the process ends,
// and so does the Berkeley DB under libjack's metadata; neither is a leak of
// ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdb-5.3.so\n"; }

// JACK orders its clients' process callbacks through the server's
// semaphores in shared memory, which ThreadSanitizer cannot see: port
// buffers handed from one client's thread to the next look like races.
extern "C" const char* __tsan_default_suppressions() { return "race:libjack.so\n"; }

// The editor remembers its size in the user's settings and takes the
// desktop's scale: tests get a settings folder of their own, gone at the
// end, and a desktop at 1 unless a test says otherwise.
namespace {
struct OwnSettings {
  std::string dir;
  OwnSettings() {
#if defined(_WIN32)
    char base[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, base);
    dir = std::string(n ? base : ".\\") + "kt-test-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    SetEnvironmentVariableA("APPDATA", dir.c_str());
#else
    char name[] = "/tmp/kt-test-XXXXXX";
    if (mkdtemp(name)) dir = name;
    setenv("XDG_CONFIG_HOME", dir.empty() ? "/nonexistent" : dir.c_str(), 1);
    setenv("GDK_SCALE", "1", 1);
#endif
  }
  ~OwnSettings() {
    if (dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  clear_captured_boxes();
  static OwnSettings settings;  // gone at exit() too
  return RUN_ALL_TESTS();
}
