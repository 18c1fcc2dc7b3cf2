// The ventrix command-line host, run as a user runs it.
#include <fcntl.h>
#include <png.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/app/KT_App_factory.h"
#include "plugin/app/KT_App_version.h"
#include "plugin/app/KT_Application.h"

// Runs the built command-line tool as a child process and judges it by exit code, printed text and
// the files it leaves. The fixture gives a test its own directory and builds the child's arguments
// and environment; start spawns the child, finish waits for it and then reads its two output
// files, and run does both. Since those files have fixed names, one child must be finished before
// the next is started. Inputs are generated with libsndfile, and results are read back with it or
// with libpng. In the cases here exit code 0 means done, 1 a mistake in use, a bad file or an
// interruption, and 2 an internal failure.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Result {
  // Stays -1 when the tool could not be started or waited for, a value no exit status can have.
  int rc = -1;
  std::string out;
  std::string err;
};

// A missing file reads as an empty string, so callers that compare contents should know the file
// exists. On a FIFO the open waits for a writer, and the reading ends when the writer closes.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run in parallel out of each other's files.
    dir = fs::temp_directory_path() / ("ventrix-tool-test-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run that had the same process id may have left.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The tool's argument and environment vectors; the strings stay alive
  // with the object.
  struct Command {
    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;
    Command(std::vector<std::string> a, const std::string& module, const fs::path& dir)
        : args(std::move(a)),
          env({"VENTRIX_PLUGIN=" + module, "HOME=" + dir.string(), "TMPDIR=" + dir.string(), "PATH=/usr/bin:/bin"}) {
      // Under LeakSanitizer: fontconfig keeps its configuration for the life
      // of the process by design.
      const fs::path suppressions = dir / "lsan.supp";
      std::ofstream(suppressions) << "leak:libfontconfig\n";
      env.push_back("LSAN_OPTIONS=suppressions=" + suppressions.string());
      args.insert(args.begin(), VENTRIX_TOOL);
      for (std::string& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      for (std::string& s : env) envp.push_back(s.data());
      envp.push_back(nullptr);
    }
  };

  // Starts the tool with its output going to files; finish() collects it.
  pid_t start(std::vector<std::string> args, const std::string& module = VENTRIX_MODULE) {
    Command c(std::move(args), module, dir);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno. With pid at -1, finish then
    // reports -1 without waiting.
    if (posix_spawn(&pid, c.argv[0], &actions, nullptr, c.argv.data(), c.envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  Result finish(pid_t pid) {
    Result r;
    // The wait comes first; reading earlier could catch the output files half written.
    r.rc = reap(pid);
    r.out = slurp(outPath());
    r.err = slurp(errPath());
    return r;
  }
  Result run(std::vector<std::string> args, const std::string& module = VENTRIX_MODULE) {
    return finish(start(std::move(args), module));
  }

  // The tool with no file allowed to grow past limit bytes, as on a full
  // disk: writes beyond it fail. Its output, both streams, comes through a
  // pipe (in err), which the limit does not touch.
  Result runWithFileLimit(std::vector<std::string> args, rlim_t limit) {
    // Built before the fork, so that the child has only system calls left to make before it
    // becomes the tool.
    Command c(std::move(args), VENTRIX_MODULE, dir);
    Result r;
    int fds[2];
    if (::pipe(fds) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Soft and hard limit are both set, so the tool cannot raise its own. The limit and the
      // ignored signal set after it stay in force through execve.
      const rlimit l{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &l);
      ::signal(SIGXFSZ, SIG_IGN);  // a failing write, not a killed process
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execve(c.argv[0], c.argv.data(), c.envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[4096];
    // read returns 0 once no write end is open any more. That is why the parent closes its own
    // fds[1] first; otherwise this loop would wait forever.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    // Waits only after the pipe is drained. The other way round, a tool with more output than the
    // pipe holds would block while the parent blocks on it.
    r.rc = reap(pid);
    return r;
  }

  // finish(), but a tool still running after `seconds` is killed and
  // reported as rc -2.
  Result finishWithin(pid_t pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        reap(pid);
        Result r;
        r.rc = -2;
        r.err = slurp(errPath());
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Result r;
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(outPath());
    r.err = slurp(errPath());
    return r;
  }

  static int reap(pid_t pid) {
    // waitpid takes -1 as "any child" and 0 as "any in this process group", so a failed start must
    // not get that far.
    if (pid <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A child killed by a signal gives 128 plus its number, as in a shell: 137 for SIGKILL, which
    // is 9. That keeps a crash apart from the tool's own exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  fs::path outPath() const { return dir / "stdout.txt"; }
  fs::path errPath() const { return dir / "stderr.txt"; }

  // A test signal in a file of the given format and channel count; channel
  // 0 carries the signal, the others something else entirely.
  fs::path writeInput(const std::string& name, int format, int channels, int rate = 48000, int frames = 9000) {
    const fs::path p = dir / name;
    // libsndfile reads the wanted rate, channels and format from here when it opens a file for
    // writing.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> data(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) {
        // Interleaved by frame: with 3 channels, channel 1 of frame 2 is at 2 * 3 + 1 = 7.
        data[static_cast<size_t>(i * channels + c)] =
            c == 0 ? 0.7f * std::sin(0.02f * static_cast<float>(i)) : (i % 7 == 0 ? 0.9f : -0.3f);
      }
    }
    // Counts in frames, not in single samples; libsndfile multiplies by the channels itself.
    sf_writef_float(f, data.data(), frames);
    sf_close(f);
    return p;
  }

  struct Audio {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
  };
  static Audio readAudio(const fs::path& p) {
    // The format field must be zero when libsndfile opens a file for reading, and the initialiser
    // in Audio sees to that. If the open fails the samples stay empty, so two unreadable files
    // would compare as equal; callers check channels, frames or energy too.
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
      // The tool's temporary files are known by this prefix, which partAppears relies on as well.
      if (n.rfind(".vx-", 0) == 0) names.push_back(n);
    }
    return names;
  }

  fs::path dir;
};

TEST_F(Tool, ExitCodesForUseAndHelp) {
  const fs::path in = writeInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);
  const std::string out = (dir / "out.wav").string();
  // A value the tool cannot take is told in one line; a command given
  // wrongly gets the usage as well.
  const struct {
    std::vector<std::string> args;
    int rc;
    bool oneLine = false;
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
      {{"render", in.string(), out, "--block", "0"}, 1, true},
      {{"render", in.string(), out, "--block"}, 1, true},
      {{"render", in.string(), out, "--preset", ""}, 1, true},
      {{"render", in.string(), out, "--preset="}, 1, true},
      {{"preset", "save", out + ".zelk", "--preset", ""}, 1, true},
      {{"render", in.string(), out, "--frobnicate"}, 1},
      {{"render", in.string(), out, "--set", "nosuch=1"}, 1},
      {{"render", in.string(), out, "--set", "tone.1=99999"}, 1},
      {{"render", in.string(), out, "--set", "tone=800"}, 1},
      {{"render", in.string(), out, "--set", "speaker=maybe"}, 1},
      {{"render", in.string(), out, "--set", std::to_string(KT_Application::numParams) + "=1"}, 1},
      {{"preset"}, 1},
      {{"preset", "show"}, 1},
      {{"snapshot", out + ".png", "--scale", "3"}, 1},
      {{"snapshot", out + ".png", "--scale"}, 1},
      {{"demo", "a", "b"}, 1},
      {{"bench", "--block", "0"}, 1, true},
      {{"bench", "--rate", "48000.5"}, 1, true},
      {{"bench", "--passes"}, 1, true},
      {{"bench", "fast"}, 1},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    Result r = run(c.args);
    EXPECT_EQ(r.rc, c.rc) << joined << "\n" << r.err;
    if (c.rc == 1) {
      EXPECT_NE(r.err.find("ventrix: "), std::string::npos) << joined;
    }
    if (c.oneLine) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << "\n" << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out + ".zelk"));
}

TEST_F(Tool, MissingModuleIsAnInternalFailure) {
  // The directory does not exist either, so loading must fail. Exit code 2 tells this from a
  // mistake in the command line, which gives 1.
  Result r = run({"info"}, (dir / "nowhere" / "Ventrix.so").string());
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("cannot load the plug-in module"), std::string::npos) << r.err;
}

TEST_F(Tool, BenchPrintsARealTimeFactorPerRateAndBlock) {
  Result r = run({"bench", "--rate", "44100", "--rate", "96000", "--block", "64", "--block", "700", "--passes", "1",
                  "--seconds", "0.2", "--set", "speaker=off"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("44100 Hz     96000 Hz"), std::string::npos) << r.out;
  for (const char* row : {"\n        64 ", "\n       700 "}) {
    const auto at = r.out.find(row);
    ASSERT_NE(at, std::string::npos) << row << "\n" << r.out;
    // Two factors, each a positive number followed by x.
    double a = 0, b = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at + 11, "%lfx %lfx", &a, &b), 2) << r.out;
    EXPECT_GT(a, 0.0);
    EXPECT_GT(b, 0.0);
  }
  // The bound beside them: the shapers' recurrence alone, at each rate,
  // half as much at twice the rate.
  const auto at = r.out.find("\n     bound ");
  ASSERT_NE(at, std::string::npos) << r.out;
  double a = 0, b = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at + 11, "%lfx %lfx", &a, &b), 2) << r.out;
  EXPECT_GT(a, 0.0);
  EXPECT_NEAR(b, a * 44100 / 96000, a * 0.01) << r.out;
  EXPECT_NE(r.out.find("ns a step in the "), std::string::npos) << r.out;
}

