// The ventrix command-line host, run as a user runs it.
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Result {
  int rc = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ventrix-tool-test-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Result run(std::vector<std::string> args, const std::string& module = VENTRIX_MODULE) {
    std::vector<std::string> env = {"VENTRIX_PLUGIN=" + module, "HOME=" + dir.string(), "PATH=/usr/bin:/bin"};
    // Under LeakSanitizer: fontconfig keeps its configuration for the life
    // of the process by design.
    const fs::path suppressions = dir / "lsan.supp";
    std::ofstream(suppressions) << "leak:libfontconfig\n";
    env.push_back("LSAN_OPTIONS=suppressions=" + suppressions.string());
    std::vector<char*> argv, envp;
    std::string program = VENTRIX_TOOL;
    argv.push_back(program.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // A test signal in a file of the given format and channel count; channel
  // 0 carries the signal, the others something else entirely.
  fs::path writeInput(const std::string& name, int format, int channels, int rate = 48000, int frames = 9000) {
    const fs::path p = dir / name;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> data(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) {
        data[static_cast<size_t>(i * channels + c)] =
            c == 0 ? 0.7f * std::sin(0.02f * static_cast<float>(i)) : (i % 7 == 0 ? 0.9f : -0.3f);
      }
    }
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
    return p;
  }

  struct Audio {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
  };
  static Audio readAudio(const fs::path& p) {
    Audio a;
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &a.info);
    if (!f) return a;
    a.samples.resize(static_cast<size_t>(a.info.frames * a.info.channels));
    sf_readf_float(f, a.samples.data(), a.info.frames);
    sf_close(f);
    return a;
  }

  // Nothing but the expected files: no half-written output lying about.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string n = entry.path().filename().string();
      if (n.find(".part-") != std::string::npos) names.push_back(n);
    }
    return names;
  }

  fs::path dir;
};

TEST_F(Tool, ExitCodesForUseAndHelp) {
  const fs::path in = writeInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);
  const std::string out = (dir / "out.wav").string();
  const struct {
    std::vector<std::string> args;
    int rc;
  } cases[] = {
      {{}, 1},
      {{"--help"}, 0},
      {{"frobnicate"}, 1},
      {{"render", "--help"}, 0},
      {{"info", "--help"}, 0},
      {{"preset", "--help"}, 0},
      {{"snapshot", "--help"}, 0},
      {{"demo", "--help"}, 0},
      {{"render", in.string()}, 1},
      {{"render", in.string(), out, "--block", "0"}, 1},
      {{"render", in.string(), out, "--block"}, 1},
      {{"render", in.string(), out, "--frobnicate"}, 1},
      {{"render", in.string(), out, "--set", "nosuch=1"}, 1},
      {{"render", in.string(), out, "--set", "tone.1=99999"}, 1},
      {{"render", in.string(), out, "--set", "tone=800"}, 1},
      {{"render", in.string(), out, "--set", "speaker=maybe"}, 1},
      {{"render", in.string(), out, "--set", "32=1"}, 1},
      {{"preset"}, 1},
      {{"preset", "show"}, 1},
      {{"demo", "a", "b"}, 1},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    Result r = run(c.args);
    EXPECT_EQ(r.rc, c.rc) << joined << "\n" << r.err;
    if (c.rc == 1) {
      EXPECT_NE(r.err.find("ventrix: "), std::string::npos) << joined;
    }
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Tool, MissingModuleIsAnInternalFailure) {
  Result r = run({"info"}, (dir / "nowhere" / "Ventrix.so").string());
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("cannot load the plug-in module"), std::string::npos) << r.err;
}

