#include <gtest/gtest.h>

#include "support/capture.h"

// fontconfig keeps its process-wide configuration until the process ends,
// and so does the Berkeley DB under libjack's metadata; neither is a leak of
// ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdb-5.3.so\n"; }

// JACK orders its clients' process callbacks through the server's
// semaphores in shared memory, which ThreadSanitizer cannot see: port
// buffers handed from one client's thread to the next look like races.
extern "C" const char* __tsan_default_suppressions() { return "race:libjack.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  clear_captured_boxes();
  return RUN_ALL_TESTS();
}
