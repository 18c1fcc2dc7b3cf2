// ktsh run as a user runs it: scripts over sound files.
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Result {
  int rc = -1;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A plucked tone with a noisy attack, loud enough to drive the shaper.
std::vector<float> signal(int rate, int frames) {
  std::vector<float> x(static_cast<std::size_t>(frames));
  uint32_t noise = 12345;
  for (int i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    noise = noise * 1664525u + 1013904223u;
    double attack = std::exp(-t * 40.0) * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
    x[static_cast<std::size_t>(i)] =
        static_cast<float>(0.6 * std::exp(-t * 3.0) * std::sin(2 * M_PI * 196.0 * t) + 0.3 * attack);
  }
  return x;
}

class KtshTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("ktsh-test-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Result run(std::vector<std::string> args, const fs::path& stdinFile = "/dev/null") {
    std::vector<std::string> env = {"HOME=" + dir.string(), "PATH=/usr/bin:/bin",
                                    std::string("VENTRIX_PLUGIN=") + VENTRIX_MODULE};
    std::vector<char*> argv, envp;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    const fs::path errPath = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    Result r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      if (waitpid(pid, &status, 0) == pid) r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.err = slurp(errPath);
    return r;
  }

  fs::path script(const std::string& name, const std::string& text) {
    fs::path p = dir / name;
    std::ofstream(p) << text;
    return p;
  }

  fs::path writeFloat(const std::string& name, const std::vector<float>& x, int rate,
                      int subtype = SF_FORMAT_FLOAT) {
    fs::path p = dir / name;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    if (f) {
      sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size()));
      sf_close(f);
    }
    return p;
  }

  // Channel 0 of a file as floats, or as libsndfile's 32-bit integers.
  static std::vector<float> readFloat(const fs::path& p, SF_INFO* info = nullptr) {
    SF_INFO i{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &i);
    if (!f) return {};
    std::vector<float> all(static_cast<std::size_t>(i.frames * i.channels)), first;
    sf_readf_float(f, all.data(), i.frames);
    sf_close(f);
    for (sf_count_t k = 0; k < i.frames; ++k) first.push_back(all[static_cast<std::size_t>(k * i.channels)]);
    if (info) *info = i;
    return first;
  }
  static std::vector<int32_t> readInt(const fs::path& p) {
    SF_INFO i{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &i);
    if (!f) return {};
    std::vector<int32_t> all(static_cast<std::size_t>(i.frames * i.channels));
    sf_readf_int(f, all.data(), i.frames);
    sf_close(f);
    return all;
  }

  fs::path dir;
};

// Word for word, in float files and in integer ones: both tools take an
// integer file's samples as floats, as a host gives them to the plug-in,
// and write them back through the same conversion.
TEST_F(KtshTool, TheVentrixScriptRendersWhatThePluginRenders) {
  for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
    for (int rate : {44100, 48000, 96000}) {
      SCOPED_TRACE(testing::Message() << "subtype " << subtype << ", " << rate << " Hz");
      const fs::path in = writeFloat("in.wav", signal(rate, 3 * rate), rate, subtype);
      const fs::path byScript = dir / "script.wav", byPlugin = dir / "plugin.wav";
      Result s = run({KTSH_TOOL, KTSH_EXAMPLES "/ventrix.kt", "-i", in, "-o", byScript});
      ASSERT_EQ(s.rc, 0) << s.err;
      Result p = run({VENTRIX_TOOL, "render", in, byPlugin});
      ASSERT_EQ(p.rc, 0) << p.err;
      SF_INFO infoA{}, infoB{};
      const std::vector<float> a = readFloat(byScript, &infoA), b = readFloat(byPlugin, &infoB);
      EXPECT_EQ(infoA.format & SF_FORMAT_SUBMASK, subtype);
      EXPECT_EQ(infoB.format & SF_FORMAT_SUBMASK, subtype);
      const std::vector<int32_t> wordsA = readInt(byScript), wordsB = readInt(byPlugin);
      ASSERT_EQ(a.size(), b.size());
      std::size_t differing = 0;
      double peak = 0;
      for (std::size_t i = 0; i < a.size(); ++i) {
        // The plug-in's file is stereo: its first channel.
        differing += a[i] != b[i] || wordsA[i] != wordsB[2 * i];
        peak = std::max(peak, static_cast<double>(std::fabs(a[i])));
      }
      EXPECT_EQ(differing, 0u) << "of " << a.size();
      EXPECT_GT(peak, 0.05);  // the graph made sound, not silence
    }
  }
}

TEST_F(KtshTool, EveryExampleRunsOnAFile) {
  const std::vector<float> x = signal(44100, 30000);
  const fs::path in = writeFloat("in.wav", x, 44100);
  int examples = 0;
  for (const auto& entry : fs::directory_iterator(KTSH_EXAMPLES)) {
    if (entry.path().extension() != ".kt") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++examples;
    const fs::path out = dir / (entry.path().stem().string() + ".wav");
    Result r = run({KTSH_TOOL, entry.path(), "-i", in, "-o", out});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<float> y = readFloat(out);
    ASSERT_EQ(y.size(), x.size());
    double difference = 0, energy = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      difference += std::fabs(static_cast<double>(y[i]) - x[i]);
      energy += std::fabs(static_cast<double>(y[i]));
    }
    EXPECT_GT(energy, 1.0);      // it made sound
    EXPECT_GT(difference, 1.0);  // and did something to it
  }
  EXPECT_GT(examples, 0);
}

