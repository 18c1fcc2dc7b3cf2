// The LV2 UI binary driven by a small host of our own, as an embedding
// host (Ardour through suil) drives it: parent, resize, touch, idle and
// port events; and shown in a window of its own.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "plugin/app/KT_Plugin.h"
#include "plugin/app/KT_Plugin_Editor.h"
#include "plugin/lv2/KT_Lv2_ports.h"
#include "resources/ventrix_resources.h"
#include "support/test_display.h"

namespace {

const bool g_resources = (ventrix_install_resources(), true);
constexpr int32_t kLevel1 = KT_Application::P_LEVEL;

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// What the UI told its host, in order.
struct Event {
  enum Kind { Write, TouchOn, TouchOff } kind;
  uint32_t port;
  float value;
};

class Lv2Ui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_resources);
    display = open_test_display();
    if (!display) GTEST_SKIP() << "no X display";
    int ev, err, major, minor;
    if (!XTestQueryExtension(display, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTest";
    module = dlopen(VENTRIX_LV2_BUNDLE "/" "Ventrix_ui.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(module, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->URI, kt_lv2::kUiUri);
    EXPECT_EQ(entry(1), nullptr);
    // Clear of the windows other display tests put at the origin: the
    // pointer is the server's.
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 700, 300, 600, 400, 0, 0, 0);
    XMapRaised(display, parent);
    // Off the editor: no knob shows the pointer's highlight.
    XTestFakeMotionEvent(display, -1, 0, 0, 0);
    XSync(display, False);
  }
  void TearDown() override {
    if (ui) descriptor->cleanup(ui);
    if (module) dlclose(module);
    if (!display) return;
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
  }

  LV2UI_Handle instantiate(bool withParent, const char* pluginUri = kt_lv2::kPluginUri) {
    features.clear();
    if (withParent) features.push_back(&parentFeature);
    features.insert(features.end(), {&resizeFeature, &touchFeature, nullptr});
    parentFeature.data = reinterpret_cast<void*>(parent);
    return descriptor->instantiate(descriptor, pluginUri, VENTRIX_LV2_BUNDLE "/", &Lv2Ui::write, this, &widget,
                                   features.data());
  }

  // The host's idle. Like a host that updates its UIs on a timer of its
  // own, it tells the UI the port values it took at the turn before.
  int idle() {
    const auto* iface = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    std::vector<uint32_t> ports;
    for (std::size_t i = echoed; i < events.size(); ++i) {
      if (events[i].kind == Event::Write) ports.push_back(events[i].port);
    }
    echoed = events.size();
    for (uint32_t port : echoPorts) portEvent(port, hostValue(port));
    echoPorts = ports;
    return iface->idle(ui);
  }
  float hostValue(uint32_t port) const {
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
      if (e->kind == Event::Write && e->port == port) return e->value;
    }
    return 0.0f;
  }
  template <class Pred>
  bool idleUntil(Pred pred, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      idle();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void portEvent(uint32_t port, float value) { descriptor->port_event(ui, port, sizeof value, 0, &value); }

  void pointerTo(int x, int y) {
    int rx, ry;
    Window unused;
    XTranslateCoordinates(display, static_cast<Window>(reinterpret_cast<uintptr_t>(widget)), DefaultRootWindow(display),
                          x, y, &rx, &ry, &unused);
    XTestFakeMotionEvent(display, -1, rx, ry, 0);
    XSync(display, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display, 1, down, 0);
    XSync(display, False);
  }
  // The centre of parameter index's knob, from an editor of our own (the
  // layout is the application's, the same in every instance).
  void knobCentre(int32_t index, int& x, int& y) {
    const KT_Wid* knob = reference.application().params[index]->widget;
    ASSERT_NE(knob, nullptr);
    x = knob->l + knob->w / 2;
    y = knob->t + knob->h / 2;
  }
  // Presses the knob and drags it up in steps, one idle per step.
  void pressAndDrag(int32_t index, int pixels) {
    int x = 0, y = 0;
    knobCentre(index, x, y);
    pointerTo(x, y);
    for (int i = 0; i < 5; ++i) idle();
    button(true);
    for (int dy = 5; dy <= pixels; dy += 5) {
      pointerTo(x, y - dy);
      idle();
    }
  }

  // What the UI window shows, rows top to bottom.
  std::vector<uint32_t> shown(int width, int height) {
    std::vector<uint32_t> pixels;
    XImage* img = XGetImage(display, static_cast<Window>(reinterpret_cast<uintptr_t>(widget)), 0, 0,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!img) return pixels;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) pixels.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF);
    }
    XDestroyImage(img);
    return pixels;
  }
  // The UI window against an editor composed offscreen.
  bool showsLike(KT_Plugin_Editor& editor) {
    std::vector<uint32_t> want(static_cast<std::size_t>(editor.width() * editor.height()));
    if (!editor.snapshot(want.data(), want.size())) return false;
    const std::vector<uint32_t> got = shown(editor.width(), editor.height());
    if (got.size() != want.size()) return false;
    // Within two levels: blending onto the back buffer rounds by what it held.
    for (std::size_t i = 0; i < got.size(); ++i) {
      for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((got[i] >> shift) & 0xFF) - static_cast<int>((want[i] >> shift) & 0xFF);
        if (d > 2 || d < -2) return false;
      }
    }
    return true;
  }

  static void write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
    auto* self = static_cast<Lv2Ui*>(controller);
    ASSERT_EQ(protocol, 0u);
    ASSERT_EQ(size, sizeof(float));
    float v;
    std::memcpy(&v, buffer, sizeof v);
    self->events.push_back({Event::Write, port, v});
  }
  static int resize(LV2UI_Feature_Handle handle, int width, int height) {
    auto* self = static_cast<Lv2Ui*>(handle);
    self->size = {width, height};
    ++self->resizes;
    return self->refuseResize ? 1 : 0;
  }
  // A host's URID map.
  static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
    auto& uris = static_cast<Lv2Ui*>(handle)->uris;
    for (std::size_t i = 0; i < uris.size(); ++i)
      if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    uris.push_back(uri);
    return static_cast<LV2_URID>(uris.size());
  }
  LV2_Options_Option scaleOption(const float* value) {
    return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, map(this, LV2_UI__scaleFactor), sizeof(float),
                              map(this, LV2_ATOM__Float), value};
  }
  static void touch(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
    static_cast<Lv2Ui*>(handle)->events.push_back({grabbed ? Event::TouchOn : Event::TouchOff, port, 0.0f});
  }

  Display* display = nullptr;
  Window parent = 0;
  void* module = nullptr;
  const LV2UI_Descriptor* descriptor = nullptr;
  LV2UI_Handle ui = nullptr;
  LV2UI_Widget widget = nullptr;
  LV2UI_Resize resizer{this, &Lv2Ui::resize};
  LV2UI_Touch toucher{this, &Lv2Ui::touch};
  LV2_Feature parentFeature{LV2_UI__parent, nullptr};
  LV2_Feature resizeFeature{LV2_UI__resize, &resizer};
  LV2_Feature touchFeature{LV2_UI__touch, &toucher};
  std::vector<const LV2_Feature*> features;
  std::vector<Event> events;
  std::size_t echoed = 0;
  std::vector<uint32_t> echoPorts;
  std::pair<int, int> size{0, 0};
  int resizes = 0;
  bool refuseResize = false;
  std::vector<std::string> uris;
  LV2_URID_Map mapper{this, &Lv2Ui::map};
  LV2_Feature mapFeature{LV2_URID__map, &mapper};
  KT_Plugin reference;
};

