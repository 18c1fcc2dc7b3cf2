// The plug-in's output, bit for bit, over a broad table of cases: rates,
// host block sizes, parameter sets, switch changes, automation, silence,
// tiny and full-scale input. Each case's output words are hashed and
// compared with the recorded table in data/output_fixture.txt, so that any
// rearrangement of the kernels or of the pipe that changes a single word
// shows here.
//
// To record the table anew (only after a deliberate change of the output):
//   VENTRIX_FIXTURE_WRITE=tests/app/data/output_fixture.txt kt_app_fixture_tests
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../audio/simd_levels.h"
#include "app_cases.h"
#include "app_fixture.h"
#include "plugin/app/KT_App_preset_format.h"

namespace {

using namespace app_cases;

// What a case does between host blocks: block index, application.
using Event = std::function<void(int, KT_Application&)>;

struct Case {
  std::string name;
  int rate;
  int block;
  Signal kind = Signal::Pluck;
  int frames = 12000;
  uint32_t seed = 1;
  std::function<void(KT_Application&)> setup = nullptr;  // before the first block
  Event between = nullptr;                               // before each block
};

std::vector<Case> cases() {
  using A = KT_Application;
  std::vector<Case> all;
  // Rates and host block sizes at the defaults.
  for (int rate : {22050, 32000, 44100, 48000, 96000, 192000}) {
    for (int block : {1, 7, 32, 256, 511, 512, 513, 1300, 4096, 8192}) {
      if (rate != 48000 && block != 1 && block != 256 && block != 1300 && block != 8192) continue;
      all.push_back({"defaults", rate, block, Signal::Pluck, block > 3000 ? 2 * block + 100 : 12000});
    }
  }
  for (Signal kind : {Signal::Silence, Signal::Tiny, Signal::FullScale, Signal::Loud}) {
    const char* names[] = {"pluck", "silence", "tiny", "fullscale", "loud"};
    for (int rate : {44100, 96000}) all.push_back({names[static_cast<int>(kind)], rate, 256, kind});
  }
  // Random parameter sets, at two rates and two block sizes.
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    const int rate = seed % 2 ? 48000 : 44100;
    all.push_back({"random" + std::to_string(seed), rate, seed % 3 ? 256 : 1300, Signal::Pluck, 6000, seed,
                   [seed](A& app) { randomParameters(app, seed * 7919u); }});
  }
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    all.push_back({"random-loud" + std::to_string(seed), 96000, 512, Signal::Loud, 6000, seed,
                   [seed](A& app) { randomParameters(app, seed * 104729u); }});
  }
  // Hard clipping: no knee, high level, strong feedback, both asymmetries.
  for (bool asym : {false, true}) {
    all.push_back({asym ? "hardclip-asym" : "hardclip", 48000, 256, Signal::Loud, 6000, 3,
                   [asym](A& app) { hardClip(app, asym); }});
  }
  // Switches: fixed states, then changes between blocks (crossfades).
  all.push_back({"distortion-off", 48000, 256, Signal::Pluck, 3000, 1,
                 [](A& app) { set(app, A::P_DISTORTION, 0.0f); }});
  all.push_back({"speaker-off", 48000, 256, Signal::Pluck, 3000, 1, [](A& app) { set(app, A::P_SPEAKER, 0.0f); }});
  all.push_back({"bands-off", 48000, 256, Signal::Pluck, 3000, 1, [](A& app) {
                   for (int b = 0; b < 3; ++b) set(app, A::P_STATE + b, 0.0f);
                 }});
  for (int block : {64, 300}) {
    all.push_back({"switching", 48000, block, Signal::Pluck, 9000, 5, nullptr, [](int i, A& app) {
                     // Each switch flips on its own period, some blocks flip several at once.
                     const int params[] = {A::P_DISTORTION, A::P_STATE, A::P_STATE + 1, A::P_STATE + 2, A::P_SPEAKER};
                     const int periods[] = {7, 3, 4, 5, 2};
                     for (int k = 0; k < 5; ++k) {
                       if (i > 0 && i % periods[k] == 0) set(app, params[k], (i / periods[k]) % 2 ? 0.0f : 1.0f);
                     }
                   }});
  }
  // The demo's presets as the first release wrote them.
  for (const char* preset : {"crunch", "fuzz"}) {
    all.push_back({std::string("release-") + preset, 44100, 512, Signal::Pluck, 6000, 4, [preset](A& app) {
                     const std::string file = std::string(KT_TEST_DATA_DIR) + "/release/" + preset + ".zelk";
                     EXPECT_EQ(app.loadPresetFile(file.c_str()), nullptr) << file;
                   }});
  }
  // Automation: every knob swept while audio runs.
  for (int rate : {44100, 48000}) {
    all.push_back({"automation", rate, 128, Signal::Pluck, 9000, 9, nullptr, [](int i, A& app) {
                     // Each knob on its own phase, by its place in the first release.
                     for (std::size_t k = 0; k < std::size(kt_app::preset::kFirstRelease); ++k) {
                       const int p = indexOf(kt_app::preset::kFirstRelease[k]);
                       if (kt_app::rowOfIndex(p).kind != A::KIND_REAL) continue;
                       const int phase = (i * 3 + static_cast<int>(k) * 5) % 64;
                       set(app, p, static_cast<float>(phase < 32 ? phase : 64 - phase) / 32.0f);
                     }
                     if (i % 9 == 0) set(app, A::P_ASYM + (i / 9) % 3, static_cast<float>((i / 27) % 2));
                   }});
  }
  return all;
}