TEST_F(KtshTool, IntegerFilesPassThroughExactly) {
  const fs::path copy = script("copy.kt",
                               "$pipe = KT_Soundpipe -bl 100\n$in = KT_Buffer\n$out = KT_Buffer\n"
                               "KT_Effect_Copy -i $in -o $out\n");
  for (int subtype : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
    SCOPED_TRACE(subtype);
    const fs::path in = dir / "in.wav", out = dir / "out.wav";
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | subtype;
    std::vector<int32_t> frames;
    for (int i = 0; i < 1234; ++i) {
      int32_t v = static_cast<int32_t>(std::sin(i * 0.05) * 2.1e9);
      frames.push_back(v);
      frames.push_back(-v);  // the second channel is not used
    }
    frames[0] = INT32_MIN;
    frames[2] = INT32_MAX;
    SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_int(f, frames.data(), 1234);
    sf_close(f);
    Result r = run({KTSH_TOOL, copy, "-i", in, "-o", out});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("only the first is used"), std::string::npos);
    SF_INFO outInfo{};
    std::vector<int32_t> expected, got = readInt(out);
    readFloat(out, &outInfo);
    EXPECT_EQ(outInfo.format, info.format);
    EXPECT_EQ(outInfo.samplerate, 22050);
    std::vector<int32_t> original = readInt(in);
    for (std::size_t i = 0; i < original.size(); i += 2) expected.push_back(original[i]);
    EXPECT_EQ(got, expected);
  }
}

