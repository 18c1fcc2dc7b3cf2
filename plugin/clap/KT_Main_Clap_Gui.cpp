#include "plugin/clap/KT_Main_Clap_Gui.h"

#include <cstring>
#include <new>

#include "plugin/clap/KT_Main_Clap.h"

namespace {

// The editor's turns: about as often as a window of its own would turn.
constexpr uint32_t kTurnMs = 16;

using Call = KT_Main_Clap::Call;

KT_Main_Clap& self(const clap_plugin* p) {
  KT_Main_Clap& c = *KT_Main_Clap::of(p);
  c.onMainThread(Call::Gui);
  return c;
}

bool supported(const char* api, bool floating) {
  return api && !floating && std::strcmp(api, KT_Main_Clap_Gui::api()) == 0;
}

bool KT_CLAP_CALL guiIsApiSupported(const clap_plugin* p, const char* api, bool floating) {
  self(p);
  return supported(api, floating);
}

bool KT_CLAP_CALL guiPreferredApi(const clap_plugin* p, const char** api, bool* floating) {
  self(p);
  if (!api || !floating) return false;
  *api = KT_Main_Clap_Gui::api();
  *floating = false;
  return true;
}

bool KT_CLAP_CALL guiCreate(const clap_plugin* p, const char* api, bool floating) {
  return supported(api, floating) && self(p).createGui();
}

void KT_CLAP_CALL guiDestroy(const clap_plugin* p) { self(p).destroyGui(); }

// The host's scale for our physical-pixel window systems: the editor
// draws at the supported scale nearest to it (unless the user chose one).
bool KT_CLAP_CALL guiSetScale(const clap_plugin* p, double scale) {
  KT_Main_Clap_Gui* g = self(p).gui();
  if (!g || !(scale > 0.0)) return false;
  g->editor().setHostScale(scale);
  return true;
}

bool KT_CLAP_CALL guiGetSize(const clap_plugin* p, uint32_t* width, uint32_t* height) {
  KT_Main_Clap_Gui* g = self(p).gui();
  if (!g || !width || !height) return false;
  *width = g->width();
  *height = g->height();
  return true;
}

bool KT_CLAP_CALL guiCanResize(const clap_plugin* p) {
  self(p);
  return false;
}

bool KT_CLAP_CALL guiResizeHints(const clap_plugin* p, clap_gui_resize_hints* hints) {
  KT_Main_Clap_Gui* g = self(p).gui();
  if (!g || !hints) return false;
  *hints = {false, false, true, g->width(), g->height()};
  return true;
}

// Any size asked for becomes the editor's own.
bool KT_CLAP_CALL guiAdjustSize(const clap_plugin* p, uint32_t* width, uint32_t* height) {
  KT_Main_Clap_Gui* g = self(p).gui();
  if (!g || !width || !height) return false;
  *width = g->width();
  *height = g->height();
  return true;
}

bool KT_CLAP_CALL guiSetSize(const clap_plugin* p, uint32_t width, uint32_t height) {
  KT_Main_Clap_Gui* g = self(p).gui();
  return g && width == g->width() && height == g->height();
}

bool KT_CLAP_CALL guiSetParent(const clap_plugin* p, const clap_window* window) {
  KT_Main_Clap_Gui* g = self(p).gui();
  if (!g || !window || !window->api || std::strcmp(window->api, KT_Main_Clap_Gui::api()) != 0) return false;
  return g->setParent(KT_Main_Clap_Gui::handleOf(*window));
}

// Embedded only: there is no window of ours to make transient.
bool KT_CLAP_CALL guiSetTransient(const clap_plugin* p, const clap_window*) {
  self(p);
  return false;
}

void KT_CLAP_CALL guiSuggestTitle(const clap_plugin* p, const char*) { self(p); }

bool KT_CLAP_CALL guiShow(const clap_plugin* p) {
  KT_Main_Clap_Gui* g = self(p).gui();
  return g && g->show();
}

bool KT_CLAP_CALL guiHide(const clap_plugin* p) {
  KT_Main_Clap_Gui* g = self(p).gui();
  return g && g->hide();
}

void KT_CLAP_CALL timerFired(const clap_plugin* p, clap_id id) {
  KT_Main_Clap& c = *KT_Main_Clap::of(p);
  c.onMainThread(Call::Timer);
  if (KT_Main_Clap_Gui* g = c.gui()) g->onTimer(id);
}

void KT_CLAP_CALL fdReady(const clap_plugin* p, int fd, uint32_t) {
  KT_Main_Clap& c = *KT_Main_Clap::of(p);
  c.onMainThread(Call::Fd);
  if (KT_Main_Clap_Gui* g = c.gui()) g->onFd(fd);
}

}  // namespace

