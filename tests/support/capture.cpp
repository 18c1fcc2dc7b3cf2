#include "support/capture.h"

#include "KT/KT_cfuncs.h"

namespace {
std::vector<CapturedBox> g_boxes;

int capture(const char* caption, const char* text, int kind) {
  g_boxes.push_back({caption ? caption : "", text ? text : "", kind});
  return 1;
}

// Installed before any test runs, so that no test can block on a box.
struct Install {
  Install() { KT_set_message_sink(&capture); }
} g_install;
}  // namespace

std::vector<CapturedBox>& captured_boxes() { return g_boxes; }
void clear_captured_boxes() { g_boxes.clear(); }
