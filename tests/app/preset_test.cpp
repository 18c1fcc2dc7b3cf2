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
  EXPECT_EQ(bytes.substr(0, 12), std::string("VxPr\x01\0\0\0", 8) + littleEndian(A::numParams));
  // Level of band 1, -12.1, low byte first, after its identifier.
  EXPECT_NE(bytes.find(std::string("\x07level.1\x9A\x99\x41\xC1", 12)), std::string::npos);
  EXPECT_EQ(bytes.substr(12, 12), std::string("\x07" "distort\x01\0\0\0", 12));

  for (A::Param* p : app.params) p->setNormalized(0.3f);
  ASSERT_NE(current(), defaults);
  EXPECT_EQ(app.loadPresetFile(file.c_str()), nullptr);
  EXPECT_EQ(current(), defaults);
  for (A::Param* p : app.params) {
    EXPECT_EQ(p->type, kinds[p->index]) << p->index;  // the kinds stay
  }
  EXPECT_EQ(queryReal("%o -f", o(parts.fx.bandFilter[0])), 800.0f);  // applied
  EXPECT_TRUE(captured_boxes().empty());
}

// The demo's presets as the first release wrote them: the product string,
// then its parameters' words in its index order.
TEST_F(Preset, FilesOfTheFirstReleaseLoadAsTheyDid) {
  for (const char* name : {"crunch", "fuzz"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(KT_TEST_DATA_DIR) + "/release/" + name + ".zelk";
    const std::string bytes = slurp(file);
    ASSERT_EQ(bytes.size(), kt_app::preset::kFirstReleaseSize);
    for (A::Param* p : app.params) p->setNormalized(0.5f);
    EXPECT_EQ(app.loadPresetFile(file.c_str()), nullptr);
    std::vector<bool> inFile(A::numParams);
    for (std::size_t i = 0; i < std::size(kt_app::preset::kFirstRelease); ++i) {
      const int index = indexOf(kt_app::preset::kFirstRelease[i]);
      inFile[index] = true;
      uint32_t w = 0;
      for (int k = 0; k < 4; ++k) w |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[A::productLength + 4 * i + k])) << (8 * k);
      EXPECT_EQ(app.params[index]->word(), takenWord(*app.params[index], w)) << kt_app::preset::kFirstRelease[i];
    }
    // Parameters the first release did not have are at their defaults.
    for (int i = 0; i < A::numParams; ++i) {
      if (!inFile[i]) {
        EXPECT_EQ(app.params[i]->word(), defaultWord(i)) << kt_app::kParamIds[i].view();
      }
    }
  }
  EXPECT_TRUE(captured_boxes().empty());
}

