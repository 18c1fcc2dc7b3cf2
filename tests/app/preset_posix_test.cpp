// Preset failures staged with POSIX means: failing reads through a custom
// stream, a file size limit, a stand-in for the desktop's file chooser and
// a PATH without one.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/gui/KT_Dlg_File.h"
#include "KT/KT/gui/KT_Win.h"
#include "preset_fixture.h"

namespace {

using A = KT_Application;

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

TEST_F(Preset, ReadErrorsStopTheLoadWhereTheyHappen) {
  const float half = 0.5f;
  const std::string firstRelease = header() + words([](int) { return 0x3F000000u; });
  const std::string ours = presetOf([](int) { return 0x3F000000u; });
  // Where this build's preset holds the value of parameter i.
  auto after = [&](int i) { return ours.find(kt_app::kParamIds[i].view()) + kt_app::kParamIds[i].size + 4; };
  const int lastFirst = static_cast<int>(std::size(kt_app::preset::kFirstRelease)) - 1;
  struct Case {
    std::string bytes;
    std::size_t failAt;
    const char* message;
    int loaded;  // parameters loaded and applied before the failure
  } cases[] = {
      {firstRelease, 10, "Cannot read header in preset file.", 0},
      {firstRelease, A::productLength + 4 * 5 + 2, "Cannot read params from preset file.", 5},
      {firstRelease, A::productLength + 4 * lastFirst, "Cannot read params from preset file.", lastFirst},
      {ours, 3, "Cannot read header in preset file.", 0},
      {ours, 10, "Cannot read header in preset file.", 0},
      {ours, after(4) + 2, "Cannot read params from preset file.", 5},
      {ours, after(A::numParams - 2), "Cannot read params from preset file.", A::numParams - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.failAt << " of " << c.bytes.size());
    for (A::Param* p : app.params) p->setNormalized(0.0f);
    const std::vector<uint32_t> before = current();
    FailingReads stream{c.bytes, 0, c.failAt};
    std::FILE* file = fopencookie(&stream, "r", {&FailingReads::read, nullptr, &FailingReads::seek, nullptr});
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(app.loadPresetStream(file), c.message);
    std::fclose(file);
    const std::vector<uint32_t> now = current();
    for (int i = 0; i < A::numParams; ++i) {
      EXPECT_EQ(now[i], i < c.loaded ? takenWord(*app.params[i], std::bit_cast<uint32_t>(half)) : before[i]) << i;
    }
    // The first Band of band 1 and the second Band of band 3.
    const int band1 = A::P_BAND1, band2 = A::P_BAND2 + 2;
    EXPECT_EQ(queryReal("%o -q", o(parts.fx.bandFilter[0])), c.loaded > band1 ? half : static_cast<float>(1.0L - 0.05f));
    EXPECT_EQ(queryReal("%o -q", o(parts.fx.toneFilter[2])), c.loaded > band2 ? half : static_cast<float>(1.0L - 0.05f));
  }
  EXPECT_TRUE(captured_boxes().empty());  // the stream loader shows nothing
}

// Writes beyond a file size limit fail part way: nothing is left under the
// name, or the preset that was there stays as it was, and nothing beside it.
TEST_F(Preset, WriteErrorsLeaveNoHalfPreset) {
  struct Case {
    rlim_t limit;
    const char* message;
  } cases[] = {
      {10, "Cannot write header to preset file."},
      {kt_app::preset::kHeaderSize + 8, "Cannot write params to preset file."},
      {A::presetSize - 1, "Cannot write params to preset file."},
  };
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* savedHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
  const std::string old = path("old.zelk");
  ASSERT_EQ(app.savePresetFile(old.c_str()), nullptr);
  const std::string before = slurp(old);
  app.params[A::P_SPEAKER]->setNormalized(0.0f);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.limit << (existing ? " over a preset" : " new"));
      const std::string file = existing ? old : path(("new" + std::to_string(c.limit) + ".zelk").c_str());
      rlimit limited = saved;
      limited.rlim_cur = c.limit;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
      const char* message = app.savePresetFile(file.c_str());
      setrlimit(RLIMIT_FSIZE, &saved);
      EXPECT_STREQ(message, c.message);
      if (existing) {
        EXPECT_EQ(slurp(old), before);
      } else {
        EXPECT_FALSE(std::filesystem::exists(file));
      }
      expected.push_back(c.message);
    }
  }
  std::signal(SIGXFSZ, savedHandler);
  EXPECT_EQ(boxTexts(), expected);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".vx-", 0), std::string::npos) << entry.path();
  }
  // Once it can, the save replaces the old preset.
  ASSERT_EQ(app.savePresetFile(old.c_str()), nullptr);
  EXPECT_NE(slurp(old), before);
}

// A save over a preset keeps its permissions, and through a symbolic link
// replaces the link's target, leaving the link a link.
TEST_F(Preset, SaveKeepsPermissionsAndLinks) {
  const std::string file = path("kept.zelk");
  ASSERT_EQ(app.savePresetFile(file.c_str()), nullptr);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const std::string link = path("link.zelk");
  ASSERT_EQ(::symlink("kept.zelk", link.c_str()), 0);
  app.params[A::P_SPEAKER]->setNormalized(0.0f);
  ASSERT_EQ(app.savePresetFile(link.c_str()), nullptr);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(slurp(file).size(), A::presetSize);
  EXPECT_EQ(app.loadPresetFile(file.c_str()), nullptr);
  EXPECT_FALSE(app.params[A::P_SPEAKER]->on());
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
  EXPECT_STREQ(app.valueText(A::P_TONE2), "1486");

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
