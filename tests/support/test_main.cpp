#include <gtest/gtest.h>

#include "support/capture.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  clear_captured_boxes();
  return RUN_ALL_TESTS();
}