// A preset of an older build has fewer values: the others go back to their
// defaults. One of a newer build has values this build has no parameter
// for: they are left out, and the user is told which.
TEST_F(Preset, PresetsOfOtherBuildsLoadWhatTheyShare) {
  const uint32_t low = std::bit_cast<uint32_t>(300.0f);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, uint32_t>> values;
    std::vector<std::string> skipped;
  } cases[] = {
      {"older", {{"tone.2", low}, {"speaker", 0}}, {}},
      // Identifiers of parameters this build cannot have: a group's own has no ".".
      {"newer", {{"later.trim", 7}, {"tone.2", low}, {"speaker", 0}, {"later.mix.3", 9}}, {"later.trim", "later.mix.3"}},
      {"only-unknown", {{"later.solo.1", 1}}, {"later.solo.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (A::Param* p : app.params) p->setNormalized(0.8f);
    clear_captured_boxes();
    const std::string file = write(c.name, presetWith(c.values));
    EXPECT_EQ(app.loadPresetFile(file.c_str()), nullptr);
    for (int i = 0; i < A::numParams; ++i) {
      uint32_t expected = defaultWord(i);
      for (const auto& [id, word] : c.values) {
        if (kt_app::kParamIds[i].view() == id) expected = word;
      }
      EXPECT_EQ(app.params[i]->word(), expected) << kt_app::kParamIds[i].view();
    }
    const std::string note = app.presetNote();
    for (const std::string& id : c.skipped) EXPECT_NE(note.find(id), std::string::npos) << note;
    EXPECT_EQ(note.empty(), c.skipped.empty()) << note;
    std::vector<std::string> shown;
    for (const CapturedBox& b : captured_boxes()) {
      EXPECT_EQ(b.kind, KT_MESSAGE_INFO);
      shown.push_back(b.text);
    }
    EXPECT_EQ(shown, c.skipped.empty() ? std::vector<std::string>{} : std::vector<std::string>{note});
  }
  EXPECT_EQ(queryReal("%o -f", o(parts.fx.bandFilter[1])), 909.0f);  // the default, applied
  clear_captured_boxes();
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
  const std::string good = header() + words([](int) { return 0u; });
  std::string otherHeader = header();
  otherHeader.replace(16, 7, "Centrix");
  const std::string ours = presetOf([](int) { return 0u; });
  std::string badId = presetWith({{"tone.1", 0}});
  badId[13] = 'T';
  const auto bad = std::string("Bad content in preset file.");
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      // As the first release wrote them: exactly its size, its header.
      {"short.zelk", good.substr(0, good.size() - 1), bad},
      {"long.zelk", good + '\0', bad},
      {"empty.zelk", "", bad},
      {"other.zelk", otherHeader + words([](int) { return 0u; }), "Wrong header in preset file."},
      {"unterminated.zelk", header().substr(0, 23) + "!" + words([](int) { return 0u; }), "Wrong header in preset file."},
      // With a header: every value whole, one per parameter, nothing after them.
      {"cut.zelk", ours.substr(0, ours.size() - 1), bad},
      {"trailing.zelk", ours + '\0', bad},
      {"header-only.zelk", ours.substr(0, 11), bad},
      {"count-too-high.zelk", presetWith({{"tone.1", 0}}).replace(8, 4, littleEndian(2)), bad},
      {"count-absurd.zelk", presetWith({}).replace(8, 4, littleEndian(0xFFFFFFFFu)), bad},
      {"twice.zelk", presetWith({{"tone.1", 0}, {"tone.1", 0}}), bad},
      {"bad-id.zelk", badId, bad},
      {"empty-id.zelk", presetWith({{"", 0}}), bad},
      {"version-0.zelk", presetWith({{"tone.1", 0}}, 0), bad},
      {"version-2.zelk", presetWith({{"tone.1", 0}}, 2), kt_app::preset::kNewerFormat},
  };
  const std::vector<uint32_t> before = current();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_captured_boxes();
    std::string file = write(c.name, c.bytes);
    const char* message = app.loadPresetFile(file.c_str());
    EXPECT_EQ(std::string(message ? message : "loaded"), c.message);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(current(), before);
  }
  clear_captured_boxes();
  EXPECT_STREQ(app.loadPresetFile((dir + "/missing.zelk").c_str()), "Cannot open this file.");
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Cannot open this file."});
}

TEST_F(Preset, SaveFailuresAreShown) {
  EXPECT_STREQ(app.savePresetFile((dir + "/no/such/dir.zelk").c_str()), "Cannot open preset file.");
  // On Linux this device opens normally but fails writes as if the disk were full, which gets past
  // the open error to the header error. Systems without it skip the step.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_STREQ(app.savePresetFile("/dev/full"), "Cannot write header to preset file.");
  }
  std::vector<std::string> expected = {"Cannot open preset file."};
  // The same condition as above, since the second box exists only where the device does.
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
  for (const bool firstRelease : {true, false}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << (firstRelease ? " as the first release wrote it" : ""));
    for (A::Param* p : app.params) p->setNormalized(0.5f);
    const std::vector<uint32_t> before = current();
    std::string file = write(c.name, firstRelease ? header() + words(c.word) : presetOf(c.word));
    const char* message = app.loadPresetFile(file.c_str());
    if (c.refused) {
      EXPECT_STREQ(message, "Bad content in preset file.");
      EXPECT_EQ(current(), before);
      continue;
    }
    EXPECT_EQ(message, nullptr);
    // The word(i) of a first release's file is that of its i-th parameter.
    // Parameters it did not have take their defaults.
    std::vector<uint32_t> given(A::numParams);
    for (int i = 0; i < A::numParams; ++i) given[i] = firstRelease ? defaultWord(i) : c.word(i);
    if (firstRelease) {
      for (std::size_t i = 0; i < std::size(kt_app::preset::kFirstRelease); ++i) {
        given[indexOf(kt_app::preset::kFirstRelease[i])] = c.word(static_cast<int>(i));
      }
    }
    for (int i = 0; i < A::numParams; ++i) {
      EXPECT_EQ(app.params[i]->word(), takenWord(*app.params[i], given[i])) << i;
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
  }
  clear_captured_boxes();
}

}  // namespace