TEST_F(Lv2Ui, EmbedsInTheParentAndTellsItsSize) {
  EXPECT_EQ(instantiate(true, "urn:another:plugin"), nullptr);
  const int threads = threadCount();
  ui = instantiate(true);
  ASSERT_NE(ui, nullptr);
  ASSERT_NE(widget, nullptr);
  const Window child = static_cast<Window>(reinterpret_cast<uintptr_t>(widget));
  Window root, up, *children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(display, child, &root, &up, &children, &count));
  if (children) XFree(children);
  EXPECT_EQ(up, parent);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(display, child, &a));
  EXPECT_EQ(std::make_pair(a.width, a.height), std::make_pair(488, 362));
  EXPECT_EQ(size, std::make_pair(488, 362)) << "ui:resize tells the host the editor's size";
  KT_Plugin_Editor defaults(reference);
  EXPECT_TRUE(idleUntil([&] { return showsLike(defaults); }));
  EXPECT_EQ(threadCount(), threads) << "no thread of the UI's own";
  EXPECT_TRUE(events.empty());
}

// The host's ui:scaleFactor sizes the embedded editor and what it tells the
// host; a new factor through the options interface asks the host through
// ui:resize, and a host that refuses keeps the editor at its size.
TEST_F(Lv2Ui, TheHostsScaleFactorSizesTheEditor) {
  const float two = 2.0f;
  const LV2_Options_Option options[] = {scaleOption(&two), LV2_Options_Option{}};
  LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
  XMoveResizeWindow(display, parent, 200, 300, 976, 724);
  parentFeature.data = reinterpret_cast<void*>(parent);
  features = {&parentFeature, &resizeFeature, &touchFeature, &mapFeature, &optionsFeature, nullptr};
  ui = descriptor->instantiate(descriptor, kt_lv2::kPluginUri, VENTRIX_LV2_BUNDLE "/", &Lv2Ui::write, this, &widget,
                               features.data());
  ASSERT_NE(ui, nullptr);
  const Window child = static_cast<Window>(reinterpret_cast<uintptr_t>(widget));
  auto childSize = [&] {
    XWindowAttributes a{};
    XSync(display, False);
    XGetWindowAttributes(display, child, &a);
    return std::make_pair(a.width, a.height);
  };
  EXPECT_EQ(childSize(), std::make_pair(976, 724));
  EXPECT_EQ(size, std::make_pair(976, 724)) << "ui:resize tells the host the size at the scale";
  KT_Plugin_Editor twice(reference);
  twice.setHostScale(2.0);
  EXPECT_TRUE(idleUntil([&] { return showsLike(twice); }));

  const auto* iface = static_cast<const LV2_Options_Interface*>(descriptor->extension_data(LV2_OPTIONS__interface));
  ASSERT_NE(iface, nullptr);
  LV2_Options_Option asked[] = {scaleOption(nullptr), LV2_Options_Option{}};
  EXPECT_EQ(iface->get(ui, asked), uint32_t{LV2_OPTIONS_SUCCESS});
  ASSERT_NE(asked[0].value, nullptr);
  EXPECT_EQ(*static_cast<const float*>(asked[0].value), 2.0f);
  const struct {
    float factor;
    bool refuse;
    std::pair<int, int> shown;
  } rounds[] = {{1.0f, true, {976, 724}}, {1.5f, false, {732, 543}}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.factor);
    refuseResize = r.refuse;
    const int before = resizes;
    const LV2_Options_Option change[] = {scaleOption(&r.factor), LV2_Options_Option{}};
    EXPECT_EQ(iface->set(ui, change), uint32_t{LV2_OPTIONS_SUCCESS});
    EXPECT_EQ(resizes, before + 1);
    EXPECT_TRUE(idleUntil([&] { return childSize() == r.shown; }));
  }
  const LV2_Options_Option unknown[] = {
      LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, map(this, LV2_UI__updateRate), sizeof(float), map(this, LV2_ATOM__Float), &two},
      LV2_Options_Option{}};
  EXPECT_EQ(iface->set(ui, unknown), uint32_t{LV2_OPTIONS_ERR_BAD_KEY});
  refuseResize = false;
}

