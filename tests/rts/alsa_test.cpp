// The ALSA back-end through PCMs of a private configuration, no card needed:
// a null PCM, a two-channel one that refuses other counts, and a file PCM
// that reads its capture from one file and writes its playback to another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "KT/KT/Rts/KT_Rts_Alsa.h"
#include "rts/device_probe.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

using rts_test::copyInput;
using rts_test::g_badCycles;
using rts_test::g_cycles;
using rts_test::g_device;
using rts_test::waitFor;

// The configuration is the process's only one: ALSA reads it at first use.
class AlsaBackend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("ktrts-alsa-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Capture input: stereo S32_LE frames counting up on the left channel,
    // their negatives on the right.
    std::ofstream in(dir / "in.raw", std::ios::binary);
    for (int32_t i = 1; i <= kInputFrames; ++i) {
      const int32_t frame[2] = {i * 4096, -i * 4096};
      in.write(reinterpret_cast<const char*>(frame), sizeof frame);
    }
    in.close();
    std::ofstream(dir / "asound.conf")
        << "pcm.!default { type null }\n"
           "pcm.rtsnull { type null }\n"
           "pcm.rtstwo { type multi slaves.a { pcm \"rtsnull\" channels 2 }\n"
           "  bindings.0 { slave a channel 0 } bindings.1 { slave a channel 1 } }\n"
           "pcm.rtsfile { type asym\n"
           "  playback.pcm { type file slave.pcm \"rtsnull\" format \"raw\" file \""
        << (dir / "out.raw").string() << "\" }\n"
           "  capture.pcm { type file slave.pcm \"rtsnull\" format \"raw\" file \"/dev/null\" infile \""
        << (dir / "in.raw").string() << "\" } }\n";
    ::setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  void SetUp() override {
    ASSERT_EQ(KT_Rts_Alsa::classInit(&copyInput), KT_OK);
    g_cycles = 0;
    g_badCycles = 0;
  }
  void TearDown() override {
    g_device = nullptr;
    KT_Rts_Alsa::classExit();
    EXPECT_EQ(KT_Rts_instances.count, 0);
  }

  static constexpr int32_t kInputFrames = 4096;
  static fs::path dir;
};
fs::path AlsaBackend::dir;

TEST_F(AlsaBackend, ListsTheDefaultPcmAndTheModesOfOne) {
  ASSERT_GE(KT_Rts_Alsa::devices.count, 1);
  EXPECT_STREQ(static_cast<KT_Rts*>(KT_Rts_Alsa::devices.first()->data)->name, "default");
  KT_Rts_Alsa* d = KT_Rts_Alsa::add("rtsnull");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(KT_Rts_Alsa::add("rtsnull"), d);
  ASSERT_EQ(d->init(), KT_OK) << d->lastError();
  // Every rate and period length, at the widest width, in stereo.
  EXPECT_EQ(d->modes.count, 20);
  auto* first = static_cast<KT_Rts::Mode*>(d->modes.first()->data);
  EXPECT_EQ(first->rate, 48000);
  EXPECT_EQ(first->bits, 32);
  EXPECT_EQ(first->frames, 64);
  EXPECT_EQ(first->channels, 2);
  EXPECT_NE(d->findMode(44100, 1024, 32, 2), nullptr);
  EXPECT_EQ(d->inputs.count, 2);
}

TEST_F(AlsaBackend, StreamsCaptureToPlayback) {
  KT_Rts_Alsa* d = KT_Rts_Alsa::add("rtsfile");
  ASSERT_EQ(d->init(), KT_OK) << d->lastError();
  KT_Rts::Mode* m = d->findMode(48000, 256, 32, 2);
  ASSERT_NE(m, nullptr);
  g_device = d;
  ASSERT_EQ(d->mode(m), KT_OK) << d->lastError();
  auto* in = static_cast<KT_Rts::Chan*>(d->inputs.first()->data);
  EXPECT_EQ(in->format, KT_Rts::formatWord(8, 32));  // interleaved stereo S32
  EXPECT_EQ(in->length, 256);
  EXPECT_GT(d->latencyFrames(), 0);
  ASSERT_TRUE(waitFor([] { return g_cycles.load() >= 2 * kInputFrames / 256; }));
  ASSERT_EQ(d->free(), KT_OK);
  EXPECT_EQ(d->current, nullptr);
  EXPECT_EQ(d->outputs.count, 0);
  EXPECT_EQ(g_badCycles.load(), 0);

  // Playback: the silence written ahead, then input 1 on both channels.
  std::ifstream f(dir / "out.raw", std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::vector<int32_t> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  size_t start = 0;
  while (start < out.size() && out[start] == 0) ++start;
  ASSERT_EQ(start % 2, 0u);
  ASSERT_GE(out.size(), start + 2 * 1024);
  for (int32_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(out[start + 2 * i], (i + 1) * 4096) << i;
    ASSERT_EQ(out[start + 2 * i + 1], (i + 1) * 4096) << i;
  }
}

TEST_F(AlsaBackend, RefusesAModeThePcmDoesNotTake) {
  KT_Rts_Alsa* d = KT_Rts_Alsa::add("rtstwo");
  ASSERT_EQ(d->init(), KT_OK) << d->lastError();
  KT_Rts::Mode quad(48000, 32, 256, 4);
  EXPECT_EQ(d->mode(&quad), KT_ERROR_AUDIO_CANNOT_OPEN);
  EXPECT_FALSE(d->lastError().empty());
  EXPECT_EQ(d->current, nullptr);
  EXPECT_EQ(d->outputs.count, 0);
  KT_Rts::Mode zero(48000, 32, 0, 2);
  EXPECT_EQ(d->mode(&zero), KT_ERROR_AUDIO_CANNOT_OPEN);
  // The same device still opens in a mode it lists.
  g_device = d;
  ASSERT_EQ(d->mode(d->findMode(48000, 256, 32, 2)), KT_OK) << d->lastError();
  EXPECT_TRUE(waitFor([] { return g_cycles.load() > 0; }));
  EXPECT_EQ(d->free(), KT_OK);
}

TEST_F(AlsaBackend, UnknownPcmNameIsReported) {
  KT_Rts_Alsa* d = KT_Rts_Alsa::add("rtsnosuchpcm");
  EXPECT_EQ(d->init(), KT_ERROR_AUDIO_CANNOT_OPEN);
  EXPECT_FALSE(d->lastError().empty());
  EXPECT_EQ(d->modes.count, 0);
  EXPECT_EQ(d->mode(nullptr), KT_ERROR_AUDIO_CANNOT_OPEN);
}

}  // namespace
