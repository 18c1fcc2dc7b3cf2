// The LV2 plug-in in real hosts: lilv's lv2apply against `ventrix render`,
// and Ardour with the LV2 against Ardour with the VST 2, sample for sample.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "plugin/app/KT_Plugin.h"
#include "resources/ventrix_resources.h"

namespace {

using namespace lv2_test;

const bool g_resources = (ventrix_install_resources(), true);

constexpr int kRate = 48000;

// A setting as the VST 2 host value x; the LV2 port gets the plain value
// the VST 2 plug-in makes of it.
struct Setting {
  const char* symbol;
  float x;
};

struct HostCase {
  const char* name;
  std::vector<Setting> settings;
};

const HostCase kCases[] = {
    {"defaults", {}},
    {"controls_set",
     {{"tone_1", 0.5f},
      {"band_2", 0.75f},
      {"cutoff_2", 0.5f},
      {"knee_1", 1.0f},
      {"level_3", 0.25f},
      {"feedback_3", 1.0f},
      {"asym_2", 1.0f},
      {"outtone_1", 0.75f},
      {"state_3", 0.0f},
      {"speaker", 0.0f}}},
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }

int32_t indexOfSymbol(const char* symbol) {
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
    if (std::strcmp(KT_Plugin::param(i).symbol, symbol) == 0) return i;
  }
  return -1;
}

std::string number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

// Plucked notes with a little noise, a second and a half.
bool writeInput(const fs::path& path) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<float> s(static_cast<std::size_t>(kRate) * 3 / 2);
  uint32_t noise = 777;
  const double notes[] = {110, 164.8, 220, 146.8, 196, 130.8};
  for (std::size_t i = 0; i < s.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / kRate;
    const double note = notes[static_cast<std::size_t>(t / 0.25) % std::size(notes)];
    const double pluck = std::exp(-6.0 * std::fmod(t, 0.25));
    s[i] = static_cast<float>(0.7 * pluck * std::sin(2 * M_PI * note * t) +
                              0.01 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5));
  }
  const bool ok = sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size())) == static_cast<sf_count_t>(s.size());
  return sf_close(f) == 0 && ok;
}

struct Audio {
  int rate = 0, channels = 0;
  std::vector<float> samples;  // interleaved
};

Audio readAudio(const fs::path& path) {
  Audio a;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return a;
  a.rate = info.samplerate;
  a.channels = info.channels;
  a.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, a.samples.data(), info.frames);
  sf_close(f);
  return a;
}

// Equal bit for bit, and not silence (two silent renders prove nothing).
void expectSameSamples(const Audio& got, const Audio& want, const char* what) {
  ASSERT_EQ(got.channels, 2) << what;
  ASSERT_EQ(want.channels, 2) << what;
  ASSERT_EQ(got.samples.size(), want.samples.size()) << what;
  bool sound = false;
  for (std::size_t i = 0; i < want.samples.size(); ++i) {
    sound = sound || want.samples[i] != 0.0f;
    ASSERT_EQ(std::bit_cast<uint32_t>(got.samples[i]), std::bit_cast<uint32_t>(want.samples[i]))
        << what << ": frame " << i / 2 << " channel " << i % 2 << ": " << got.samples[i] << " instead of "
        << want.samples[i];
  }
  EXPECT_TRUE(sound) << what << ": silence";
}

class Lv2Hosts : public ::testing::TestWithParam<HostCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_resources);
    ASSERT_TRUE(writeInput(input()));
  }
  fs::path input() const { return dir.path() / "in.wav"; }
  ScratchDir dir;
};