TEST_F(Lv2Ui, AKnobDraggedReachesTheHostInsideATouchGesture) {
  ui = instantiate(true);
  ASSERT_NE(ui, nullptr);
  // The host's values first: the knob at the bottom of its range.
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) portEvent(kt_lv2::portOfParam(i), KT_Plugin::param(i).defaultValue);
  portEvent(kt_lv2::portOfParam(kLevel1), -48.0f);
  pressAndDrag(kLevel1, 30);
  button(false);
  ASSERT_TRUE(idleUntil([&] { return !events.empty() && events.back().kind == Event::TouchOff; }));

  const uint32_t port = kt_lv2::portOfParam(kLevel1);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, Event::TouchOn);
  float last = -48.0f;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].kind, Event::Write);
    // Plain values, rising as the knob turns up; the echoes of earlier
    // writes do not pull it back.
    EXPECT_GT(events[i].value, last);
    EXPECT_LE(events[i].value, 0.0f);
    last = events[i].value;
  }
  for (const Event& e : events) EXPECT_EQ(e.port, port);
  EXPECT_GT(last, -48.0f + 10.0f) << "30 pixels up turn the 48 dB knob by more than 10 dB";
  // The host's echo of the last value leaves the knob where the drag left it.
  XTestFakeMotionEvent(display, -1, 0, 0, 0);
  for (int i = 0; i < 5; ++i) idle();
  const std::vector<uint32_t> released = shown(488, 362);
  for (int i = 0; i < 5; ++i) {
    portEvent(port, last);
    idle();
  }
  EXPECT_EQ(shown(488, 362), released);
}

