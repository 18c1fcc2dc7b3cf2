#include "tools/ventrix/live.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "KT/KT/Rts/KT_Rts_Alsa.h"
#include "KT/KT/Rts/KT_Rts_Jack.h"

namespace ventrix {
namespace {

constexpr int kOk = 0;
constexpr int kBadUse = 1;
constexpr int kInternal = 2;

const char* const kLiveUsage =
    "usage: ventrix live [--device NAME] [--rate HZ] [--buffer FRAMES] [--no-editor]\n"
    "                    [--preset FILE.zelk] [--set NAME_OR_INDEX=VALUE ...]\n"
    "       ventrix live --list\n"
    "\n"
    "Plays Ventrix live: the device's first input through the plug-in to its\n"
    "first two outputs, with the editor in a window of its own; closing the\n"
    "window or Ctrl-C ends it. Runs on JACK when a server runs, else on ALSA.\n"
    "\n"
    "  --device NAME          a device 'ventrix live --list' shows, 'jack', 'alsa',\n"
    "                         or any ALSA PCM name (hw:1, plughw:USB, ...)\n"
    "  --rate HZ              sample rate (default 48000 where the device has it)\n"
    "  --buffer FRAMES        frames per buffer (default 256 where the device has it);\n"
    "                         a JACK server keeps its own rate and buffer\n"
    "  --no-editor            play without a window\n"
    "  --list                 list the devices and the modes they offer\n"
    "  --preset, --set        as for 'ventrix render'\n";

void fail(const std::string& message) { std::fprintf(stderr, "ventrix: %s\n", message.c_str()); }

int badUse(const std::string& message) {
  fail(message);
  std::fputs(kLiveUsage, stderr);
  return kBadUse;
}

// A value it cannot take: one line says which.
int badValue(const std::string& message) {
  fail(message);
  return kBadUse;
}

volatile std::sig_atomic_t g_stop = 0;
void onStop(int) { g_stop = 1; }

// Everything the process callback touches, set up before the stream starts.
struct Engine {
  static constexpr int32_t capacity = 16384;  // frames: JACK's largest buffer and more
  VstHost* host = nullptr;
  KT_Rts* device = nullptr;
  std::vector<float> in = std::vector<float>(capacity), left = std::vector<float>(capacity),
                     right = std::vector<float>(capacity);
  KT_Rts::Chan inChan{"in", KT_Rts::formatFloat32, 0};
  KT_Rts::Chan leftChan{"left", KT_Rts::formatFloat32, 0};
  KT_Rts::Chan rightChan{"right", KT_Rts::formatFloat32, 0};
};
std::atomic<Engine*> g_engine{nullptr};

// On the device's real-time thread: no allocation, no lock, no system call.
void processCallback() {
  Engine* e = g_engine.load(std::memory_order_acquire);
  if (!e || e->device->outputs.count == 0) return;
  KT_Rts* d = e->device;
  auto* first = static_cast<KT_Rts::Chan*>(d->outputs.first()->data);
  const int32_t n = first->length;
  if (n <= 0 || n > Engine::capacity) return;
  e->inChan.length = e->leftChan.length = e->rightChan.length = n;
  e->inChan.data = reinterpret_cast<uint8_t*>(e->in.data());
  e->leftChan.data = reinterpret_cast<uint8_t*>(e->left.data());
  e->rightChan.data = reinterpret_cast<uint8_t*>(e->right.data());
  const KT_Rts::Chan* input = d->inputs.count ? static_cast<KT_Rts::Chan*>(d->inputs.first()->data) : nullptr;
  if (!input || KT_Rts::copyBuffer(&e->inChan, input) != KT_OK) {
    std::memset(e->in.data(), 0, static_cast<size_t>(n) * sizeof(float));
  }
  e->host->process(e->in.data(), e->left.data(), e->right.data(), n);
  int k = 0;
  for (auto* out : d->outputs.items<KT_Rts::Chan>()) KT_Rts::copyBuffer(out, k++ % 2 ? &e->rightChan : &e->leftChan);
}

bool parseCount(const std::string& text, int32_t low, int32_t high, int32_t& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno || end == text.c_str() || *end || v < low || v > high) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool isJack(const KT_Rts* d) {
  for (KT_Rts* j : KT_Rts_Jack::devices.items<KT_Rts>()) {
    if (j == d) return true;
  }
  return false;
}

// Why init or mode failed, in the device's own words where it has them.
std::string reason(KT_Rts* d, KT_result code) {
  std::string why = code ? code : "unknown error";
  if (!isJack(d)) {
    const std::string& alsa = static_cast<KT_Rts_Alsa*>(d)->lastError();
    if (!alsa.empty()) why += " (" + alsa + ")";
  }
  return why;
}

KT_Rts* findDevice(const std::string& want, std::string& error) {
  if (want.empty() || want == "jack") {
    if (KT_Rts_Jack::devices.count > 0) return static_cast<KT_Rts*>(KT_Rts_Jack::devices.first()->data);
    if (want == "jack") {
      error = "no JACK server is running";
      return nullptr;
    }
  }
  const std::string name = want.empty() || want == "alsa" ? "default" : want;
  for (KT_Rts* d : KT_Rts_instances.items<KT_Rts>()) {
    if (name == d->name) return d;
  }
  if (name.rfind("jack:", 0) == 0) {
    error = "no JACK server named '" + name.substr(5) + "' is running";
    return nullptr;
  }
  // Any PCM the ALSA configuration knows; whether it exists shows in init.
  KT_Rts* d = KT_Rts_Alsa::add(name.c_str());
  if (!d) error = "out of memory";
  return d;
}

// A mode's description within a sentence: without the blanks that line its
// rate up in the device list.
std::string modeText(const KT_Rts::Mode& m) {
  const char* d = m.description;
  while (*d == ' ') ++d;
  return d;
}

// The mode closest to what was asked: stereo, then the asked or usual rate
// and buffer length, then the device's own order (widest samples first).
KT_Rts::Mode* chooseMode(const KT_Rts* d, int32_t rate, int32_t frames) {
  KT_Rts::Mode* best = nullptr;
  int bestScore = -1;
  for (KT_Rts::Mode* m : d->modes.items<KT_Rts::Mode>()) {
    if (m->channels < 1 || (rate && m->rate != rate) || (frames && m->frames != frames)) continue;
    const int score = (m->channels == 2) * 4 + (rate || m->rate == 48000) * 2 + (frames || m->frames == 256);
    if (score > bestScore) {
      best = m;
      bestScore = score;
    }
  }
  return best;
}

int listDevices() {
  for (KT_Rts* d : KT_Rts_instances.items<KT_Rts>()) {
    std::printf("%s%s\n", d->name, isJack(d) ? " (JACK)" : " (ALSA)");
    KT_result r = d->init();
    if (r != KT_OK) {
      std::printf("    cannot open: %s\n", reason(d, r).c_str());
      continue;
    }
    if (d->modes.count == 0) std::printf("    no mode ventrix can use\n");
    for (KT_Rts::Mode* m : d->modes.items<KT_Rts::Mode>()) {
      std::printf("    %s, %d frames\n", m->description, m->frames);
    }
    std::printf("    %d input channel%s\n", d->inputs.count, d->inputs.count == 1 ? "" : "s");
    d->exit();
  }
  return kOk;
}

// The editor's own top-level window; the plug-in opens its editor inside.
class EditorWindow {
 public:
  ~EditorWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  bool open(int width, int height, std::string& error) {
    // A busy X server may refuse a connection for a moment.
    for (int attempt = 0; attempt < 20 && !display_; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      display_ = XOpenDisplay(nullptr);
    }
    if (!display_) {
      const char* name = std::getenv("DISPLAY");
      error = std::string("cannot open the X display '") + (name ? name : "") +
              "' for the editor; --no-editor plays without it";
      return false;
    }
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, BlackPixel(display_, screen),
                                  BlackPixel(display_, screen));
    XStoreName(display_, window_, "Ventrix");
    XSizeHints* hints = XAllocSizeHints();
    if (hints) {
      hints->flags = PMinSize | PMaxSize;
      hints->min_width = hints->max_width = width;
      hints->min_height = hints->max_height = height;
      XSetWMNormalHints(display_, window_, hints);
      XFree(hints);
    }
    deleteAtom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, window_, &deleteAtom_, 1);
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapWindow(display_, window_);
    XSync(display_, False);
    return true;
  }

