// Preset files: layout, round trip, failures and hostile content. The
// failures only POSIX systems can stage are in preset_posix_test.cpp.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "KT/KT/audio/pipe/KT_Effect.h"
#include "preset_fixture.h"

namespace {

using A = KT_Application;

TEST_F(Preset, DefaultsRoundTripBitForBit) {
  const std::vector<uint32_t> defaults = current();
  std::vector<int32_t> kinds;
  for (A::Param* p : app.params) kinds.push_back(p->type);
  std::string file = path("defaults.zelk");
  EXPECT_EQ(app.savePresetFile(file.c_str()), nullptr);

  const std::string bytes = slurp(file);
  ASSERT_EQ(bytes.size(), A::presetSize);
  EXPECT_EQ(bytes.substr(0, A::productLength), std::string("Northbank Audio Ventrix", 24));
  // Level of band 0, -12.1, low byte first.
  EXPECT_EQ(bytes.substr(A::productLength + 4 * 16, 4), std::string("\x9A\x99\x41\xC1", 4));
  EXPECT_EQ(bytes.substr(A::productLength, 4), std::string("\x01\0\0\0", 4));

  for (int i = 0; i < 32; ++i) app.params[i]->setNormalized(0.3f);
  ASSERT_NE(current(), defaults);
  EXPECT_EQ(app.loadPresetFile(file.c_str()), nullptr);
  EXPECT_EQ(current(), defaults);
  for (A::Param* p : app.params) {
    EXPECT_EQ(p->type, kinds[p->index]) << p->index;  // the kinds stay
  }
  EXPECT_EQ(queryReal("%o -f", o(parts.fx.bandFilter[0])), 800.0f);  // applied
  EXPECT_TRUE(captured_boxes().empty());
}

// Saved through a file beside it, a preset replaces the one under its name
// and leaves nothing else behind.
TEST_F(Preset, SaveReplacesAnExistingPreset) {
  const std::string file = path("again.zelk");
  ASSERT_EQ(app.savePresetFile(file.c_str()), nullptr);
  app.params[A::P_SPEAKER]->setNormalized(0.0f);
  ASSERT_EQ(app.savePresetFile(file.c_str()), nullptr);
  app.params[A::P_SPEAKER]->setNormalized(1.0f);
  EXPECT_EQ(app.loadPresetFile(file.c_str()), nullptr);
  EXPECT_FALSE(app.params[A::P_SPEAKER]->on());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"again.zelk"});
}

TEST_F(Preset, RefusedFilesChangeNothing) {
  const std::string good = header() + std::string(128, '\0');
  std::string otherHeader = header();
  otherHeader.replace(16, 7, "Centrix");
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"short.zelk", good.substr(0, good.size() - 1), "Bad content in preset file."},
      {"long.zelk", good + '\0', "Bad content in preset file."},
      {"empty.zelk", "", "Bad content in preset file."},
      {"other.zelk", otherHeader + std::string(128, '\0'), "Wrong header in preset file."},
      {"unterminated.zelk", header().substr(0, 23) + "!" + std::string(128, '\0'), "Wrong header in preset file."},
  };
  const std::vector<uint32_t> before = current();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_captured_boxes();
    std::string file = write(c.name, c.bytes);
    EXPECT_STREQ(app.loadPresetFile(file.c_str()), c.message);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(current(), before);
  }
  clear_captured_boxes();
  EXPECT_STREQ(app.loadPresetFile((dir + "/missing.zelk").c_str()), "Cannot open this file.");
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Cannot open this file."});
}

TEST_F(Preset, SaveFailuresAreShown) {
  EXPECT_STREQ(app.savePresetFile((dir + "/no/such/dir.zelk").c_str()), "Cannot open preset file.");
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_STREQ(app.savePresetFile("/dev/full"), "Cannot write header to preset file.");
  }
  std::vector<std::string> expected = {"Cannot open preset file."};
  if (access("/dev/full", W_OK) == 0) expected.push_back("Cannot write header to preset file.");
  EXPECT_EQ(boxTexts(), expected);
}

// Words no editor can produce are loaded unchanged and reach the effects.
// A value no real parameter can take refuses the whole file; finite values
// outside the ranges are taken as the nearer end.
TEST_F(Preset, HostileWordsAreRefusedOrLimitedToTheRanges) {
  struct Case {
    const char* name;
    uint32_t (*word)(int);
    bool refused;
  } cases[] = {
      {"nan.zelk", [](int) { return 0x7FC00000u; }, true},
      {"negnan.zelk", [](int) { return 0xFFFFFFFFu; }, true},
      {"inf.zelk", [](int i) { return i % 2 ? 0x7F800000u : 0xFF800000u; }, true},
      {"one-nan.zelk", [](int i) { return i == 30 ? 0x7FC00000u : 0x3F000000u; }, true},
      {"huge.zelk", [](int i) { return i % 2 ? 0x7F7FFFFFu : 0xFF7FFFFFu; }, false},
      {"tiny.zelk", [](int) { return 0x00000001u; }, false},
      {"ints.zelk", [](int i) { return i % 2 ? 0x80000000u : 0x7FFFFFFFu; }, true},  // 0x7FFFFFFF is a NaN
      {"switch-ints.zelk", [](int i) { return i % 2 ? 0x80000000u : 0x3F000000u; }, false},
      {"100kHz.zelk", [](int) { return std::bit_cast<uint32_t>(100000.0f); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (A::Param* p : app.params) p->setNormalized(0.5f);
    const std::vector<uint32_t> before = current();
    std::string content = words(c.word);
    std::string file = write(c.name, header() + content);
    const char* message = app.loadPresetFile(file.c_str());
    if (c.refused) {
      EXPECT_STREQ(message, "Bad content in preset file.");
      EXPECT_EQ(current(), before);
      continue;
    }
    EXPECT_EQ(message, nullptr);
    for (int i = 0; i < 32; ++i) {
      uint32_t w = 0;
      for (int k = 0; k < 4; ++k) w |= static_cast<uint32_t>(static_cast<unsigned char>(content[4 * i + k])) << (8 * k);
      EXPECT_EQ(app.params[i]->word(), takenWord(*app.params[i], w)) << i;
    }
    // The filters get the values taken.
    for (int b = 0; b < A::bands; ++b) {
      EXPECT_EQ(queryReal("%o -f", o(parts.fx.bandFilter[b])), parts.tone1[b].real()) << "band " << b;
      EXPECT_EQ(queryReal("%o -f", o(parts.fx.toneFilter[b])), parts.tone2[b].real()) << "band " << b;
    }
    char text[64];
    app.params[A::P_TONE1]->writeHostDisplay(text, sizeof text);
    EXPECT_EQ(std::string(text).find("nan"), std::string::npos) << text;
    std::vector<float> in;
    for (int i = 0; i < 700; ++i) in.push_back(static_cast<float>(std::sin(i * 0.37)) * 1.2f);
    for (float y : run(in, 1300)) ASSERT_TRUE(std::isfinite(y));
  }
  clear_captured_boxes();
}

}  // namespace
