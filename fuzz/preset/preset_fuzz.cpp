// libFuzzer target for the preset loader: the input is a preset file's
// bytes. Each run starts from the default parameters, loads the bytes as a
// file, processes one host block and requires every output sample to be
// finite and within the fixed-point range.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "KT/KT_cfuncs.h"
#include "plugin/app/KT_Application.h"

#if KT_FUZZ_HAVE_RESOURCES
#include "resources/ventrix_resources.h"
#endif

namespace {

int quietBox(const char*, const char*, int) { return 1; }

struct Harness {
  KT_Application app;
  uint32_t defaults[KT_Application::numParams];
  std::vector<float> input, left, right;

  Harness() : input(1300), left(1300), right(1300) {
    KT_set_message_sink(&quietBox);
#if KT_FUZZ_HAVE_RESOURCES
    ventrix_install_resources();
#endif
    app.build();
    app.clock = 44100;
    app.distributeClock();
    for (int i = 0; i < KT_Application::numParams; ++i) defaults[i] = app.params[i]->word();
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = 1.1f * std::sin(0.013f * static_cast<float>(i * i % 977));
  }

  void restoreDefaults() {
    for (int i = 0; i < KT_Application::numParams; ++i) {
      app.params[i]->setWord(defaults[i]);
      app.params[i]->notify();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness();
  h->restoreDefaults();
  if (size > 0) {
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    h->app.loadPresetStream(file);
    std::fclose(file);
  }
  float* inputs[1] = {h->input.data()};
  float* outputs[2] = {h->left.data(), h->right.data()};
  h->app.process(inputs, outputs, static_cast<int32_t>(h->input.size()));
  for (std::size_t i = 0; i < h->left.size(); ++i) {
    if (!std::isfinite(h->left[i]) || std::fabs(h->left[i]) > 2.0f || h->left[i] != h->right[i]) std::abort();
  }
  return 0;
}
