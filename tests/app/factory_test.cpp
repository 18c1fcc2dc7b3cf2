// The factory presets: each loads the values its row gives (the rest at
// their defaults) and, on the demo's plucked riff, sounds: finite, not
// silent, and no more than 6 dB louder than the defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/app/KT_App_factory.h"
#include "plugin/app/KT_Plugin.h"
#include "tools/ventrix/synth.h"

#if KT_APP_TESTS_HAVE_RESOURCES
#include "resources/ventrix_resources.h"
#endif

namespace {

namespace factory = kt_app::factory;

class Factory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if KT_APP_TESTS_HAVE_RESOURCES
    ventrix_install_resources();
#endif
  }
};

TEST_F(Factory, ProgramsHoldTheirRowsValues) {
  ASSERT_GE(KT_Plugin::numPrograms, 17) << "the defaults and at least 16 presets";
  for (int32_t k = 0; k < KT_Plugin::numPrograms; ++k) {
    SCOPED_TRACE(KT_Plugin::programName(k));
    KT_Plugin p;
    // From anywhere: the values of another program first.
    p.setProgram((k + 5) % KT_Plugin::numPrograms);
    p.setProgram(k);
    EXPECT_EQ(p.program(), k);
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
      EXPECT_EQ(p.plain(i), factory::valueOf(factory::kPresets[k], i)) << KT_Plugin::param(i).id;
    }
    EXPECT_EQ(std::string(KT_Plugin::programName(k)), factory::kPresets[k].name);
  }
  // The first program is where a fresh instance starts.
  KT_Plugin fresh;
  EXPECT_EQ(fresh.program(), 0);
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) EXPECT_EQ(fresh.plain(i), KT_Plugin::param(i).defaultValue);
}

struct Level {
  double rms = 0.0, peak = 0.0;
  bool finite = true;
};

Level render(int32_t program, const std::vector<float>& riff, int32_t rate) {
  KT_Plugin p;
  p.setSampleRate(rate);
  p.setProgram(program);
  p.reset();
  std::vector<float> left(riff.size()), right(riff.size());
  for (std::size_t at = 0; at < riff.size(); at += 512) {
    const auto n = static_cast<int32_t>(std::min<std::size_t>(512, riff.size() - at));
    p.process(riff.data() + at, left.data() + at, right.data() + at, n);
  }
  Level l;
  double sum = 0.0;
  for (float v : left) {
    l.finite = l.finite && std::isfinite(v);
    sum += static_cast<double>(v) * v;
    l.peak = std::max(l.peak, static_cast<double>(std::fabs(v)));
  }
  l.rms = std::sqrt(sum / static_cast<double>(left.size()));
  return l;
}

double dB(double v) { return 20.0 * std::log10(v); }

TEST_F(Factory, EveryPresetSoundsWithinItsLevelBound) {
  const int32_t rate = 44100;
  const std::vector<float> riff = ventrix::pluckedRiff(rate);
  const Level defaults = render(0, riff, rate);
  ASSERT_GT(defaults.rms, 0.0);
  std::printf("%-18s %9s %9s %9s\n", "program", "RMS dBFS", "vs default", "peak dBFS");
  for (int32_t k = 0; k < KT_Plugin::numPrograms; ++k) {
    SCOPED_TRACE(KT_Plugin::programName(k));
    const Level l = render(k, riff, rate);
    ASSERT_TRUE(l.finite);
    ASSERT_GT(l.rms, 0.0);
    std::printf("%-18s %9.1f %+9.1f %9.1f\n", KT_Plugin::programName(k), dB(l.rms), dB(l.rms / defaults.rms), dB(l.peak));
    EXPECT_GT(dB(l.rms), -60.0) << "not silent";
    EXPECT_LE(dB(l.rms / defaults.rms), 6.0) << "no more than 6 dB louder than the defaults";
    EXPECT_LT(l.peak, 1.0) << "no clipping at a host's full scale";
  }
}

}  // namespace