TEST_P(Lv2Hosts, Lv2applyRendersAsVentrixRender) {
  if (!installed("/usr/bin/lv2apply")) GTEST_SKIP() << "lv2apply is not installed (apt-get install lilv-utils)";
  // `ventrix render` takes the same plain values through a preset file,
  // whose words are exact.
  KT_Plugin plugin;
  std::vector<std::string> lv2apply = {"/usr/bin/lv2apply", "-i", input(), "-o", dir.path() / "lv2.wav"};
  for (const Setting& s : GetParam().settings) {
    const int32_t index = indexOfSymbol(s.symbol);
    ASSERT_GE(index, 0) << s.symbol;
    const float v = KT_Plugin::plainOf(index, s.x);
    plugin.setPlain(index, v);
    lv2apply.insert(lv2apply.end(), {"-c", s.symbol, number(v)});
  }
  lv2apply.push_back("urn:northbank-audio:ventrix");
  const std::vector<uint8_t> state = plugin.saveState();
  const fs::path preset = dir.path() / "settings.zelk";
  std::ofstream(preset, std::ios::binary).write(reinterpret_cast<const char*>(state.data()),
                                                static_cast<std::streamsize>(state.size()));
  ASSERT_EQ(fs::file_size(preset), state.size());

  const fs::path lv2Path = privateLv2Path(dir.path(), VENTRIX_LV2_BUNDLE);
  const Outcome host =
      run(lv2apply, hostEnvironment({"LV2_PATH=" + lv2Path.string() + ":/usr/lib/lv2"}), dir.path() / "lv2apply.log");
  ASSERT_EQ(host.rc, 0) << host.output;
  // lv2apply runs the plug-in one frame at a time.
  const Outcome tool = run({VENTRIX_TOOL, "render", input(), dir.path() / "vst.wav", "--preset", preset, "--block", "1"},
                       {"VENTRIX_PLUGIN=" VENTRIX_MODULE}, dir.path() / "render.log");
  ASSERT_EQ(tool.rc, 0) << tool.output;

  const Audio lv2 = readAudio(dir.path() / "lv2.wav"), vst = readAudio(dir.path() / "vst.wav");
  EXPECT_EQ(lv2.rate, kRate);
  expectSameSamples(lv2, vst, "lv2apply");
}

TEST_P(Lv2Hosts, ArdourExportsWhatItExportsWithTheVst2) {
  // GTK hosts hang at start with the sanitizers' runtimes preloaded; the
  // optimised build runs this test.
  if (sanitizedBuild()) GTEST_SKIP() << "Ardour does not start with the sanitizers' runtimes preloaded";
  std::vector<std::string> vstArgs = {VENTRIX_ARDOUR, "vst", VENTRIX_MODULE, input(), dir.path() / "vst.wav"};
  std::vector<std::string> lv2Args = {VENTRIX_ARDOUR, "lv2", VENTRIX_LV2_BUNDLE, input(), dir.path() / "lv2.wav"};
  for (const Setting& s : GetParam().settings) {
    const int32_t index = indexOfSymbol(s.symbol);
    ASSERT_GE(index, 0) << s.symbol;
    // Both count controls from 0 in index order: the LV2's first control
    // port is parameter 0.
    vstArgs.push_back(std::to_string(index) + "=" + number(s.x));
    lv2Args.push_back(std::to_string(index) + "=" + number(KT_Plugin::plainOf(index, s.x)));
  }
  const Outcome vst = run(vstArgs, {}, dir.path() / "ardour-vst.log");
  if (vst.rc == 77) GTEST_SKIP() << vst.output;
  ASSERT_EQ(vst.rc, 0) << vst.output;
  // The session saved with the LV2 is opened again and must export the same:
  // Ardour restored the controls from it.
  const Outcome lv2 = run(lv2Args, {"ARDOUR_RELOAD=1"}, dir.path() / "ardour-lv2.log");
  ASSERT_EQ(lv2.rc, 0) << lv2.output;
  EXPECT_NE(lv2.output.find("HOSTCHECK plugin Ventrix unique-id urn:northbank-audio:ventrix"), std::string::npos)
      << lv2.output;
  EXPECT_NE(lv2.output.find("latency 0"), std::string::npos) << lv2.output;
  EXPECT_NE(lv2.output.find("HOSTCHECK reload export identical"), std::string::npos) << lv2.output;
  expectSameSamples(readAudio(dir.path() / "lv2.wav"), readAudio(dir.path() / "vst.wav"), "Ardour");
}

INSTANTIATE_TEST_SUITE_P(Settings, Lv2Hosts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return info.param.name; });

}  // namespace
