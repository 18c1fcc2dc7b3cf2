// The LV2 UI in jalv on a private JACK server with the dummy back-end:
// the editor shows (inside jalv.gtk3's window, or in a window of its own
// for the console jalv), and a knob dragged with XTest, or a preset loaded
// with the Load button, changes what the plug-in does in the host, heard
// at jalv's output.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "app/app_access.h"
#include "host_process.h"
#include "plugin/app/KT_Plugin.h"
#include "resources/ventrix_resources.h"
#include "rts/jack_server.h"
#include "support/test_display.h"

namespace {

using namespace lv2_test;

const bool g_resources = (ventrix_install_resources(), true);
constexpr const char* kClient = "ventrix_jalv";

// Feeds a tone into jalv and keeps the energy of each block that comes back.
class Probe {
 public:
  explicit Probe(const rts_test::JackServer& server) : client_(server.client("ventrix_probe")) {
    if (!client_) return;
    src_ = jack_port_register(client_, "src", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    rec_ = jack_port_register(client_, "rec", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    rate_ = static_cast<double>(jack_get_sample_rate(client_));
    jack_set_process_callback(client_, &Probe::process, this);
    if (!src_ || !rec_ || jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~Probe() {
    if (client_) jack_client_close(client_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  bool ok() const { return client_ != nullptr; }
  bool connect() {
    const std::string in = std::string(kClient) + ":in", out = std::string(kClient) + ":out_l";
    auto link = [this](const char* from, const char* to) {
      const int r = jack_connect(client_, from, to);
      return r == 0 || r == EEXIST;
    };
    return link(jack_port_name(src_), in.c_str()) && link(out.c_str(), jack_port_name(rec_));
  }
  // The mean energy of the blocks that arrive within the next span.
  double energyOver(std::chrono::milliseconds span) {
    const uint64_t from = blocks_.load();
    std::this_thread::sleep_for(span);
    const uint64_t to = blocks_.load();
    if (to == from) return -1.0;
    double sum = 0.0;
    for (uint64_t b = from; b < to; ++b) sum += energies_[b % kRing].load();
    return sum / static_cast<double>(to - from);
  }

 private:
  static constexpr std::size_t kRing = 4096;
  static int process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<Probe*>(arg);
    auto* src = static_cast<float*>(jack_port_get_buffer(self->src_, n));
    const auto* rec = static_cast<const float*>(jack_port_get_buffer(self->rec_, n));
    double energy = 0.0;
    for (jack_nframes_t i = 0; i < n; ++i) {
      // 800 Hz: the first band's tone.
      src[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 800.0 * static_cast<double>(self->frame_++) / self->rate_));
      energy += static_cast<double>(rec[i]) * rec[i];
    }
    const uint64_t b = self->blocks_.load();
    self->energies_[b % kRing].store(n ? energy / n : 0.0);
    self->blocks_.store(b + 1);
    return 0;
  }

  jack_client_t* client_;
  jack_port_t* src_ = nullptr;
  jack_port_t* rec_ = nullptr;
  double rate_ = 48000.0;
  uint64_t frame_ = 0;
  std::atomic<uint64_t> blocks_{0};
  std::atomic<double> energies_[kRing] = {};
};

std::string nameOf(Display* d, Window w) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(d, w, &name) && name) out = name;
  if (name) XFree(name);
  return out;
}

std::string classOf(Display* d, Window w) {
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_name) out = hint.res_name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return out;
}

// Windows of the X tree, each with the top-level window it sits in.
void walk(Display* d, Window w, Window top, std::vector<std::pair<Window, Window>>& out) {
  Window root, up, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &up, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    const Window t = top ? top : children[i];
    out.emplace_back(children[i], t);
    walk(d, children[i], t, out);
  }
  if (children) XFree(children);
}

bool sized(Display* d, Window w, int width, int height) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.width == width && a.height == height && a.map_state == IsViewable;
}

// Clients own the windows whose ids share the bits above the server's
// resource mask, which every connection is told (Xlib keeps it as the
// display's fourth private word).
bool sameClient(Display* d, Window a, Window b) {
  const XID mask = reinterpret_cast<_XPrivDisplay>(d)->private4;
  return (a & ~mask) == (b & ~mask);
}

struct JalvCase {
  const char* name;
  const char* program;
  bool console;  // the editor in a window of its own (show interface)
  // How far the drag turns the output up, in dB. jalv.gtk3 tells the editor
  // the host's values first, so the knob starts from -48 dB and 30 of its
  // hundred frames are some 14.5 dB; the console jalv tells it none, and the
  // knob starts from its default, -12.1 dB.
  double minDb, maxDb;
};

void PrintTo(const JalvCase& c, std::ostream* out) { *out << c.name; }