TEST_F(Tool, BenchFormsGivesEveryPassAFormAndAShareAtTheDefaults) {
  Result r = run({"bench", "--rate", "48000", "--block", "256", "--passes", "1", "--seconds", "0.5", "--forms"});
  ASSERT_EQ(r.rc, 0) << r.err;
  const auto at = r.out.find("Forms that ran");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::istringstream lines(r.out.substr(at));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);  // the heading's second line
  int kernels = 0, passes = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, name, form, share;
    words >> kind >> name >> form >> share;
    ASSERT_TRUE(kind == "kernel" || kind == "pass") << line;
    (kind == "pass" ? passes : kernels) += 1;
    if (kind == "kernel") continue;
    // The bands pass leaves its shorter forms nothing at the defaults; every
    // other pass ran, nearly all of its stages' samples.
    if (name == "band-chain" || name == "band-end") {
      EXPECT_EQ(line.find("not run"), line.size() - 7) << line;
      continue;
    }
    ASSERT_NE(form, "-") << line;
    double percent = 0;
    ASSERT_EQ(std::sscanf(share.c_str(), "%lf%%", &percent), 1) << line;
    EXPECT_GT(percent, 90.0) << line;
  }
  EXPECT_GT(kernels, 0) << r.out;
  EXPECT_GT(passes, 0) << r.out;
}

