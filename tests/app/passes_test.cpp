// The plug-in's graph takes every fused pass at every SIMD level the
// machine offers, in the best form the level allows; blocks that its
// effects run on their own count against the passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdint>
#include <string>
#include <vector>

#include "../audio/simd_levels.h"
#include "KT/KT/audio/passes/KT_Passes.h"
#include "KT/KT_interp.h"
#include "plugin/app/KT_Application.h"

#if KT_APP_TESTS_HAVE_RESOURCES
#include "resources/ventrix_resources.h"
#endif

namespace {

constexpr int32_t kBlock = 256;

struct Counted {
  uint64_t samples[KT_UNITS][KT_ISAS] = {};
  uint64_t without[KT_UNITS] = {};
  uint64_t ran(int32_t unit) const {
    uint64_t all = 0;
    for (uint64_t s : samples[unit]) all += s;
    return all;
  }
};

// Builds the plug-in at 48 kHz, runs `warm` blocks, then counts `blocks`
// more (change runs before the counted ones).
Counted run(int32_t blocks, void (*change)(KT_Application&)) {
#if KT_APP_TESTS_HAVE_RESOURCES
  ventrix_install_resources();
#endif
  KT_Application app;
  app.build();
  app.clock = 48000;
  app.distributeClock();
  std::vector<float> in(kBlock), out0(kBlock), out1(kBlock);
  float* inputs[1] = {in.data()};
  float* outputs[2] = {out0.data(), out1.data()};
  int32_t at = 0;
  const auto block = [&] {
    for (int32_t k = 0; k < kBlock; ++k, ++at) in[static_cast<std::size_t>(k)] = 0.6f * static_cast<float>(std::sin(at * 0.031));
    app.process(inputs, outputs, kBlock);
  };
  for (int i = 0; i < 3; ++i) block();
  if (change) change(app);
  app.clearFormCounts();
  for (int i = 0; i < blocks; ++i) block();
  Counted c;
  const KT_Form_counts* counts = app.formCounts();
  for (int32_t u = 0; u < KT_UNITS; ++u) {
    for (int32_t f = 0; f < KT_ISAS; ++f) c.samples[u][f] = counts->samples[u][f].load();
    c.without[u] = counts->without[u].load();
  }
  app.destroyObjects();
  return c;
}

// The passes the plug-in's graph takes; the band chain and band end passes
// are the bands pass's shorter forms for other wirings, which the plug-in's
// bands leave nothing.
constexpr int32_t kTaken[] = {KT_UNIT_INPUT_STAGE, KT_UNIT_BANDS, KT_UNIT_FILTER_BANK, KT_UNIT_OUTPUT_STAGE};
constexpr int32_t kCovered[] = {KT_UNIT_BAND_CHAIN, KT_UNIT_BAND_END};

TEST(Passes, ThePlugInTakesItsFusedPassesAtEveryLevel) {
  for (const int32_t level : simdLevels()) {
    const SimdLimit limit(level);
    const Counted c = run(8, nullptr);
    for (int32_t row = 0; row < KT_pass_count; ++row) {
      const KT_Pass& pass = *KT_passes[row];
      const std::string where = std::string(KT_unit_names[pass.unit]) + " at level " + std::to_string(level);
      if (std::find(std::begin(kCovered), std::end(kCovered), pass.unit) != std::end(kCovered)) {
        // Asked only where the bands pass has no form either.
        EXPECT_EQ(c.ran(pass.unit), 0u) << where;
        if (KT_pass_bands.forms.pick()) {
          EXPECT_EQ(c.without[pass.unit], 0u) << where;
        }
        continue;
      }
      ASSERT_NE(std::find(std::begin(kTaken), std::end(kTaken), pass.unit), std::end(kTaken)) << where << ": a new pass";
      const auto* best = pass.forms.pick();
      if (!best) {
        // No form at this level: the stages run on their own.
        EXPECT_EQ(c.ran(pass.unit), 0u) << where;
        EXPECT_GT(c.without[pass.unit], 0u) << where;
        continue;
      }
      EXPECT_EQ(c.without[pass.unit], 0u) << where << ": samples run without the pass";
      EXPECT_GT(c.samples[pass.unit][best->isa], 0u) << where << ": not in " << KT_isa_names[best->isa];
      EXPECT_EQ(c.samples[pass.unit][best->isa], c.ran(pass.unit)) << where << ": in another form too";
    }
  }
}

TEST(Passes, TheBandsPassTakesKneesOfEveryWidth) {
  // Knee widths of 2^26 and more (the whole level soft, the level near 0 dB),
  // whose quotients the 64-bit forms check: a miss stops the pass, but on
  // music misses are rare, and the bands pass runs every block.
  for (const int32_t level : simdLevels()) {
    const SimdLimit limit(level);
    const Counted c = run(8, [](KT_Application& app) {
      for (int b = 0; b < 3; ++b) {
        app.params[KT_Application::P_KNEE + b]->setNormalized(1.0f);
        app.params[KT_Application::P_CUTOFF + b]->setNormalized(0.0f);
      }
    });
    if (!KT_pass_bands.forms.pick()) continue;
    EXPECT_GT(c.ran(KT_UNIT_BANDS), 0u) << "level " << level;
    EXPECT_EQ(c.without[KT_UNIT_BANDS], 0u) << "level " << level;
  }
}

TEST(Passes, BlocksTheEffectsRunOnTheirOwnCountAgainstThePasses) {
  // A band switched off: the block that fades it takes its group off the
  // passes, every band's stages running on their own; from the next one
  // the band rests and the other two run in the bands pass. The input stage
  // and the bank are unaffected.
  void (*const off[])(KT_Application&) = {
      [](KT_Application& app) { app.params[KT_Application::P_STATE + 0]->setNormalized(0.0f); },
      [](KT_Application& app) { app.params[KT_Application::P_STATE + 1]->setNormalized(0.0f); },
      [](KT_Application& app) { app.params[KT_Application::P_STATE + 2]->setNormalized(0.0f); }};
  for (int band = 0; band < 3; ++band) {
    const Counted c = run(6, off[band]);
    const std::string where = "band " + std::to_string(band) + " off";
    EXPECT_GT(c.without[KT_UNIT_BANDS], 0u) << where;
    if (KT_pass_bands.forms.pick()) {
      EXPECT_EQ(c.ran(KT_UNIT_BANDS), 5u * 2 * kBlock) << where;
    }
    EXPECT_EQ(c.without[KT_UNIT_INPUT_STAGE], 0u) << where;
    EXPECT_GT(c.ran(KT_UNIT_INPUT_STAGE), 0u) << where;
  }
}

}  // namespace