TEST_F(Tool, InfoListsIdentityAndParameters) {
  Result r = run({"info"});
  ASSERT_EQ(r.rc, 0) << r.err;
  for (const char* text : {"Northbank Audio Ventrix", "'NbVx'", "vendor version  1000", "parameters      32",
                           "488 x 296", "   31  speaker     Speaker  On/Off   On       1.000000",
                           "   16  level.1     Level    dB       -12.100  0.747917"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
}

TEST_F(Tool, RenderKeepsRateFamilyAndLength) {
  const struct {
    const char* in;
    const char* out;
    int format;
    int channels;
  } cases[] = {
      {"mono.wav", "mono-out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
      {"mono.flac", "mono-out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
      {"three.flac", "three-out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 3},
      {"stereo.aiff", "stereo-out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2},
      {"mono.ogg", "mono-out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1},
  };
  for (const auto& c : cases) {
    const fs::path in = writeInput(c.in, c.format, c.channels);
    const fs::path out = dir / c.out;
    Result r = run({"render", in.string(), out.string(), "--block", "300"});
    ASSERT_EQ(r.rc, 0) << c.in << "\n" << r.err;
    Audio a = readAudio(out);
    Audio src = readAudio(in);
    EXPECT_EQ(a.info.channels, 2) << c.in;
    EXPECT_EQ(a.info.samplerate, 48000) << c.in;
    EXPECT_EQ(a.info.format & SF_FORMAT_TYPEMASK, c.format & SF_FORMAT_TYPEMASK) << c.in;
    if ((c.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG) {
      EXPECT_EQ(a.info.format & SF_FORMAT_SUBMASK, c.format & SF_FORMAT_SUBMASK) << c.in;
      EXPECT_EQ(a.info.frames, src.info.frames) << c.in;
    }
    double energy = 0.0;
    for (size_t i = 0; i + 1 < a.samples.size(); i += 2) {
      ASSERT_EQ(a.samples[i], a.samples[i + 1]) << c.in << " frame " << i / 2;
      energy += static_cast<double>(a.samples[i]) * a.samples[i];
    }
    EXPECT_GT(energy, 0.0) << c.in;
  }
  // Only the first channel counts: the three-channel file sounds like the mono one.
  Audio mono = readAudio(dir / "mono-out.flac"), three = readAudio(dir / "three-out.flac");
  EXPECT_EQ(mono.samples, three.samples);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Tool, BadFilesLeaveNoOutput) {
  const fs::path text = dir / "notes.wav";
  std::ofstream(text) << "not audio at all";
  const fs::path good = writeInput("good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);
  const struct {
    fs::path in;
    fs::path out;
    const char* message;
  } cases[] = {
      {text, dir / "a.wav", "cannot read"},
      {dir / "missing.wav", dir / "b.wav", "cannot read"},
      {good, dir / "no" / "such" / "dir" / "c.wav", "cannot write"},
  };
  for (const auto& c : cases) {
    Result r = run({"render", c.in.string(), c.out.string()});
    EXPECT_EQ(r.rc, 1) << c.in;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(c.out)) << c.out;
  }
  // An existing output stays as it was when the render fails.
  const fs::path keep = dir / "keep.wav";
  std::ofstream(keep) << "old";
  EXPECT_EQ(run({"render", text.string(), keep.string()}).rc, 1);
  EXPECT_EQ(slurp(keep), "old");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Tool, PresetSaveShowAndRender) {
  const fs::path preset = dir / "mine.zelk";
  Result saved = run({"preset", "save", preset.string(), "--set", "cutoff.2=-36", "--set", "speaker=off", "--set",
                      "feedback.1=0.03"});
  ASSERT_EQ(saved.rc, 0) << saved.err;
  EXPECT_EQ(fs::file_size(preset), 24u + 128u);
  Result shown = run({"preset", "show", preset.string()});
  ASSERT_EQ(shown.rc, 0) << shown.err;
  EXPECT_NE(shown.out.find("cutoff.2    Cutoff   dB       -36.000"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("speaker     Speaker  On/Off   Off"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("feedbac.1   Feedbac  dB       0.03000"), std::string::npos) << shown.out;

  // A preset changes the sound; the same settings by --set sound the same.
  const fs::path in = writeInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1);
  ASSERT_EQ(run({"render", in.string(), (dir / "plain.wav").string()}).rc, 0);
  ASSERT_EQ(run({"render", in.string(), (dir / "preset.wav").string(), "--preset", preset.string()}).rc, 0);
  ASSERT_EQ(run({"render", in.string(), (dir / "set.wav").string(), "--set", "cutoff.2=-36", "--set", "speaker=off",
                 "--set", "feedback.1=0.03"})
                .rc,
            0);
  EXPECT_NE(readAudio(dir / "plain.wav").samples, readAudio(dir / "preset.wav").samples);
  EXPECT_EQ(readAudio(dir / "set.wav").samples, readAudio(dir / "preset.wav").samples);

  const fs::path bad = dir / "bad.zelk";
  std::ofstream(bad) << "short";
  Result refused = run({"preset", "show", bad.string()});
  EXPECT_EQ(refused.rc, 1);
  EXPECT_NE(refused.err.find("Bad content in preset file."), std::string::npos) << refused.err;
  EXPECT_EQ(run({"render", in.string(), (dir / "x.wav").string(), "--preset", bad.string()}).rc, 1);
  EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

uint32_t be32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

TEST_F(Tool, SnapshotIsThePanelAsPng) {
  const fs::path png = dir / "editor.png";
  Result r = run({"snapshot", png.string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::string bytes = slurp(png);
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(bytes, 16), 488u);
  EXPECT_EQ(be32(bytes, 20), 296u);
}

TEST_F(Tool, DemoFromNothing) {
  const fs::path out = dir / "demo" / "nested";
  Result r = run({"demo", out.string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  for (const char* f : {"dry.wav", "default.wav", "crunch.wav", "fuzz.wav", "default.zelk", "crunch.zelk",
                        "fuzz.zelk", "editor.png"}) {
    EXPECT_TRUE(fs::exists(out / f)) << f;
  }
  EXPECT_NE(r.out.find("real time"), std::string::npos) << r.out;
  EXPECT_NE(readAudio(out / "crunch.wav").samples, readAudio(out / "fuzz.wav").samples);
  // The presets it wrote are the ones it played.
  Result shown = run({"preset", "show", (out / "fuzz.zelk").string()});
  EXPECT_NE(shown.out.find("speaker     Speaker  On/Off   Off"), std::string::npos) << shown.out;
}

}  // namespace