  unsigned long id() const { return window_; }

  // False once the user has closed the window.
  bool pump() {
    while (XPending(display_) > 0) {
      XEvent ev;
      XNextEvent(display_, &ev);
      if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == deleteAtom_) return false;
      if (ev.type == DestroyNotify && ev.xdestroywindow.window == window_) return false;
    }
    return true;
  }

  void setTitle(const std::string& title) {
    XStoreName(display_, window_, title.c_str());
    XFlush(display_);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom deleteAtom_ = 0;
};

struct Options {
  std::string device;
  int32_t rate = 0;
  int32_t frames = 0;
  bool list = false;
  bool editor = true;
};

int parse(std::vector<std::string>& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string name = a, value;
    const size_t eq = a.find('=');
    const bool inlineValue = a.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inlineValue) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    auto take = [&]() {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    if (name == "--list") {
      o.list = true;
    } else if (name == "--no-editor") {
      o.editor = false;
    } else if (name == "--device") {
      if (!take() || value.empty()) return badValue("--device needs a device name");
      o.device = value;
    } else if (name == "--rate") {
      if (!take() || !parseCount(value, 1000, 768000, o.rate)) {
        return badValue("--rate takes a sample rate in Hz from 1000 to 768000, not '" + value + "'");
      }
    } else if (name == "--buffer") {
      if (!take() || !parseCount(value, 16, 8192, o.frames)) {
        return badValue("--buffer takes a number of frames from 16 to 8192, not '" + value + "'");
      }
    } else {
      return badUse((a.size() > 1 && a[0] == '-' ? "unknown option '" : "unexpected argument '") + a + "'");
    }
  }
  return kOk;
}