// The help names the defaults a bench without options runs: its rows.
TEST_F(Tool, BenchHelpNamesTheBlocksItRuns) {
  const Result help = run({"bench", "--help"});
  ASSERT_EQ(help.rc, 0);
  Result r = run({"bench", "--passes", "1", "--seconds", "0.1"});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> rows;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    int block = 0;
    char x = 0;
    if (std::sscanf(line.c_str(), "%d %*f%c", &block, &x) == 2 && x == 'x') rows.push_back(std::to_string(block));
  }
  ASSERT_FALSE(rows.empty()) << r.out;
  std::string named;
  for (size_t i = 0; i < rows.size(); ++i) named += (i ? (i + 1 == rows.size() ? " and " : ", ") : "") + rows[i];
  std::string flat = help.out;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  EXPECT_NE(flat.find("blocks of " + named + " frames"), std::string::npos) << help.out << r.out;
}

TEST_F(Tool, InfoListsIdentityAndParameters) {
  Result r = run({"info"});
  ASSERT_EQ(r.rc, 0) << r.err;
  char speaker[80], level[80];
  std::snprintf(speaker, sizeof speaker, "%5d  speaker     Speaker  On/Off   On       1.000000", KT_Application::P_SPEAKER);
  std::snprintf(level, sizeof level, "%5d  level.1     Level    dB       -12.1    0.747917", KT_Application::P_LEVEL);
  const std::string count = "parameters      " + std::to_string(KT_Application::numParams);
  for (const std::string& text : {std::string("Northbank Audio Ventrix"), std::string("'NbVx'"),
                                  std::string("vendor version  1000"), count, std::string("488 x 362"),
                                  std::string(speaker), std::string(level)}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
}

// The programs: listed by info, chosen by name (any case) or number before
// a preset and the settings; one the plug-in has not is refused.
TEST_F(Tool, ProgramsAreListedAndChosen) {
  Result r = run({"info"});
  ASSERT_EQ(r.rc, 0) << r.err;
  for (int32_t k = 0; k < kt_app::factory::kCount; ++k) {
    char line[64];
    std::snprintf(line, sizeof line, "%7d  %s", k, kt_app::factory::kPresets[k].name.data());
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("Default  (current)"), std::string::npos) << r.out;
  Result chosen = run({"info", "--program", "lo-fi radio"});
  ASSERT_EQ(chosen.rc, 0) << chosen.err;
  EXPECT_NE(chosen.out.find("Lo-Fi Radio  (current)"), std::string::npos) << chosen.out;

  const fs::path in = writeInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1);
  const fs::path preset = dir / "crunch.zelk";
  ASSERT_EQ(run({"preset", "save", preset.string(), "--program", "Crunch"}).rc, 0);
  ASSERT_EQ(run({"render", in.string(), (dir / "plain.wav").string()}).rc, 0);
  ASSERT_EQ(run({"render", in.string(), (dir / "named.wav").string(), "--program", "crunch"}).rc, 0);
  int32_t crunch = 0;
  for (int32_t k = 0; k < kt_app::factory::kCount; ++k) crunch = kt_app::factory::kPresets[k].name == "Crunch" ? k : crunch;
  ASSERT_EQ(run({"render", in.string(), (dir / "numbered.wav").string(), "--program", std::to_string(crunch)}).rc, 0);
  ASSERT_EQ(run({"render", in.string(), (dir / "file.wav").string(), "--preset", preset.string()}).rc, 0);
  EXPECT_NE(readAudio(dir / "named.wav").samples, readAudio(dir / "plain.wav").samples);
  EXPECT_EQ(readAudio(dir / "named.wav").samples, readAudio(dir / "numbered.wav").samples);
  EXPECT_EQ(readAudio(dir / "named.wav").samples, readAudio(dir / "file.wav").samples);

  Result refused = run({"render", in.string(), (dir / "none.wav").string(), "--program", "no such program"});
  EXPECT_EQ(refused.rc, 1);
  EXPECT_NE(refused.err.find("no program named 'no such program'"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dir / "none.wav"));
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
    // The type mask picks the container out of the format word and the subtype mask the sample
    // encoding, so the two can be compared separately.
    EXPECT_EQ(a.info.format & SF_FORMAT_TYPEMASK, c.format & SF_FORMAT_TYPEMASK) << c.in;
    // For Ogg only the container is compared; encoding and exact length are asked of the other
    // formats.
    if ((c.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG) {
      EXPECT_EQ(a.info.format & SF_FORMAT_SUBMASK, c.format & SF_FORMAT_SUBMASK) << c.in;
      EXPECT_EQ(a.info.frames, src.info.frames) << c.in;
    }
    double energy = 0.0;
    // Steps by frame through stereo samples; i + 1 < size keeps an odd last sample from being read
    // past.
    for (size_t i = 0; i + 1 < a.samples.size(); i += 2) {
      ASSERT_EQ(a.samples[i], a.samples[i + 1]) << c.in << " frame " << i / 2;
      energy += static_cast<double>(a.samples[i]) * a.samples[i];
    }
    EXPECT_GT(energy, 0.0) << c.in;
  }
  // Only the first channel counts: the three-channel file sounds like the mono one.
  Audio mono = readAudio(dir / "mono-out.flac"), three = readAudio(dir / "three-out.flac");
  // Holds because writeInput puts the same signal in channel 0 whatever the channel count. FLAC is
  // lossless, so exact equality can be asked.
  EXPECT_EQ(mono.samples, three.samples);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Tool, BadFilesLeaveNoOutput) {
  const fs::path text = dir / "notes.wav";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // tool runs.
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
  // The input is refused here, so an output opened and emptied too early would show as lost text.
  EXPECT_EQ(run({"render", text.string(), keep.string()}).rc, 1);
  EXPECT_EQ(slurp(keep), "old");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Tool, PresetSaveShowAndRender) {
  const fs::path preset = dir / "mine.zelk";
  Result saved = run({"preset", "save", preset.string(), "--set", "cutoff.2=-36", "--set", "speaker=off", "--set",
                      "feedback.1=3"});
  ASSERT_EQ(saved.rc, 0) << saved.err;
  EXPECT_EQ(fs::file_size(preset), KT_Application::presetSize);
  Result shown = run({"preset", "show", preset.string()});
  ASSERT_EQ(shown.rc, 0) << shown.err;
  EXPECT_NE(shown.out.find("cutoff.2    Cutoff   dB       -36.0 "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("speaker     Speaker  On/Off   Off"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("feedbac.1   Feedbac  %        3.0 "), std::string::npos) << shown.out;

  // A preset changes the sound; the same settings by --set sound the same.
  const fs::path in = writeInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1);
  ASSERT_EQ(run({"render", in.string(), (dir / "plain.wav").string()}).rc, 0);
  ASSERT_EQ(run({"render", in.string(), (dir / "preset.wav").string(), "--preset", preset.string()}).rc, 0);
  ASSERT_EQ(run({"render", in.string(), (dir / "set.wav").string(), "--set", "cutoff.2=-36", "--set", "speaker=off",
                 "--set", "feedback.1=3"})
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

  // A preset whose Tone is not a number is refused, not shown as "nan Hz".
  std::string words = slurp(preset);
  const uint32_t nan = 0x7FC00000u;
  const std::size_t tone = words.find("\x06tone.1");
  ASSERT_NE(tone, std::string::npos);
  words.replace(tone + 7, 4, reinterpret_cast<const char*>(&nan), 4);
  const fs::path hostile = dir / "nan.zelk";
  std::ofstream(hostile, std::ios::binary) << words;
  refused = run({"preset", "show", hostile.string()});
  EXPECT_EQ(refused.rc, 1);
  EXPECT_NE(refused.err.find("Bad content in preset file."), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out.find("nan"), std::string::npos) << refused.out;
}

// A preset of a newer build, with a value this build has no parameter for:
// the tool loads the rest and says what it left out.
TEST_F(Tool, APresetOfANewerBuildLoadsWithANote) {
  const fs::path preset = dir / "mine.zelk";
  ASSERT_EQ(run({"preset", "save", preset.string(), "--set", "speaker=off"}).rc, 0);
  std::string bytes = slurp(preset);
  ASSERT_GE(bytes.size(), 12u);
  bytes[8] = static_cast<char>(bytes[8] + 1);  // one value more
  bytes += std::string("\x0Alater.trim") + std::string(4, '\0');  // no group's own identifier has a "."
  const fs::path newer = dir / "newer.zelk";
  std::ofstream(newer, std::ios::binary) << bytes;
  Result shown = run({"preset", "show", newer.string()});
  EXPECT_EQ(shown.rc, 0) << shown.err;
  EXPECT_NE(shown.err.find("later.trim"), std::string::npos) << shown.err;
  EXPECT_NE(shown.out.find("speaker     Speaker  On/Off   Off"), std::string::npos) << shown.out;
  const fs::path in = writeInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1);
  ASSERT_EQ(run({"render", in.string(), (dir / "mine.wav").string(), "--preset", preset.string()}).rc, 0);
  Result rendered = run({"render", in.string(), (dir / "newer.wav").string(), "--preset", newer.string()});
  ASSERT_EQ(rendered.rc, 0) << rendered.err;
  EXPECT_EQ(readAudio(dir / "mine.wav").samples, readAudio(dir / "newer.wav").samples);
}

// OUT's extension chooses the file format; an extension the tool cannot
// write is refused before anything is written.
TEST_F(Tool, OutputFormatFollowsTheExtension) {
  const fs::path wav = writeInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);
  const fs::path ogg = writeInput("in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1);
  const struct {
    fs::path in;
    const char* out;
    int major;  // 0: refused
  } cases[] = {
      {wav, "a.ogg", SF_FORMAT_OGG}, {wav, "b.mp3", SF_FORMAT_MPEG}, {wav, "c.FLAC", SF_FORMAT_FLAC},
      {wav, "d.aif", SF_FORMAT_AIFF}, {ogg, "e.wav", SF_FORMAT_WAV},  {wav, "f.xyz", 0},
      {wav, "noextension", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const fs::path out = dir / c.out;
    Result r = run({"render", c.in.string(), out.string()});
    if (!c.major) {
      EXPECT_EQ(r.rc, 1);
      EXPECT_NE(r.err.find("extension"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(".wav"), std::string::npos) << "names the ones it knows: " << r.err;
      // Each of them once.
      const auto from = r.err.find("(one of ");
      ASSERT_NE(from, std::string::npos) << r.err;
      std::istringstream names(r.err.substr(from + 8, r.err.find(')', from) - from - 8));
      std::set<std::string> seen;
      for (std::string name; std::getline(names >> std::ws, name, ',');) {
        EXPECT_TRUE(seen.insert(name).second) << name << " twice in " << r.err;
      }
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(r.rc, 0) << r.err;
    const Audio a = readAudio(out);
    EXPECT_EQ(a.info.format & SF_FORMAT_TYPEMASK, c.major);
    EXPECT_EQ(a.info.channels, 2);
  }
  EXPECT_TRUE(leftovers().empty());
}

// Inputs that are not regular files are refused at once instead of being
// waited on; an output that names the input is refused too.
TEST_F(Tool, InputsMustBeRegularFiles) {
  const fs::path in = writeInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);
  const fs::path fifo = dir / "fifo";
  // Opening a FIFO for reading blocks until someone writes. Nobody does here, so a tool that
  // simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path folder = dir / "folder.wav";
  fs::create_directory(folder);
  const fs::path link = dir / "link.wav";
  fs::create_symlink(in, link);
  const std::string before = slurp(in);
  // The last three cases name one file twice, directly or through the link on either side, so
  // comparing the two path strings would not be enough.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"preset", "show", fifo.string()}, "a FIFO, not a regular file"},
      {{"render", fifo.string(), (dir / "o1.wav").string()}, "a FIFO, not a regular file"},
      {{"render", in.string(), (dir / "o2.wav").string(), "--preset", fifo.string()}, "a FIFO, not a regular file"},
      {{"render", folder.string(), (dir / "o3.wav").string()}, "cannot read"},
      {{"render", in.string(), in.string()}, "is the input file"},
      {{"render", link.string(), in.string()}, "is the input file"},
      {{"render", in.string(), link.string()}, "is the input file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Result r = run(c.args);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Had an output been opened on top of the input, its contents would differ now even if the tool
  // then reported an error.
  EXPECT_EQ(slurp(in), before);
  for (const char* o : {"o1.wav", "o2.wav", "o3.wav"}) EXPECT_FALSE(fs::exists(dir / o)) << o;
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Outputs are written through: a device stays a device, a FIFO's reader
// gets the file, a symbolic link keeps pointing at its (new) target. Names
// up to the file system's limit work, whatever the temporary name.
TEST_F(Tool, OutputsAreWrittenThroughDevicesFifosAndLinks) {
  const fs::path in = writeInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);

  const fs::path target = dir / "target.wav", link = dir / "link.wav";
  std::ofstream(target) << "old";
  fs::create_symlink("target.wav", link);
  const fs::path newTarget = dir / "new-target.wav", dangling = dir / "dangling.wav";
  fs::create_symlink("new-target.wav", dangling);
  for (const fs::path& l : {link, dangling}) {
    ASSERT_EQ(run({"render", in.string(), l.string()}).rc, 0) << l;
    EXPECT_TRUE(fs::is_symlink(l)) << l;
  }
  EXPECT_EQ(readAudio(target).info.channels, 2);
  EXPECT_EQ(readAudio(newTarget).info.channels, 2);

  const fs::path longName = dir / (std::string(251, 'n') + ".wav");
  ASSERT_EQ(longName.filename().string().size(), 255u);
  Result r = run({"render", in.string(), longName.string()});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(readAudio(longName).info.channels, 2);

  const fs::path fifo = dir / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] { received = slurp(fifo); });
  r = run({"render", in.string(), fifo.string()});
  reader.join();
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(received.compare(0, 4, "RIFF"), 0) << "the reader gets the WAV file";
  EXPECT_GT(received.size(), 9000u * 2 * 2);

  // A copy of /dev/null: only root may make one.
  const fs::path device = dir / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    r = run({"render", in.string(), device.string()});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(fs::is_character_file(device)) << "the device node is still there";
  }
  EXPECT_TRUE(leftovers().empty());

  // Presets go through links and devices alike.
  const fs::path presetTarget = dir / "p.zelk", presetLink = dir / "plink.zelk";
  fs::create_symlink("p.zelk", presetLink);
  ASSERT_EQ(run({"preset", "save", presetLink.string()}).rc, 0);
  EXPECT_TRUE(fs::is_symlink(presetLink));
  EXPECT_EQ(fs::file_size(presetTarget), KT_Application::presetSize);
  if (fs::is_character_file(device)) {
    EXPECT_EQ(run({"preset", "save", device.string()}).rc, 0);
    EXPECT_TRUE(fs::is_character_file(device));
  }
  EXPECT_TRUE(leftovers().empty());
}

// What the tool tells about its input, and its version.
TEST_F(Tool, SaysWhatItMakesOfTheInput) {
  const fs::path three = writeInput("three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3);
  Result r = run({"render", three.string(), (dir / "o.wav").string()});
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.err.find("has 3 channels; only the first is used"), std::string::npos) << r.err;

  const fs::path whole = writeInput("whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);
  const std::string bytes = slurp(whole);
  const fs::path cut = dir / "cut.wav";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  r = run({"render", cut.string(), (dir / "c.wav").string()});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
  r = run({"render", whole.string(), (dir / "w.wav").string()});
  EXPECT_EQ(r.err.find("cut short"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("channels"), std::string::npos) << r.err;

  r = run({"--version"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "ventrix " VENTRIX_VERSION "\n");
}

// A save that cannot complete leaves no broken file behind, and a preset
// already under that name as it was; one that completes replaces it.
TEST_F(Tool, FailedPresetSaveKeepsWhatWasThere) {
  const fs::path keep = dir / "keep.zelk";
  ASSERT_EQ(run({"preset", "save", keep.string(), "--set", "speaker=off"}).rc, 0);
  const std::string good = slurp(keep);
  ASSERT_EQ(good.size(), KT_Application::presetSize);

  // The disk fills up half way through the values.
  Result full = runWithFileLimit({"preset", "save", keep.string(), "--set", "speaker=on"}, KT_Application::presetSize / 2);
  EXPECT_EQ(full.rc, 1);
  EXPECT_NE(full.err.find(keep.string() + ": Cannot write params to preset file."), std::string::npos) << full.err;
  EXPECT_EQ(slurp(keep), good);

  const fs::path nowhere = dir / "no" / "such" / "dir" / "new.zelk";
  Result missing = run({"preset", "save", nowhere.string()});
  EXPECT_EQ(missing.rc, 1);
  EXPECT_NE(missing.err.find(nowhere.string() + ": Cannot open preset file."), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(nowhere));
  EXPECT_TRUE(leftovers().empty());

  ASSERT_EQ(run({"preset", "save", keep.string(), "--set", "speaker=on"}).rc, 0);
  EXPECT_NE(slurp(keep), good);
  Result shown = run({"preset", "show", keep.string()});
  EXPECT_NE(shown.out.find("speaker     Speaker  On/Off   On"), std::string::npos) << shown.out;
  EXPECT_TRUE(leftovers().empty());
}

// Waits until the render by process pid has begun writing out (its
// temporary file beside the output).
bool partAppears(const fs::path& out, pid_t pid) {
  // With the process id in the prefix, a file left by another render cannot be mistaken for this
  // one's.
  const std::string prefix = ".vx-" + std::to_string(pid) + "-";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    for (const auto& entry : fs::directory_iterator(out.parent_path())) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
    }
    // Ends the wait when no such file turns up, for example because the tool failed at once. A
    // render that finishes between two looks is also missed, so the caller needs an input that
    // takes a while.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Stopped by any of the usual signals, a render removes its partial output
// and leaves the target as it was.
TEST_F(Tool, StoppedRenderLeavesNoPartialFile) {
  // Long enough that the render is still running when the signal comes.
  const fs::path in = writeInput("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 8000 * 600);
  const fs::path out = dir / "out.wav";
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t pid = start({"render", in.string(), out.string()});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(partAppears(out, pid)) << "the render never started";
    ::kill(pid, sig);
    Result r = finish(pid);
    // Exit code 1 shows that the tool caught the signal and ended by itself; killed by SIGINT, it
    // would have come back from reap as 130.
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_NE(r.err.find("interrupted; " + out.string() + " was not written"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(leftovers().empty());
  }

  // Started with hang-ups ignored, as under nohup, it carries on through one.
  const fs::path shorter = writeInput("shorter.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 8000 * 30);
  // An ignored signal stays ignored in a spawned program, whereas a handler would be reset. The
  // test process takes its old setting back right after the start.
  auto previous = std::signal(SIGHUP, SIG_IGN);
  const pid_t pid = start({"render", shorter.string(), out.string()});
  std::signal(SIGHUP, previous);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(partAppears(out, pid)) << "the render never started";
  ::kill(pid, SIGHUP);
  Result r = finish(pid);
  EXPECT_EQ(r.rc, 0) << r.err;
  // 240000 frames, the full input: the hang-up did not shorten the render.
  EXPECT_EQ(readAudio(out).info.frames, 8000 * 30);
  EXPECT_TRUE(leftovers().empty());
}

// Writing into a FIFO that nobody reads waits for a reader, but Ctrl-C and
// kill end the wait at once, as they end a render.
TEST_F(Tool, StopSignalsEndAWaitForAFifosReader) {
  const fs::path in = writeInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);
  const fs::path fifo = dir / "nobody.wav", presetFifo = dir / "nobody.zelk";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(presetFifo.c_str(), 0644), 0);
  const std::vector<std::vector<std::string>> commands = {{"render", in.string(), fifo.string()},
                                                          {"preset", "save", presetFifo.string()}};
  for (const auto& command : commands) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(command[0] + " " + strsignal(sig));
      const pid_t pid = start(command);
      ASSERT_GT(pid, 0);
      // Its temporary file, in the scratch folder, is made once the signals are taken.
      EXPECT_TRUE(partAppears(dir / "x", pid)) << "it never started writing";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(pid, sig);
      Result r = finishWithin(pid, 10);
      EXPECT_EQ(r.rc, 1) << r.err;
      EXPECT_NE(r.err.find("interrupted; " + command.back() + " was not written"), std::string::npos) << r.err;
      EXPECT_TRUE(fs::is_fifo(command.back()));
      EXPECT_TRUE(leftovers().empty());
    }
  }
}

// A render killed outright (SIGKILL) cannot remove its temporary file; the
// next run into that folder removes such files of processes that are gone,
// and only those.
TEST_F(Tool, AKilledRunsTemporaryFileGoesWithTheNextRun) {
  const fs::path in = writeInput("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 8000 * 600);
  const fs::path out = dir / "out.wav";
  const pid_t killed = start({"render", in.string(), out.string()});
  ASSERT_GT(killed, 0);
  EXPECT_TRUE(partAppears(out, killed)) << "the render never started";
  ::kill(killed, SIGKILL);
  finish(killed);
  ASSERT_EQ(leftovers().size(), 1u);

  // Files of the pattern whose process lives (this test), and names that
  // only look alike, stay.
  const std::string live = ".vx-" + std::to_string(getpid()) + "-abcdef";
  for (const std::string& name : {live, std::string(".vx-notapid-abcdef"), std::string(".vx-12-abc")}) {
    std::ofstream(dir / name) << "x";
  }
  const fs::path small = writeInput("small.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);
  Result r = run({"render", small.string(), (dir / "next.wav").string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::vector<std::string> left = leftovers();
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
            (std::set<std::string>{".vx-12-abc", live, ".vx-notapid-abcdef"}));
}

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> rgba;  // one word per pixel
};

// The PNG file decoded; an empty picture when it is none.
Picture readPng(const fs::path& p) {
  Picture pic;
  png_image image{};
  // libpng's simplified interface wants the structure zeroed and the version set before the first
  // call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, p.c_str())) return pic;
  image.format = PNG_FORMAT_RGBA;
  // PNG_FORMAT_RGBA gives 4 bytes per pixel, so one 32-bit word takes one pixel. Row stride 0 in
  // the read below means rows without gaps.
  std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return pic;
  }
  // Filled in only after a complete read, so a damaged file comes back as an empty picture and not
  // as a partial one.
  pic.width = image.width;
  pic.height = image.height;
  pic.rgba = std::move(pixels);
  return pic;
}

// Pixels that differ, inside the rectangle (x0, y0)-(x1, y1) or, with
// outside, everywhere else.
struct Area {
  uint32_t x0 = 0, y0 = 0, x1 = ~0u, y1 = ~0u;
  bool outside = false;
};
size_t differingPixels(const Picture& a, const Picture& b, Area area = {}) {
  size_t n = 0;
  for (size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) {
    const uint32_t x = static_cast<uint32_t>(i % a.width), y = static_cast<uint32_t>(i / a.width);
    const bool in = x >= area.x0 && x < area.x1 && y >= area.y0 && y < area.y1;
    if (in != area.outside) n += a.rgba[i] != b.rgba[i];
  }
  return n;
}

TEST_F(Tool, SnapshotIsThePanelAsPng) {
  const fs::path plain = dir / "editor.png";
  Result r = run({"snapshot", plain.string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  const Picture panel = readPng(plain);
  ASSERT_EQ(panel.width, 488u);
  ASSERT_EQ(panel.height, 362u);
  // A drawn panel, not a blank or flat picture.
  const std::set<uint32_t> colours(panel.rgba.begin(), panel.rgba.end());
  EXPECT_GT(colours.size(), 100u);

  // A switch's lamp and a knob each change their own few pixels; a preset
  // draws the same as the same settings given by --set.
  const fs::path preset = dir / "off.zelk";
  ASSERT_EQ(run({"preset", "save", preset.string(), "--set", "speaker=off"}).rc, 0);
  const struct {
    const char* what;
    std::vector<std::string> options;
  } cases[] = {
      {"speaker switch by --set", {"--set", "speaker=off"}},
      {"speaker switch by --preset", {"--preset", preset.string()}},
      {"cutoff knob", {"--set", "cutoff.2=-36"}},
  };
  std::vector<Picture> changed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path png = dir / ("changed-" + std::to_string(changed.size()) + ".png");
    std::vector<std::string> args = {"snapshot", png.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result shot = run(args);
    ASSERT_EQ(shot.rc, 0) << shot.err;
    changed.push_back(readPng(png));
    ASSERT_EQ(changed.back().rgba.size(), panel.rgba.size());
    const size_t n = differingPixels(panel, changed.back());
    EXPECT_GT(n, 20u);
    EXPECT_LT(n, panel.rgba.size() / 10);
  }
  // The same but for the strip's preset part: the file's name, or the
  // defaults' marked as changed; a file loaded is a step to undo.
  const Area name{20, 300, 250, 346};
  EXPECT_EQ(differingPixels(changed[0], changed[1], Area{name.x0, name.y0, name.x1, name.y1, true}), 0u);
  EXPECT_GT(differingPixels(changed[0], changed[1], name), 0u);
  EXPECT_GT(differingPixels(changed[0], changed[2]), 0u);
  EXPECT_TRUE(leftovers().empty());
}

// Where two pictures of the same size differ visibly: left, top, right,
// bottom. The panel's tiles are not quite opaque, so what a cell held
// before shows through by a level or two: such differences do not count.
std::array<size_t, 4> changedBox(const Picture& a, const Picture& b) {
  std::array<size_t, 4> box{SIZE_MAX, SIZE_MAX, 0, 0};
  auto visibly = [](uint32_t p, uint32_t q) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int d = static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF);
      if (d > 8 || d < -8) return true;
    }
    return false;
  };
  for (size_t y = 0; y < a.height; ++y)
    for (size_t x = 0; x < a.width; ++x) {
      const size_t i = y * a.width + x;
      if (!visibly(a.rgba[i], b.rgba[i])) continue;
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
    }
  return box;
}

// --scale 2 draws the panel for a screen of twice the density: twice the
// size each way, and a knob turned by --set changes the pixels of twice its
// place at the normal size.
TEST_F(Tool, SnapshotAtAScaleIsThePanelDrawnLarger) {
  const struct {
    const char* scale;
    size_t percent;
  } scales[] = {{"1", 100}, {"1.5", 150}, {"2", 200}};
  std::vector<std::array<size_t, 4>> boxes;
  for (const auto& sc : scales) {
    SCOPED_TRACE(sc.scale);
    const fs::path plain = dir / (std::string("at-") + sc.scale + ".png");
    const fs::path turned = dir / (std::string("turned-at-") + sc.scale + ".png");
    ASSERT_EQ(run({"snapshot", plain.string(), "--scale", sc.scale}).rc, 0);
    ASSERT_EQ(run({"snapshot", "--scale=" + std::string(sc.scale), turned.string(), "--set", "cutoff.2=-36"}).rc, 0);
    const Picture a = readPng(plain), b = readPng(turned);
    EXPECT_EQ(a.width, 488 * sc.percent / 100);
    EXPECT_EQ(a.height, 362 * sc.percent / 100);
    boxes.push_back(changedBox(a, b));
  }
  // The knob and its value text at 100, and their place at 150 and 200.
  ASSERT_LT(boxes[0][0], boxes[0][2]);
  for (size_t k = 1; k < boxes.size(); ++k)
    for (size_t e = 0; e < 4; ++e) {
      const double want = static_cast<double>(boxes[0][e]) * static_cast<double>(scales[k].percent) / 100.0;
      EXPECT_NEAR(static_cast<double>(boxes[k][e]), want, 4.0) << scales[k].scale << " edge " << e;
    }
}

// The levels the demo prints are those of the files it wrote, row by row.
TEST_F(Tool, DemoFromNothing) {
  // Neither directory exists yet, so the demo has to create both levels.
  const fs::path out = dir / "demo" / "nested";
  Result r = run({"demo", out.string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  for (const char* f : {"dry.wav", "default.wav", "crunch.wav", "fuzz.wav", "default.zelk", "crunch.zelk",
                        "fuzz.zelk", "editor.png"}) {
    EXPECT_TRUE(fs::exists(out / f)) << f;
  }
  EXPECT_NE(r.out.find("peak dBFS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RMS dBFS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("real time"), std::string::npos) << r.out;
  const std::pair<const char*, const char*> rows[] = {
      {"dry (input)", "dry.wav"}, {"default", "default.wav"}, {"crunch", "crunch.wav"}, {"fuzz", "fuzz.wav"}};
  for (const auto& [label, file] : rows) {
    SCOPED_TRACE(label);
    // The space after the label keeps "default" from matching a longer word, and the newline ties
    // it to the start of a row.
    const size_t at = r.out.find("\n  " + std::string(label) + " ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Skips the newline, the two spaces and the label, 3 characters plus its length, so that the
    // next two numbers are the peak and the RMS level.
    std::istringstream line(r.out.substr(at + 3 + std::string(label).size()));
    double peakDb = 0.0, rmsDb = 0.0;
    ASSERT_TRUE(line >> peakDb >> rmsDb) << r.out.substr(at, 60);
    // The left channel, as the demo measures it.
    const Audio a = readAudio(out / file);
    ASSERT_EQ(a.info.channels, 2);
    double peak = 0.0, sum = 0.0;
    for (size_t i = 0; i < a.samples.size(); i += 2) {
      peak = std::max(peak, std::fabs(static_cast<double>(a.samples[i])));
      sum += static_cast<double>(a.samples[i]) * a.samples[i];
    }
    ASSERT_GT(peak, 0.0);
    // The printed figure is rounded. One decimal would be off by at most 0.05, which 0.06 allows.
    EXPECT_NEAR(peakDb, 20.0 * std::log10(peak), 0.06);
    // Divides by frames, not by the sample count, because the sum took only one of the two
    // channels.
    EXPECT_NEAR(rmsDb, 20.0 * std::log10(std::sqrt(sum / static_cast<double>(a.info.frames))), 0.06);
    // An RMS level cannot exceed the peak, so this also catches swapped columns.
    EXPECT_LT(rmsDb, peakDb);
  }
  EXPECT_NE(readAudio(out / "crunch.wav").samples, readAudio(out / "fuzz.wav").samples);
  // The presets it wrote are the ones it played.
  Result shown = run({"preset", "show", (out / "fuzz.zelk").string()});
  EXPECT_NE(shown.out.find("speaker     Speaker  On/Off   Off"), std::string::npos) << shown.out;
}

}  // namespace