TEST_F(Lv2Ui, PortEventsMoveTheKnobs) {
  ui = instantiate(true);
  ASSERT_NE(ui, nullptr);
  const struct {
    const char* id;
    float value;
  } changes[] = {{"level.1", -48.0f}, {"knee.1", 1.0f}, {"tone.3", 2000.0f}, {"asym.2", 1.0f}, {"speaker", 0.0f}};
  KT_Plugin_Editor want(reference);
  ASSERT_TRUE(idleUntil([&] { return showsLike(want); }));
  for (const auto& c : changes) {
    const int32_t index = KT_Plugin::indexOf(c.id);
    ASSERT_GE(index, 0) << c.id;
    portEvent(kt_lv2::portOfParam(index), c.value);
    reference.setPlain(index, c.value);
  }
  // Events for ports that are no parameter, or in another protocol, change nothing.
  portEvent(kt_lv2::kPortLatency, 5.0f);
  portEvent(kt_lv2::kPortIn, 1.0f);
  const float ignored = 1.0f;
  descriptor->port_event(ui, kt_lv2::portOfParam(0), sizeof ignored, 99, &ignored);
  EXPECT_TRUE(idleUntil([&] { return showsLike(want); })) << "the knobs show the host's values";
  EXPECT_TRUE(events.empty()) << "the host's own changes are not told back";
}

TEST_F(Lv2Ui, ClosingDuringADragEndsTheGesture) {
  ui = instantiate(true);
  ASSERT_NE(ui, nullptr);
  pressAndDrag(kLevel1, 15);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, Event::TouchOn);
  descriptor->cleanup(ui);
  ui = nullptr;
  button(false);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, Event::TouchOff);
  EXPECT_EQ(events.back().port, kt_lv2::portOfParam(kLevel1));
}

// A top-level window of the screen named after the plug-in, if any.
Window findShown(Display* display) {
  Window root, up, *children = nullptr, found = 0;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &count);
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes a;
    if (XFetchName(display, children[i], &name) && name && std::strcmp(name, "Ventrix") == 0 &&
        XGetWindowAttributes(display, children[i], &a) && a.width == 488 && a.height == 362) {
      found = children[i];
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

TEST_F(Lv2Ui, ShownInAWindowOfItsOwn) {
  const auto* show = static_cast<const LV2UI_Show_Interface*>(descriptor->extension_data(LV2_UI__showInterface));
  ASSERT_NE(show, nullptr);
  ui = instantiate(false);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(widget, nullptr) << "no parent, no widget";
  EXPECT_EQ(size, std::make_pair(488, 362));
  ASSERT_EQ(findShown(display), 0ul) << "another test's window is in the way";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(show->show(ui), 0);
    EXPECT_EQ(show->show(ui), 0) << "shown twice is shown";
    XSync(display, False);
    EXPECT_NE(findShown(display), 0ul);
    EXPECT_EQ(idle(), 0);
    EXPECT_EQ(show->hide(ui), 0);
    XSync(display, False);
    EXPECT_EQ(findShown(display), 0ul);
    EXPECT_EQ(idle(), 0) << "hidden by the host is not closed by the user";
  }
}

}  // namespace
