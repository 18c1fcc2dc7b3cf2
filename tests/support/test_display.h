// Test helper: a connection to the test X server. A server busy with many
// test processes at once may refuse a connection for a moment, so this
// tries again for a while before the caller skips.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

inline Display* open_test_display() {
  if (!std::getenv("DISPLAY")) return nullptr;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (Display* d = XOpenDisplay(nullptr)) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}