std::string key(const Case& c) {
  std::ostringstream s;
  s << c.name << "/" << c.rate << "/" << c.block;
  return s.str();
}

// FNV-1a over the output words of both channels, and the frame count.
uint64_t render(const Case& c) {
#if KT_APP_TESTS_HAVE_RESOURCES
  ventrix_install_resources();
#endif
  KT_Application app;
  app.build();
  app.clock = c.rate;
  app.distributeClock();
  if (c.setup) c.setup(app);
  const std::vector<float> in = signal(c.kind, c.frames, c.seed);
  std::vector<float> out0(static_cast<std::size_t>(c.block)), out1(out0.size());
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](uint32_t w) {
    for (int k = 0; k < 4; ++k) {
      h ^= (w >> (8 * k)) & 0xFF;
      h *= 0x100000001b3ull;
    }
  };
  for (int at = 0, i = 0; at < c.frames; at += c.block, ++i) {
    if (c.between) c.between(i, app);
    const int n = std::min(c.block, c.frames - at);
    float* inputs[1] = {const_cast<float*>(in.data()) + at};
    float* outputs[2] = {out0.data(), out1.data()};
    app.process(inputs, outputs, n);
    for (int k = 0; k < n; ++k) {
      mix(std::bit_cast<uint32_t>(out0[static_cast<std::size_t>(k)]));
      mix(std::bit_cast<uint32_t>(out1[static_cast<std::size_t>(k)]));
    }
  }
  mix(static_cast<uint32_t>(c.frames));
  app.destroyObjects();
  return h;
}

std::string fixturePath() { return std::string(KT_TEST_DATA_DIR) + "/output_fixture.txt"; }

TEST(OutputFixture, EveryCaseMatchesTheRecordedOutput) {
  const std::vector<Case> all = cases();
  if (const char* write = std::getenv("VENTRIX_FIXTURE_WRITE")) {
    std::ofstream f(write);
    ASSERT_TRUE(f) << write;
    f << "# case/rate/block  FNV-1a of both output channels\n";
    for (const Case& c : all) f << key(c) << " " << std::hex << render(c) << std::dec << "\n";
    GTEST_SKIP() << "recorded " << all.size() << " cases into " << write;
  }
  std::ifstream f(fixturePath());
  ASSERT_TRUE(f) << fixturePath();
  std::map<std::string, uint64_t> recorded;
  for (std::string line; std::getline(f, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string name;
    uint64_t h = 0;
    s >> name >> std::hex >> h;
    recorded[name] = h;
  }
  ASSERT_EQ(recorded.size(), all.size()) << "the table and the cases differ; record it anew";
  // Every instruction set the fused passes can use here gives the same words.
  for (const int32_t level : simdLevels()) {
    const SimdLimit limit(level);
    for (const Case& c : all) {
      auto it = recorded.find(key(c));
      ASSERT_NE(it, recorded.end()) << key(c);
      EXPECT_EQ(render(c), it->second) << key(c) << " at SIMD level " << level;
    }
  }
}

}  // namespace
