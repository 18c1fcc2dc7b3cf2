// libFuzzer target for the preset loader: the input is a preset file's
// bytes. Each run starts from the default parameters and loads the bytes as
// a file. A refused file must leave every parameter as it was; a loaded one
// must reach the effects (the Tone filters keep the loaded values). One
// host block then runs with those values for the sanitizers.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT_cfuncs.h"
#include "KT/KT_interp.h"
#include "fuzz/fuzz_outcome.h"
#include "plugin/app/KT_Application.h"
#include "tests/app/app_access.h"

#if KT_FUZZ_HAVE_RESOURCES
#include "resources/ventrix_resources.h"
#endif

namespace {

int quietBox(const char*, const char*, int) { return 1; }

float reply(const char* command, KT_Effect* effect) {
  uint32_t word = 0;
  KT_exec(command, static_cast<void*>(effect), &word);
  return std::bit_cast<float>(word);
}

// Equal bit for bit, or both NaN (a NaN may come back quieted).
bool sameReal(float a, float b) {
  return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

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
      app.params[i]->notify(app.params[i]->notifyDat());
    }
  }
};

}  // namespace

// fontconfig keeps what it loads for the rest of the process, in ways the
// leak check cannot follow; that memory is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness();
  h->restoreDefaults();
  KT_Application& app = h->app;
  if (size > 0) {
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    const char* message = app.loadPresetStream(file);
    std::fclose(file);
    if (message) {
      kt_fuzz_refuse(message);
      // A memory stream of the right size reads in full, so every refusal
      // comes before the first value.
      for (int i = 0; i < KT_Application::numParams; ++i) {
        if (app.params[i]->word() != h->defaults[i]) std::abort();
      }
    } else {
      KT_ApplicationTestAccess parts(app);
      for (int b = 0; b < KT_Application::bands; ++b) {
        if (!sameReal(reply("%o -f", parts.fx.bandFilter[b]), parts.tone1[b].real()) ||
            !sameReal(reply("%o -f", parts.fx.toneFilter[b]), parts.tone2[b].real())) {
          std::abort();
        }
      }
    }
  }
  float* inputs[1] = {h->input.data()};
  float* outputs[2] = {h->left.data(), h->right.data()};
  app.process(inputs, outputs, static_cast<int32_t>(h->input.size()));
  return 0;
}
