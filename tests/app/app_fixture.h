// A built application with no window, and small helpers to read back
// what the application sent to its objects.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "KT/KT/audio/pipe/KT_Sample.h"
#include "KT/KT_interp.h"
#include "app/app_access.h"
#include "plugin/app/KT_Application.h"
#include "support/capture.h"

#if KT_APP_TESTS_HAVE_RESOURCES
#include "resources/ventrix_resources.h"
#endif

class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if KT_APP_TESTS_HAVE_RESOURCES
    ventrix_install_resources();
#endif
  }
  void SetUp() override {
    app.build();
    clear_captured_boxes();
  }
  void TearDown() override {
    if (parts.pipe) app.destroyObjects();
  }

  // Runs one host block of `frames` samples of `in` (repeated as needed).
  std::vector<float> run(const std::vector<float>& in, int32_t frames) {
    std::vector<float> input(static_cast<std::size_t>(frames)), out0(input.size()), out1(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = in.empty() ? 0.0f : in[i % in.size()];
    float* inputs[1] = {input.data()};  // the second channel does not exist
    float* outputs[2] = {out0.data(), out1.data()};
    app.process(inputs, outputs, frames);
    EXPECT_EQ(out0, out1);
    return out0;
  }

  KT_Application app;
  KT_ApplicationTestAccess parts{app};
};

// The reply of a real-valued query such as "%o -f".
inline float queryReal(const char* command, void* subject) {
  uint32_t word = 0;
  KT_exec(command, subject, &word);
  return std::bit_cast<float>(word);
}
inline int32_t queryInt(const char* command, void* subject) {
  int32_t word = 0;
  KT_exec(command, subject, &word);
  return word;
}
inline void* o(KT_Object* object) { return static_cast<void*>(object); }

// What the effects reply for a value sent to them: a Koef's "k" replies
// with its fixed-point word, a Dist's "d" with half the value it keeps.
inline int32_t koefWord(float k) { return KT_coefficient(static_cast<double>(k) * (1.0 / 127) * 2147483648.0); }
inline float distReply(float d) {
  return static_cast<float>(KT_coefficient(static_cast<double>(d) * (KT_SAMPLE_ONE / 2)) * (1.0 / KT_SAMPLE_ONE));
}
