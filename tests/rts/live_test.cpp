// `ventrix live` run as a user runs it, on a private JACK dummy server or
// an ALSA null PCM: what it plays matches `ventrix render` of the same
// signal, and the faults a user meets end it with a clear message.
#include <fcntl.h>
#include <jack/jack.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// After gtest: Xlib's macros clash with its names.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rts/jack_server.h"
#include "support/test_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
constexpr int kPeriod = 256;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15000ms) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

bool writeWav(const fs::path& path, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const sf_count_t n = sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
  return n == static_cast<sf_count_t>(samples.size());
}

// The first channel of a file.
std::vector<float> readLeft(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, all.data(), info.frames);
  sf_close(f);
  std::vector<float> left(static_cast<size_t>(info.frames));
  for (size_t i = 0; i < left.size(); ++i) left[i] = all[i * static_cast<size_t>(info.channels)];
  return left;
}

// A plucked-ish test signal, a whole number of periods long.
std::vector<float> testSignal() {
  std::vector<float> s(96 * kPeriod);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    s[i] = static_cast<float>(0.6 * std::exp(-4.0 * t) * (std::sin(2 * M_PI * 110 * t) + 0.5 * std::sin(2 * M_PI * 330 * t)));
  }
  return s;
}

class Live : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ventrix-live-test-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Never a real card: ALSA's default is a null PCM here.
    std::ofstream(dir / "asound.conf") << "pcm.!default { type null }\n";
    std::ofstream(dir / "lsan.supp") << "leak:libfontconfig\nleak:libdb-5.3.so\n";
  }
  void TearDown() override {
    for (pid_t p : running) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    fs::remove_all(dir);
  }

  pid_t start(const std::vector<std::string>& toolArgs, const std::string& server, const std::string& tag) {
    std::vector<std::string> args = {VENTRIX_TOOL};
    args.insert(args.end(), toolArgs.begin(), toolArgs.end());
    std::vector<std::string> env = {std::string("VENTRIX_PLUGIN=") + VENTRIX_MODULE,
                                    "HOME=" + dir.string(),
                                    "PATH=/usr/bin:/bin",
                                    "JACK_DEFAULT_SERVER=" + server,
                                    "JACK_NO_START_SERVER=1",
                                    "JACK_NO_AUDIO_RESERVATION=1",
                                    "ALSA_CONFIG_PATH=" + (dir / "asound.conf").string(),
                                    "LSAN_OPTIONS=suppressions=" + (dir / "lsan.supp").string()};
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> argv, envp;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / (tag + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / (tag + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) running.push_back(pid);
    return pid;
  }

  // The exit code, or -1 when it did not end in time (it is killed then).
  int finish(pid_t pid, std::chrono::milliseconds limit = 20000ms) {
    int status = 0;
    bool ended = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    std::erase(running, pid);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int run(const std::vector<std::string>& args, const std::string& server, const std::string& tag) {
    return finish(start(args, server, tag));
  }

  std::string out(const std::string& tag) { return slurp(dir / (tag + ".out")); }
  std::string err(const std::string& tag) { return slurp(dir / (tag + ".err")); }

  fs::path dir;
  std::vector<pid_t> running;
};

bool portExists(jack_client_t* c, const char* name) {
  jack_port_t* p = jack_port_by_name(c, name);
  return p != nullptr;
}

// Two clients of the test: feed plays the signal into ventrix once armed,
// tap records ventrix's left output from the same cycle on.
struct FeedAndTap {
  const std::vector<float>* signal = nullptr;
  std::vector<float> recorded;
  std::atomic<bool> armed{false};
  std::atomic<bool> playing{false};
  std::atomic<jack_nframes_t> startFrame{0};
  size_t fed = 0;
  std::atomic<size_t> taken{0};
  jack_client_t* feed = nullptr;
  jack_client_t* tap = nullptr;
  jack_port_t* feedOut = nullptr;
  jack_port_t* tapIn = nullptr;

  static int feedProcess(jack_nframes_t n, void* arg) {
    auto* s = static_cast<FeedAndTap*>(arg);
    auto* o = static_cast<float*>(jack_port_get_buffer(s->feedOut, n));
    if (s->armed.load() && !s->playing.load()) {
      s->startFrame.store(jack_last_frame_time(s->feed));
      s->playing.store(true);
    }
    for (jack_nframes_t i = 0; i < n; ++i) {
      o[i] = s->playing.load() && s->fed < s->signal->size() ? (*s->signal)[s->fed++] : 0.0f;
    }
    return 0;
  }
  static int tapProcess(jack_nframes_t n, void* arg) {
    auto* s = static_cast<FeedAndTap*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(s->tapIn, n));
    if (!s->playing.load() || jack_last_frame_time(s->tap) < s->startFrame.load()) return 0;
    size_t t = s->taken.load();
    for (jack_nframes_t i = 0; i < n && t < s->recorded.size(); ++i) s->recorded[t++] = in[i];
    s->taken.store(t);
    return 0;
  }

  // Empty, or the step that failed.
  std::string start(const rts_test::JackServer& server, const std::vector<float>& sig) {
    signal = &sig;
    recorded.assign(sig.size(), 0.0f);
    feed = server.client("feed");
    tap = server.client("tap");
    if (!feed || !tap) return "opening the clients";
    jack_set_process_callback(feed, &FeedAndTap::feedProcess, this);
    jack_set_process_callback(tap, &FeedAndTap::tapProcess, this);
    feedOut = jack_port_register(feed, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    tapIn = jack_port_register(tap, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!feedOut || !tapIn) return "registering the ports";
    if (jack_activate(feed) != 0 || jack_activate(tap) != 0) return "activating the clients";
    if (int e = jack_connect(feed, "feed:out", "ventrix:in_1")) return "connecting ventrix:in_1: " + std::to_string(e);
    if (int e = jack_connect(tap, "ventrix:out_1", "tap:in")) return "connecting ventrix:out_1: " + std::to_string(e);
    return {};
  }
  ~FeedAndTap() {
    if (feed) jack_client_close(feed);
    if (tap) jack_client_close(tap);
  }
};

TEST_F(Live, PlaysWhatRenderWrites) {
  rts_test::JackServer server(kRate, kPeriod);
  ASSERT_TRUE(server.ready());
  const std::vector<std::string> state = {"--set", "speaker=on", "--set", "level.2=-3"};

  // The reference: silence for the plug-in to settle in, then the signal,
  // in host blocks as long as the server's periods.
  const std::vector<float> signal = testSignal();
  constexpr size_t kSettle = 64 * kPeriod;
  std::vector<float> padded(kSettle, 0.0f);
  padded.insert(padded.end(), signal.begin(), signal.end());
  ASSERT_TRUE(writeWav(dir / "in.wav", padded));
  std::vector<std::string> render = {"render", (dir / "in.wav").string(), (dir / "ref.wav").string(), "--block",
                                     std::to_string(kPeriod)};
  render.insert(render.end(), state.begin(), state.end());
  ASSERT_EQ(run(render, server.name(), "render"), 0) << err("render");
  const std::vector<float> reference = readLeft(dir / "ref.wav");
  ASSERT_EQ(reference.size(), padded.size());

  std::vector<std::string> live = {"live", "--no-editor"};
  live.insert(live.end(), state.begin(), state.end());
  pid_t pid = start(live, server.name(), "live");
  jack_client_t* watcher = server.client("watcher");
  ASSERT_NE(watcher, nullptr);
  ASSERT_TRUE(waitFor([&] { return portExists(watcher, "ventrix:out_1"); })) << err("live");
  FeedAndTap rig;
  ASSERT_EQ(rig.start(server, signal), "") << server.log();
  // Let ventrix run on silence at least as long as the reference did.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000 * kSettle / kRate + 100));
  rig.armed = true;
  ASSERT_TRUE(waitFor([&] { return rig.taken.load() == signal.size(); }))
      << rig.taken.load() << "\n" << out("live") << err("live") << server.log();
  jack_client_close(watcher);
  ::kill(pid, SIGINT);
  EXPECT_EQ(finish(pid), 0) << err("live");
  EXPECT_NE(out("live").find("latency"), std::string::npos) << out("live");
  EXPECT_NE(out("live").find("under-run"), std::string::npos) << out("live");

  double peak = 0.0, worst = 0.0;
  for (size_t i = 0; i < signal.size(); ++i) {
    peak = std::max(peak, std::fabs(double{reference[kSettle + i]}));
    worst = std::max(worst, std::fabs(double{rig.recorded[i]} - reference[kSettle + i]));
  }
  EXPECT_GT(peak, 0.01);
  EXPECT_EQ(worst, 0.0) << "largest difference from render: " << worst << " of peak " << peak;
}

TEST_F(Live, FaultsEndWithAClearMessage) {
  rts_test::JackServer server(kRate, kPeriod);
  ASSERT_TRUE(server.ready());
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } const cases[] = {
      {{"live", "--no-editor", "--device", "rtsnosuchpcm"}, "cannot open the sound device 'rtsnosuchpcm'"},
      {{"live", "--no-editor", "--device", "jack:rtsnosuchserver"}, "no JACK server named 'rtsnosuchserver'"},
      {{"live", "--no-editor", "--rate", "44100"}, "the JACK server runs at 48000 Hz with 256 frames"},
      {{"live", "--no-editor", "--buffer", "12"}, "--buffer takes a number of frames"},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string tag = "case" + std::to_string(i++);
    EXPECT_EQ(run(c.args, server.name(), tag), 1) << c.args.back();
    EXPECT_NE(err(tag).find(c.message), std::string::npos) << err(tag);
  }

  // The server killed while playing: the stream ends, ventrix says why and
  // ends by itself, with the under-run count.
  pid_t pid = start({"live", "--no-editor"}, server.name(), "killed");
  ASSERT_TRUE(waitFor([&] { return out("killed").find("playing on jack:") != std::string::npos; })) << err("killed");
  server.stop(SIGKILL);
  EXPECT_EQ(finish(pid), 1);
  EXPECT_NE(err("killed").find("the stream has ended: the JACK server stopped"), std::string::npos) << err("killed");
  EXPECT_NE(out("killed").find("under-run"), std::string::npos) << out("killed");
}