// Releases every device on the way out, whatever path is taken.
struct Backends {
  Backends() {
    KT_Rts_Jack::setClientName("ventrix");
    KT_Rts_Jack::classInit(&processCallback);
    KT_Rts_Alsa::classInit(&processCallback);
  }
  ~Backends() {
    g_engine.store(nullptr, std::memory_order_release);
    KT_Rts_Jack::classExit();
    KT_Rts_Alsa::classExit();
  }
};

}  // namespace

int cmdLive(const std::string& module, std::vector<std::string> args, const LiveState& state) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return std::fputs(kLiveUsage, stdout), kOk;
  }
  std::string error;
  if (!state.take(args, error)) return badValue(error);
  Options o;
  if (int rc = parse(args, o)) return rc;

  Backends backends;
  if (o.list) return listDevices();

  KT_Rts* device = findDevice(o.device, error);
  if (!device) return fail(error), kBadUse;
  // A JACK server found while listing keeps our client until it is released.
  for (KT_Rts* other : KT_Rts_instances.items<KT_Rts>()) {
    if (other != device) other->exit();
  }
  KT_result r = device->init();
  if (r != KT_OK) {
    fail("cannot open the sound device '" + std::string(device->name) + "': " + reason(device, r) +
         "; 'ventrix live --list' shows the devices");
    return kBadUse;
  }
  KT_Rts::Mode* mode = chooseMode(device, o.rate, o.frames);
  if (!mode) {
    std::string asked = (o.rate ? std::to_string(o.rate) + " Hz" : std::string()) +
                        (o.rate && o.frames ? " with " : "") +
                        (o.frames ? std::to_string(o.frames) + " frames per buffer" : std::string());
    std::string why = std::string(device->name) + " offers no mode " +
                      (asked.empty() ? "ventrix can use" : "at " + asked);
    if (isJack(device) && device->modes.count > 0) {
      const auto* m = static_cast<KT_Rts::Mode*>(device->modes.first()->data);
      why += " (the JACK server runs at " + std::to_string(m->rate) + " Hz with " + std::to_string(m->frames) +
             " frames per buffer)";
    }
    fail(why + "; 'ventrix live --list' shows the modes");
    return kBadUse;
  }

  if (module.empty()) {
    fail("cannot find the plug-in module Ventrix.so; name it with --plugin or VENTRIX_PLUGIN");
    return kInternal;
  }
  VstHost host;
  if (!host.load(module)) return fail(host.error()), kInternal;
  if (int rc = state.apply(host)) return rc;

  EditorWindow window;
  bool editorOpen = false;
  if (o.editor) {
    ERect* rect = nullptr;
    if (host.dispatch(effEditGetRect, 0, 0, &rect) != 1 || !rect || rect->right <= rect->left ||
        rect->bottom <= rect->top) {
      return fail("the plug-in has no editor; --no-editor plays without it"), kInternal;
    }
    if (!window.open(rect->right - rect->left, rect->bottom - rect->top, error)) return fail(error), kBadUse;
    if (host.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(window.id())) != 1) {
      return fail("the plug-in could not open its editor; --no-editor plays without it"), kInternal;
    }
    editorOpen = true;
  }

  host.start(static_cast<float>(mode->rate), mode->frames);
  Engine engine;
  engine.host = &host;
  engine.device = device;
  g_engine.store(&engine, std::memory_order_release);

  g_stop = 0;
  // A signal ignored when the tool started (nohup, a background job) stays ignored.
  void (*previousInt)(int) = std::signal(SIGINT, &onStop);
  if (previousInt == SIG_IGN) std::signal(SIGINT, SIG_IGN);
  void (*previousTerm)(int) = std::signal(SIGTERM, &onStop);
  if (previousTerm == SIG_IGN) std::signal(SIGTERM, SIG_IGN);
  int rc = kOk;
  r = device->mode(mode);
  if (r != KT_OK) {
    fail("cannot play on '" + std::string(device->name) + "' at " + modeText(*mode) + ", " +
         std::to_string(mode->frames) + " frames: " + reason(device, r));
    rc = kBadUse;
  } else {
    const int32_t latency = device->latencyFrames();
    std::printf("ventrix: playing on %s at %s, %d frames per buffer; latency %d frames (%.1f ms)\n", device->name,
                modeText(*mode).c_str(), mode->frames, latency, 1000.0 * latency / mode->rate);
    std::printf("ventrix: %s\n", editorOpen ? "close the editor window or press Ctrl-C to stop" : "Ctrl-C stops");
    std::fflush(stdout);
    const auto started = std::chrono::steady_clock::now();
    bool lostShown = false;
    while (!g_stop) {
      if (editorOpen && !window.pump()) break;
      if (device->lost() && !lostShown) {
        fail(std::string("the stream has ended: ") + device->lostReason());
        lostShown = true;
        if (!editorOpen) {
          rc = kBadUse;
          break;
        }
        window.setTitle(std::string("Ventrix (stopped: ") + device->lostReason() + ")");
      }
      if (editorOpen) host.dispatch(effEditIdle);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const uint32_t xruns = device->xruns();
    device->free();
    std::printf("ventrix: stopped after %.1f s; %u under-run%s\n", seconds, xruns, xruns == 1 ? "" : "s");
  }
  g_engine.store(nullptr, std::memory_order_release);
  std::signal(SIGINT, previousInt);
  std::signal(SIGTERM, previousTerm);
  if (editorOpen) host.dispatch(effEditClose);
  host.stop();
  device->exit();
  return rc;
}

}  // namespace ventrix