const clap_plugin_gui KT_Main_Clap_Gui::gui = {
    guiIsApiSupported, guiPreferredApi, guiCreate,     guiDestroy,     guiSetScale,
    guiGetSize,        guiCanResize,    guiResizeHints, guiAdjustSize, guiSetSize,
    guiSetParent,      guiSetTransient, guiSuggestTitle, guiShow,      guiHide,
};
const clap_plugin_timer_support KT_Main_Clap_Gui::timers = {timerFired};
const clap_plugin_posix_fd_support KT_Main_Clap_Gui::fds = {fdReady};

KT_Main_Clap_Gui::KT_Main_Clap_Gui(KT_Main_Clap& plugin) : plugin_(plugin), editor_(plugin.dsp()) {
  editor_.setSizeRequest(&askHost, this);
}

bool KT_Main_Clap_Gui::askHost(void* self, int32_t width, int32_t height) {
  auto* g = static_cast<KT_Main_Clap_Gui*>(self);
  const clap_host_gui* gui = g->plugin_.hostExtensions().gui;
  if (!gui || !gui->request_resize) return false;
  if (!gui->request_resize(g->plugin_.host(), static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
    g->plugin_.log(CLAP_LOG_INFO, "the host keeps the editor at its size");
    return false;
  }
  return true;
}

KT_Main_Clap_Gui::~KT_Main_Clap_Gui() { close(); }

bool KT_Main_Clap_Gui::setParent(KT_WinHandle parent) {
  if (!parent) return false;
  parent_ = parent;
  return open();
}

bool KT_Main_Clap_Gui::show() { return editor_.isOpen() || open(); }

bool KT_Main_Clap_Gui::hide() {
  close();
  return true;
}

bool KT_Main_Clap_Gui::open() {
  if (!parent_) return false;
  if (!editor_.open(parent_, true)) {
    // The editor has told the user why in a message box.
    plugin_.log(CLAP_LOG_ERROR, "the editor cannot be opened in the host's window");
    return false;
  }
  const KT_Main_Clap::HostExtensions& h = plugin_.hostExtensions();
  if (timer_ == CLAP_INVALID_ID && h.timers && h.timers->register_timer) {
    clap_id id = CLAP_INVALID_ID;
    if (h.timers->register_timer(plugin_.host(), kTurnMs, &id)) timer_ = id;
  }
  if (timer_ == CLAP_INVALID_ID && hostDriven()) {
    plugin_.log(CLAP_LOG_WARNING, "the host refused the editor a timer: it shows, but does not follow changes");
  }
  watchFd();
  // What other threads changed while the editor was closed shows at once.
  turn();
  return true;
}

void KT_Main_Clap_Gui::close() {
  const bool wasOpen = editor_.isOpen();
  editor_.close();
  watchFd();
  const KT_Main_Clap::HostExtensions& h = plugin_.hostExtensions();
  if (timer_ != CLAP_INVALID_ID && h.timers && h.timers->unregister_timer) {
    h.timers->unregister_timer(plugin_.host(), timer_);
  }
  timer_ = CLAP_INVALID_ID;
  // A drag the close cut short ends for the host too.
  if (wasOpen) plugin_.editorClosed();
}

void KT_Main_Clap_Gui::turn() {
  editor_.pump();
  // The window may have lost its connection during the turn.
  watchFd();
  plugin_.editorRan();
}

void KT_Main_Clap_Gui::onTimer(clap_id id) {
  if (id == timer_ && editor_.isOpen()) turn();
}

void KT_Main_Clap_Gui::onFd(int fd) {
  if (fd == fd_ && fd >= 0 && editor_.isOpen()) turn();
}

void KT_Main_Clap_Gui::watchFd() {
  const int now = editor_.isOpen() ? editor_.fd() : -1;
  if (now == fd_) return;
  const clap_host_posix_fd_support* fds = plugin_.hostExtensions().fds;
  if (fd_ >= 0 && fds && fds->unregister_fd) fds->unregister_fd(plugin_.host(), fd_);
  fd_ = -1;
  if (now >= 0 && fds && fds->register_fd && fds->register_fd(plugin_.host(), now, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR)) {
    fd_ = now;
  }
}