class Lv2Jalv : public ::testing::TestWithParam<JalvCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_resources);
    if (!installed(GetParam().program)) GTEST_SKIP() << GetParam().program << " is not installed (apt-get install jalv)";
    // GTK hosts hang at start with the sanitizers' runtimes preloaded; the
    // optimised build runs them.
    if (!GetParam().console && sanitizedBuild()) GTEST_SKIP() << GetParam().program << " does not start with the sanitizers' runtimes preloaded";
    display = open_test_display();
    if (!display) GTEST_SKIP() << "no X display";
    int ev, err, major, minor;
    if (!XTestQueryExtension(display, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTest";
  }
  void TearDown() override {
    if (jalv.pid > 0) {
      // Showing an editor, jalv ends on SIGINT alone.
      ::kill(jalv.pid, SIGINT);
      wait(jalv, std::chrono::seconds(10), SIGKILL);
    }
    if (display) XCloseDisplay(display);
  }

  // The editor's window once it shows, and the top-level window it is in.
  bool findEditor(Window& editor, Window& top) {
    for (int i = 0; i < 200; ++i) {
      std::vector<std::pair<Window, Window>> windows;
      walk(display, DefaultRootWindow(display), 0, windows);
      for (const auto& [w, t] : windows) {
        const bool ours = GetParam().console ? w == t && nameOf(display, w) == "Ventrix"
                                             : w != t && nameOf(display, w) == "Window" && classOf(display, t) == "jalv.gtk3";
        if (ours && sized(display, w, 488, 362)) {
          editor = w;
          top = t;
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Starts jalv with the first band alone, at its lowest level; its ports
  // connected to the probe and its editor shown. extra: more of jalv's
  // environment.
  void launch(const rts_test::JackServer& server, Probe& probe, std::vector<std::string> extra) {
    const fs::path lv2Path = privateLv2Path(dir.path(), VENTRIX_LV2_BUNDLE);
    std::vector<std::string> args = {GetParam().program, "-n", kClient, "-x", "-c", "level_1=-48", "-c", "state_2=0",
                                     "-c", "state_3=0"};
    if (GetParam().console) args.push_back("-s");
    args.push_back("urn:northbank-audio:ventrix");
    extra.insert(extra.end(), {"LV2_PATH=" + lv2Path.string() + ":/usr/lib/lv2", "JACK_DEFAULT_SERVER=" + server.name(),
                               "JACK_NO_START_SERVER=1", "JACK_NO_AUDIO_RESERVATION=1"});
    jalv = spawn(args, hostEnvironment(extra), dir.path() / "jalv.log");
    ASSERT_GT(jalv.pid, 0);
    // jalv's ports can be connected once it is active, a little after they appear.
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
      connected = probe.connect();
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(connected) << "no ports of jalv to connect:\n" << slurp(jalv.log);
    ASSERT_TRUE(findEditor(editor, top)) << "jalv shows no editor of ours:\n" << slurp(jalv.log);
    XRaiseWindow(display, top);
  }
  // The pointer to (x, y) of the editor, then a turn of jalv's idle.
  void pointerTo(int x, int y) {
    int rx, ry;
    Window unused;
    XTranslateCoordinates(display, editor, DefaultRootWindow(display), x, y, &rx, &ry, &unused);
    XTestFakeMotionEvent(display, -1, rx, ry, 0);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  void button(bool down) {
    XTestFakeButtonEvent(display, 1, down, 0);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }

  ScratchDir dir;
  Display* display = nullptr;
  Child jalv;
  Window editor = 0, top = 0;
};

TEST_P(Lv2Jalv, ShowsTheEditorAndADraggedKnobReachesThePlugin) {
  rts_test::JackServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  Probe probe(server);
  ASSERT_TRUE(probe.ok());
  launch(server, probe, {});
  if (HasFatalFailure()) return;
  // The editor's own connection drew it: jalv did not fall back to sliders.
  if (!GetParam().console) {
    EXPECT_FALSE(sameClient(display, editor, top));
  }

  const double before = probe.energyOver(std::chrono::milliseconds(500));
  ASSERT_GE(before, 0.0) << "no audio from jalv";

  KT_Plugin layout;
  const KT_Wid* knob = layout.application().params[KT_Application::P_LEVEL]->widget;
  ASSERT_NE(knob, nullptr);
  const int x = knob->l + knob->w / 2, y = knob->t + knob->h / 2;
  pointerTo(x, y);
  XTestFakeButtonEvent(display, 1, True, 0);
  for (int dy = 3; dy <= 30; dy += 3) pointerTo(x, y - dy);
  XTestFakeButtonEvent(display, 1, False, 0);
  XTestFakeMotionEvent(display, -1, 0, 0, 0);
  XSync(display, False);

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double after = probe.energyOver(std::chrono::milliseconds(500));
  ASSERT_GT(before, 0.0);
  const double db = 10.0 * std::log10(after / before);
  EXPECT_GT(db, GetParam().minDb) << "the drag did not reach the plug-in:\n" << slurp(jalv.log);
  EXPECT_LT(db, GetParam().maxDb);
}

// The Load button in the host: while the file chooser is open, jalv's
// idle goes on turning the editor (a knob under the pointer lights up),
// and the preset chosen then reaches the plug-in in the host.
TEST_P(Lv2Jalv, APresetChosenWhileTheHostTurnsReachesThePlugin) {
  // A stand-in for the desktop's chooser, first on jalv's PATH: it notes
  // its start and answers what the file "go" holds once it is there.
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\n"
                                   "echo $$ > \"$FAKE_DIR/started\"\n"
                                   "n=0\n"
                                   "while [ ! -e \"$FAKE_DIR/go\" ] && [ $n -lt 3000 ]; do\n"
                                   "  n=$((n+1)); /bin/sleep 0.01\n"
                                   "done\n"
                                   "/bin/cat \"$FAKE_DIR/go\"\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  // The first band alone at its default level, 36 dB above where jalv
  // starts it.
  const fs::path preset = dir.path() / "band1.zelk";
  {
    KT_Plugin p;
    p.setPlain(KT_Application::P_STATE + 1, 0.0f);
    p.setPlain(KT_Application::P_STATE + 2, 0.0f);
    const std::vector<uint8_t> bytes = p.saveState();
    std::ofstream(preset, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
  }

  rts_test::JackServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  Probe probe(server);
  ASSERT_TRUE(probe.ok());
  launch(server, probe, {"PATH=" + bin.string() + ":/usr/bin:/bin", "FAKE_DIR=" + dir.path().string()});
  if (HasFatalFailure()) return;
  const double before = probe.energyOver(std::chrono::milliseconds(500));
  ASSERT_GT(before, 0.0) << "no audio from jalv";

  KT_Plugin layout;
  KT_Wid* const* widgets = KT_ApplicationTestAccess(layout.application()).widgets;
  const KT_Wid* load = widgets[KT_Application::W_LOAD];
  pointerTo(load->l + load->w / 2, load->t + load->h / 2);
  button(true);
  button(false);
  bool started = false;
  for (int i = 0; i < 100 && !started; ++i) {
    started = fs::exists(dir.path() / "started");
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(started) << "the Load button started no chooser:\n" << slurp(jalv.log);

  // The chooser is open: the editor still follows the pointer.
  const KT_Wid* knob = layout.application().params[KT_Application::P_KNEE]->widget;
  ASSERT_NE(knob, nullptr);
  auto knobPixels = [&] {
    std::vector<unsigned long> px;
    if (XImage* img = XGetImage(display, editor, knob->l, knob->t, static_cast<unsigned>(knob->w),
                                static_cast<unsigned>(knob->h), AllPlanes, ZPixmap)) {
      for (int y = 0; y < knob->h; ++y) {
        for (int x = 0; x < knob->w; ++x) px.push_back(XGetPixel(img, x, y) & 0xFFFFFF);
      }
      XDestroyImage(img);
    }
    return px;
  };
  const std::vector<unsigned long> plain = knobPixels();
  pointerTo(knob->l + knob->w / 2, knob->t + knob->h / 2);
  bool lit = false;
  for (int i = 0; i < 50 && !lit; ++i) {
    lit = knobPixels() != plain;
    if (!lit) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_TRUE(lit) << "the host's idle stopped while the chooser is open";
  EXPECT_FALSE(fs::exists(dir.path() / "go"));
  const double waiting = probe.energyOver(std::chrono::milliseconds(300));
  EXPECT_LT(std::abs(10.0 * std::log10(waiting / before)), 3.0) << "nothing is loaded before the answer";

  std::ofstream(dir.path() / "go.tmp") << preset.string() << "\n";
  fs::rename(dir.path() / "go.tmp", dir.path() / "go");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double after = probe.energyOver(std::chrono::milliseconds(500));
  const double db = 10.0 * std::log10(after / before);
  EXPECT_GT(db, 30.0) << "the preset did not reach the plug-in:\n" << slurp(jalv.log);
  EXPECT_LT(db, 42.0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, Lv2Jalv,
                         ::testing::Values(JalvCase{"gtk3_embedded", "/usr/bin/jalv.gtk3", false, 10.0, 19.0},
                                           JalvCase{"console_shown", "/usr/bin/jalv", true, 20.0, 60.0}),
                         [](const ::testing::TestParamInfo<JalvCase>& info) { return info.param.name; });

}  // namespace
