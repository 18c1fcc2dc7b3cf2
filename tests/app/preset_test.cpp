// Preset files: layout, round trip, every failure and hostile content.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "KT/KT/audio/KT_Effect.h"
#include "KT/KT/gui/KT_Win.h"
#include "app_fixture.h"

namespace {

using A = KT_Application;

class Preset : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    char pattern[] = "/tmp/ventrix_preset_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    for (const std::string& f : files) std::remove(f.c_str());
    rmdir(dir.c_str());
    AppTest::TearDown();
  }
  std::string path(const char* name) {
    files.push_back(dir + "/" + name);
    return files.back();
  }
  std::string write(const char* name, const std::string& bytes) {
    std::string p = path(name);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string header() { return std::string(A::productString, A::productLength); }
  static std::string words(uint32_t (*word)(int)) {
    std::string s;
    for (int i = 0; i < 32; ++i) {
      uint32_t w = word(i);
      for (int k = 0; k < 4; ++k) s += static_cast<char>(w >> (8 * k));
    }
    return s;
  }
  std::vector<uint32_t> current() {
    std::vector<uint32_t> v;
    for (A::Param* p : app.params) v.push_back(p->word());
    return v;
  }
  std::vector<std::string> boxTexts() {
    std::vector<std::string> t;
    for (const CapturedBox& b : captured_boxes()) {
      EXPECT_EQ(b.caption, "Error");
      EXPECT_EQ(b.kind, KT_MESSAGE_ERROR);
      t.push_back(b.text);
    }
    return t;
  }
  static std::string slurp(const std::string& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  }

  std::string dir;
  std::vector<std::string> files;
};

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

// A stream whose reads fail from byte failAt on, in a file of the right
// size and header.
struct FailingReads {
  std::string data;
  std::size_t pos = 0;
  std::size_t failAt = 0;

  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto* s = static_cast<FailingReads*>(cookie);
    if (s->pos >= s->failAt) return -1;
    const std::size_t n = std::min(size, std::min(s->failAt, s->data.size()) - s->pos);
    std::memcpy(buffer, s->data.data() + s->pos, n);
    s->pos += n;
    return static_cast<ssize_t>(n);
  }
  static int seek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<FailingReads*>(cookie);
    const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_END ? static_cast<off64_t>(s->data.size())
                                                                      : static_cast<off64_t>(s->pos);
    s->pos = static_cast<std::size_t>(base + *offset);
    *offset = static_cast<off64_t>(s->pos);
    return 0;
  }
};

// The word a parameter takes from a file: a real limited to its range, a
// switch on (1) for any word but 0.
uint32_t takenWord(const A::Param& p, uint32_t w) {
  if (p.kind == A::KIND_SWITCH) return w != 0 ? 1u : 0u;
  float mn = 0.0f, mx = 0.0f;
  p.range(mn, mx);
  return std::bit_cast<uint32_t>(std::clamp(std::bit_cast<float>(w), std::min(mn, mx), std::max(mn, mx)));
}