TEST_F(Live, PlaysOnAlsaWithoutAServer) {
  // No JACK server of that name: ALSA's default, a null PCM here.
  EXPECT_EQ(run({"live", "--list"}, "rtsnoserver" + std::to_string(getpid()), "list"), 0) << err("list");
  EXPECT_NE(out("list").find("default (ALSA)\n     48.0 kHz, 32 bit, stereo, 64 frames"), std::string::npos)
      << out("list");
  for (const char* rate : {"44100", "192000"}) {
    const std::string said = std::string("playing on default at ") + (rate[0] == '4' ? "44.1" : "192.0") + " kHz";
    pid_t pid = start({"live", "--no-editor", "--rate", rate, "--buffer", "512"},
                      "rtsnoserver" + std::to_string(getpid()), "alsa");
    ASSERT_TRUE(waitFor([&] { return out("alsa").find(said) != std::string::npos; })) << out("alsa") << err("alsa");
    ::kill(pid, SIGINT);
    EXPECT_EQ(finish(pid), 0) << err("alsa");
    EXPECT_NE(out("alsa").find("stopped after"), std::string::npos);
  }
}

// The window that the tool made, found by its title.
Window findWindow(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = findWindow(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

// What a window manager sends when the user closes the window.
void closeWindow(Display* display, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  XSendEvent(display, w, False, NoEventMask, &ev);
  XFlush(display);
}

std::string windowTitle(Display* display, Window w) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

class LiveEditor : public Live {
 protected:
  void SetUp() override {
    Live::SetUp();
    display = open_test_display();
    if (!display) GTEST_SKIP() << "no X display";
    // Other tests' windows come and go while the tree is searched.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
    Live::TearDown();
  }

  // Starts ventrix with its editor; the top-level window it shows, or 0.
  Window startWithEditor(const rts_test::JackServer& server) {
    pid = start({"live"}, server.name(), "editor");
    if (!waitFor([&] { return out("editor").find("close the editor window") != std::string::npos; })) return 0;
    Window w = 0;
    waitFor([&] { return (w = findWindow(display, DefaultRootWindow(display), "Ventrix")) != 0; });
    return w;
  }

  Display* display = nullptr;
  pid_t pid = -1;
};

TEST_F(LiveEditor, ClosingTheWindowEndsIt) {
  rts_test::JackServer server(kRate, kPeriod);
  ASSERT_TRUE(server.ready());
  Window w = startWithEditor(server);
  ASSERT_NE(w, 0u) << out("editor") << err("editor");
  XWindowAttributes attrs{};
  XGetWindowAttributes(display, w, &attrs);
  EXPECT_EQ(attrs.width, 488);
  EXPECT_EQ(attrs.height, 362);
  // The plug-in's editor sits inside it.
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  ASSERT_TRUE(XQueryTree(display, w, &root, &parent, &children, &n));
  if (children) XFree(children);
  EXPECT_GE(n, 1u);
  closeWindow(display, w);
  EXPECT_EQ(finish(pid), 0) << err("editor");
  EXPECT_NE(out("editor").find("stopped after"), std::string::npos);
}

TEST_F(LiveEditor, ALostServerLeavesTheEditorOpen) {
  rts_test::JackServer server(kRate, kPeriod);
  ASSERT_TRUE(server.ready());
  Window w = startWithEditor(server);
  ASSERT_NE(w, 0u) << out("editor") << err("editor");
  server.stop(SIGTERM);
  EXPECT_TRUE(waitFor([&] { return windowTitle(display, w) == "Ventrix (stopped: the JACK server stopped)"; }))
      << windowTitle(display, w);
  EXPECT_NE(err("editor").find("the stream has ended: the JACK server stopped"), std::string::npos);
  closeWindow(display, w);
  EXPECT_EQ(finish(pid), 0) << err("editor");
}

}  // namespace