TEST_F(KtshTool, FailuresSayWhereAndExitNonZero) {
  const fs::path in = writeFloat("in.wav", signal(48000, 4800), 48000);
  const fs::path out = dir / "out.wav";
  struct Case {
    std::string script;
    std::vector<std::string> extra;
    std::string message;
  };
  const Case cases[] = {
      {"$pipe = KT_Soundpipe -bl 64\n\nKT_Effect_Lopass -q 3\n", {}, "bad.kt:3: '-q': KT_Effect_Lopass has no option 'q'"},
      {"$pipe = KT_Soundpipe -bl 64\n$in = KT_Buffer\n", {"-i", in, "-o", out}, "must name its input and output buffers"},
      {"$in = KT_Buffer\n$out = KT_Buffer\n", {"-i", in, "-o", out}, "left no KT_Soundpipe that can run"},
      {"$pipe = KT_Soundpipe\n$in = KT_Buffer\n$out = KT_Buffer\n", {"-i", in, "-o", out}, "block length is 0"},
      {"$pipe = KT_Soundpipe -bl 8\n", {"-i", in, "-o", in}, "the output file is the input file"},
      {"$pipe = KT_Soundpipe -bl 8\n", {"-i", (dir / "missing.wav").string(), "-o", out}, "no such file"},
      // Timed commands that fail while the file runs: the name has gone, or
      // the pipe would overrun $in.
      {"$spare = KT_Buffer -l 16\n$pipe = KT_Soundpipe -bl 64\n$in = KT_Buffer\n$out = KT_Buffer\n"
       "KT_Effect_Copy -i $in -o $out\nat 0.01 $spare -l 8\n$spare -delete\n",
       {"-i", in, "-o", out},
       "bad.kt:6: '$spare': $spare is not defined"},
      // A pipe that lost one of its buffers never runs again.
      {"$pipe = KT_Soundpipe -bl 64\n$in = KT_Buffer\n$out = KT_Buffer\nKT_Effect_Copy -i $in -o $out\n"
       "$spare = KT_Buffer\n$spare -delete\n",
       {"-i", in, "-o", out},
       "left no KT_Soundpipe that can run the file"},
      {"$pipe = KT_Soundpipe -bl 64\n$in = KT_Buffer\n$out = KT_Buffer\nat 0.01 $pipe -bl 128\n",
       {"-i", in, "-o", out},
       "a timed command changed the pipe, its block length or the buffers $in and $out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<std::string> args = {KTSH_TOOL, script("bad.kt", c.script).string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Result r = run(args);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_EQ(readFloat(in).size(), 4800u);  // the refused run left its input alone
}

TEST_F(KtshTool, ReadsAScriptFromStandardInput) {
  const fs::path in = writeFloat("in.wav", std::vector<float>(1000, 0.5f), 8000);
  const fs::path out = dir / "out.wav";
  const fs::path text = script("half.kt",
                               "$pipe = KT_Soundpipe -bl 128\n$in = KT_Buffer\n$out = KT_Buffer\n"
                               "KT_Effect_Koef -i $in -o $out -oper mul -k 0.5\n");
  Result r = run({KTSH_TOOL, "-", "-i", in, "-o", out}, text);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<float> y = readFloat(out);
  ASSERT_EQ(y.size(), 1000u);
  for (float v : y) ASSERT_NEAR(v, 0.25f, 0.005f);  // the coefficient is held in steps of 1/127
}

TEST_F(KtshTool, ATimedCommandRunsBeforeTheFirstBlockAtOrAfterItsTime) {
  // 8000 Hz in blocks of 100: blocks start every 12.5 ms. The gain goes
  // from 1 to 0.5 (0.9921875 and 0.49609375 are 1 and 0.5 in steps of 1/127).
  const fs::path in = writeFloat("in.wav", std::vector<float>(1000, 0.5f), 8000);
  const fs::path out = dir / "out.wav";
  struct Case {
    std::string at;
    int firstHalved;  // -1: never
    std::string said;
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"0.05", 400, ""},    // a block starts at 400
      {"0.0501", 500, ""},  // the next one
      {"0.5", -1, "half.kt:5: 'at 0.5 $gain -k 0.49609375' did not run: the input ends at 0.125 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const fs::path text = script("half.kt",
                                 "$pipe = KT_Soundpipe -bl 100\n$in = KT_Buffer\n$out = KT_Buffer\n"
                                 "$gain = KT_Effect_Koef -i $in -o $out -oper mul -k 0.9921875\n"
                                 "at " + c.at + " $gain -k 0.49609375\n");
    Result r = run({KTSH_TOOL, text, "-i", in, "-o", out});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;  // "" is found in anything
    std::vector<float> y = readFloat(out);
    ASSERT_EQ(y.size(), 1000u);
    const int first = c.firstHalved < 0 ? 1000 : c.firstHalved;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(y[static_cast<std::size_t>(i)], i < first ? 0.5f : 0.25f) << i;
  }
}

// The noise gate example on a plucked tone over steady white noise: the
// noise alone comes out clearly quieter, and while the tone sounds the
// output is nearer the clean tone than the input was.
TEST_F(KtshTool, TheNoiseGateLowersSteadyNoiseAndKeepsTheSignal) {
  constexpr int rate = 44100;
  constexpr int lag = 513;  // the example's delay
  constexpr double toneFrom = 1.0, toneTo = 1.8;
  const int frames = rate * 5 / 2;
  std::vector<float> tone(static_cast<std::size_t>(frames)), noisy(tone.size());
  uint32_t seed = 2024;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    seed = seed * 1664525u + 1013904223u;
    const double noise = 0.05 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    double pluck = 0;
    if (t >= toneFrom && t < toneTo) {
      const double u = t - toneFrom;
      pluck = 0.4 * std::exp(-u * 2.0) * (std::sin(2 * M_PI * 330.0 * u) + 0.3 * std::sin(2 * M_PI * 660.0 * u));
    }
    tone[static_cast<std::size_t>(i)] = static_cast<float>(pluck);
    noisy[static_cast<std::size_t>(i)] = static_cast<float>(pluck + noise);
  }
  const fs::path in = writeFloat("noisy.wav", noisy, rate), out = dir / "clean.wav";
  Result r = run({KTSH_TOOL, KTSH_EXAMPLES "/noisegate.kt", "-i", in, "-o", out});
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::vector<float> y = readFloat(out);
  ASSERT_EQ(y.size(), noisy.size());

  // RMS over [from, to) seconds of the input's time: of the output (lag
  // samples later), or of its difference from a reference.
  auto rms = [&](const std::vector<float>& a, int shift, const std::vector<float>* minus, double from, double to) {
    double sum = 0;
    const int b = static_cast<int>(from * rate), e = static_cast<int>(to * rate);
    for (int i = b; i < e; ++i) {
      double v = a[static_cast<std::size_t>(i + shift)] - (minus ? (*minus)[static_cast<std::size_t>(i)] : 0.0f);
      sum += v * v;
    }
    return std::sqrt(sum / (e - b));
  };
  auto dB = [](double ratio) { return 20 * std::log10(ratio); };
  // The floor is learnt in the first 0.5 s; noise alone before and after the tone.
  for (auto [from, to] : {std::pair{0.6, 0.95}, std::pair{2.0, 2.45}}) {
    SCOPED_TRACE(from);
    const double change = dB(rms(y, lag, nullptr, from, to) / rms(noisy, 0, nullptr, from, to));
    EXPECT_LT(change, -15.0);
    std::printf("noise alone %.2f-%.2f s: %+.1f dB\n", from, to, change);
  }
  const double from = toneFrom + 0.02, to = toneTo - 0.02;
  const double level = dB(rms(y, lag, nullptr, from, to) / rms(tone, 0, nullptr, from, to));
  EXPECT_LT(std::fabs(level), 2.0);
  const double errorIn = rms(noisy, 0, &tone, from, to), errorOut = rms(y, lag, &tone, from, to);
  EXPECT_LT(dB(errorOut / errorIn), -4.0);
  std::printf("tone: level %+.1f dB; distance from the clean tone %+.1f dB\n", level, dB(errorOut / errorIn));
}

}  // namespace
