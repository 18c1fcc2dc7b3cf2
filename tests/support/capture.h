// Test helpers: message boxes go to a capture instead of a desktop.
#pragma once

#include <string>
#include <vector>

struct CapturedBox {
  std::string caption;
  std::string text;
  int kind;
};

// Every box shown since the last clear, in order.
std::vector<CapturedBox>& captured_boxes();
void clear_captured_boxes();