TEST_F(Preset, ReadErrorsStopTheLoadWhereTheyHappen) {
  const float half = 0.5f;
  struct Case {
    std::size_t failAt;
    const char* message;
    int loaded;  // parameters loaded and applied before the failure
  } cases[] = {
      {10, "Cannot read header in preset file.", 0},
      {A::productLength + 4 * 5 + 2, "Cannot read params from preset file.", 5},
      {A::productLength + 4 * 31, "Cannot read params from preset file.", 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    for (A::Param* p : app.params) p->setNormalized(0.0f);
    const std::vector<uint32_t> before = current();
    FailingReads stream{header() + words([](int) { return 0x3F000000u; }), 0, c.failAt};
    std::FILE* file = fopencookie(&stream, "r", {&FailingReads::read, nullptr, &FailingReads::seek, nullptr});
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(app.loadPresetStream(file), c.message);
    std::fclose(file);
    const std::vector<uint32_t> after = current();
    for (int i = 0; i < A::numParams; ++i) {
      EXPECT_EQ(after[i], i < c.loaded ? takenWord(*app.params[i], std::bit_cast<uint32_t>(half)) : before[i]) << i;
    }
    // The first Band of band 0 (index 7) and the second Band of band 2 (index 30).
    EXPECT_EQ(queryReal("%o -q", o(parts.fx.bandFilter[0])), c.loaded > 7 ? half : static_cast<float>(1.0L - 0.05f));
    EXPECT_EQ(queryReal("%o -q", o(parts.fx.toneFilter[2])), c.loaded > 30 ? half : static_cast<float>(1.0L - 0.05f));
  }
  EXPECT_TRUE(captured_boxes().empty());  // the stream loader shows nothing
}

// Writes beyond a file size limit fail; the file keeps what was written.
TEST_F(Preset, WriteErrorsStopTheSaveWhereTheyHappen) {
  struct Case {
    rlim_t limit;
    const char* message;
  } cases[] = {
      {10, "Cannot write header to preset file."},
      {A::productLength + 4 * 2, "Cannot write params to preset file."},
      {A::presetSize - 1, "Cannot write params to preset file."},
  };
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* savedHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
  const std::string full = path("full.zelk");
  ASSERT_EQ(app.savePresetFile(full.c_str()), nullptr);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string file = path(("limited" + std::to_string(c.limit) + ".zelk").c_str());
    rlimit limited = saved;
    limited.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const char* message = app.savePresetFile(file.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(slurp(file), slurp(full).substr(0, c.limit)) << "the bytes before the failure";
    expected.push_back(c.message);
  }
  std::signal(SIGXFSZ, savedHandler);
  EXPECT_EQ(boxTexts(), expected);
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

// The Load and Save buttons through the desktop's chooser, here a stand-in
// zenity that answers with $VENTRIX_CHOICE or cancels when it is empty.
TEST_F(Preset, ButtonsRunTheDialogs) {
  const std::string script = write("zenity", "#!/bin/sh\n[ -n \"$VENTRIX_CHOICE\" ] || exit 1\necho \"$VENTRIX_CHOICE\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", dir.c_str(), 1);
  KT_Win win(A::editorWidth, A::editorHeight);
  app.attachWindow(&win);
  KT_Wid* load = parts.widgets[A::W_LOAD];
  auto pressed = [&](KT_Wid* button) { return queryReal("KT_Wid_Butt %o -val", o(button)); };

  unsetenv("VENTRIX_CHOICE");
  const std::vector<uint32_t> defaults = current();
  win.captured = win.hovered = load;
  parts.loadParam.notify(&app);
  EXPECT_EQ(current(), defaults);
  EXPECT_EQ(pressed(load), 0.0f);
  EXPECT_EQ(win.captured, nullptr);
  EXPECT_EQ(win.hovered, nullptr);

  const std::string file = path("chosen.zelk");
  setenv("VENTRIX_CHOICE", file.c_str(), 1);
  parts.saveParam.notify(&app);
  EXPECT_EQ(pressed(parts.widgets[A::W_SAVE]), 0.0f);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), A::presetSize);

  app.params[A::P_TONE2]->setNormalized(0.0f);
  parts.loadParam.notify(&app);
  EXPECT_EQ(current(), defaults);
  EXPECT_STREQ(app.bandText(6, 0), "1486");

  // A cancelled save writes nothing: the chosen file keeps the defaults.
  unsetenv("VENTRIX_CHOICE");
  const std::string savedBytes = slurp(file);
  app.params[A::P_TONE2]->setNormalized(0.0f);
  win.captured = win.hovered = parts.widgets[A::W_SAVE];
  parts.saveParam.notify(&app);
  EXPECT_EQ(slurp(file), savedBytes);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
  EXPECT_EQ(pressed(parts.widgets[A::W_SAVE]), 0.0f);
  EXPECT_EQ(win.captured, nullptr);


  setenv("PATH", savedPath.c_str(), 1);
  app.detachWindow();
  EXPECT_TRUE(captured_boxes().empty());
}

// With no chooser installed the message box has nowhere to show either:
// the editor itself says what to install.
TEST_F(Preset, WithoutAChooserTheEditorSaysWhatToInstall) {
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", dir.c_str(), 1);
  KT_Win win(A::editorWidth, A::editorHeight);
  app.attachWindow(&win);
  parts.loadParam.notify(&app);
  uintptr_t shown = 0;
  KT_exec("KT_Wid_Text %o -text", o(parts.widgets[A::W_TITLE]), &shown);
  ASSERT_NE(shown, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(shown), KT_Dlg_File::noChooser);
  EXPECT_NE(std::string(KT_Dlg_File::noChooser).find("zenity"), std::string::npos);
  setenv("PATH", savedPath.c_str(), 1);
  app.detachWindow();
}

}  // namespace
