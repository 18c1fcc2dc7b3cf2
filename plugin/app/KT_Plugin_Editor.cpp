#include "plugin/app/KT_Plugin_Editor.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KT/KT/gui/KT_Dlg_File.h"
#include "plugin/app/KT_Editor_Settings.h"

namespace {
// Widget work runs on the window's editor thread (the window routes it).
void attachWidgets(void* context) {
  auto* editor = static_cast<KT_Plugin_Editor*>(context);
  editor->plugin().application().attachWindow(editor->window());
}

// A preset dialog still open goes with the editor: nothing is loaded.
void detachWidgets(void* context) {
  auto* editor = static_cast<KT_Plugin_Editor*>(context);
  editor->window()->closePopup();
  KT_Application& app = editor->plugin().application();
  app.endPresetDialog();
  app.detachWindow();
}

void flushWidgets(void* context) { static_cast<KT_Application*>(context)->flushWidgetUpdates(); }

struct Rescale {
  KT_Win_System* win;
  int32_t scale;
  bool done;
};

void setScaleHere(void* context) {
  auto* r = static_cast<Rescale*>(context);
  r->done = r->win->setScale(r->scale);
  if (r->done) r->win->repaint(KT_Rect{0, 0, r->win->width, r->win->height});
}

struct Snapshot {
  KT_Plugin_Editor* editor;
  uint32_t* pixels;
  std::size_t capacity;
  int32_t scale;
  bool attach;
  bool done;
};

void takeSnapshot(void* context) {
  auto* s = static_cast<Snapshot*>(context);
  KT_Win_System* win = s->editor->window();
  KT_Application& app = s->editor->plugin().application();
  const int32_t was = win->scale();
  // Closed, the window composes at any scale for the picture and goes back.
  if (s->scale != was && (!s->attach || !win->setScale(s->scale))) return;
  if (s->attach) app.attachWindow(win);
  app.composeEditor(*win);
  const std::size_t n = static_cast<std::size_t>(win->image.width) * static_cast<std::size_t>(win->image.height);
  if (win->pixels() && n <= s->capacity) {
    std::memcpy(s->pixels, win->pixels(), n * sizeof(uint32_t));
    // The window is opaque: what its composition leaves in the alpha bytes
    // depends on the order its parts were drawn in, and is no part of it.
    for (std::size_t i = 0; i < n; ++i) s->pixels[i] |= 0xFF000000u;
    s->done = true;
  }
  if (s->attach) app.detachWindow();
  if (win->scale() != was) win->setScale(was);
}

// The menu's items after the first (automatic): the scales.
constexpr int32_t kMenuScales[] = {100, 150, 200};
}  // namespace

KT_Plugin_Editor::KT_Plugin_Editor(KT_Plugin& plugin) : plugin_(plugin) {
  choice_.store(KT_editor_settings::scale());
  window_ = KT_Win_System::create(plugin_.application().width, plugin_.application().height);
  if (!window_) return;
  window_->setTick(&flushWidgets, &plugin_.application());
  window_->setContextListener(&onContext, this);
  rescale();
}

KT_Plugin_Editor::~KT_Plugin_Editor() {
  // Closed, the widgets are off the window already and the application may
  // be gone (a VST 2 plug-in deletes its editor after it).
  if (isOpen()) close();
  delete window_;
  window_ = nullptr;
}

int32_t KT_Plugin_Editor::scale() const { return window_ ? window_->scale() : KT_scale::normal; }
int32_t KT_Plugin_Editor::widthAt(int32_t percent) const {
  return KT_scale::toDevice(plugin_.application().width, percent);
}
int32_t KT_Plugin_Editor::heightAt(int32_t percent) const {
  return KT_scale::toDevice(plugin_.application().height, percent);
}
int32_t KT_Plugin_Editor::width() const { return widthAt(scale()); }
int32_t KT_Plugin_Editor::height() const { return heightAt(scale()); }

int32_t KT_Plugin_Editor::desktop() const {
  int32_t d = desktop_.load();
  if (d == 0) {
    d = KT_scale::ofFactor(KT_Win_System::desktopScale());
    desktop_.store(d);
  }
  return d;
}

int32_t KT_Plugin_Editor::wanted() const {
  if (const int32_t c = choice_.load()) return c;
  if (const int32_t h = host_.load()) return h;
  return desktop();
}

void KT_Plugin_Editor::setHostScale(double factor) {
  host_.store(factor > 0.0 ? KT_scale::ofFactor(factor) : 0);
  rescale();
}

void KT_Plugin_Editor::choose(int32_t percent) {
  if (percent == 0 || KT_scale::valid(percent)) pendingChoice_.store(percent);
}

void KT_Plugin_Editor::setSizeRequest(SizeRequest fn, void* context) {
  std::lock_guard<std::mutex> guard(resizeLock_);
  resize_ = fn;
  resizeContext_ = context;
}

void KT_Plugin_Editor::rescale() {
  if (!window_) return;
  const int32_t want = wanted(), was = window_->scale();
  if (want == was) return;
  const bool open = window_->isOpen();
  SizeRequest fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> guard(resizeLock_);
    fn = resize_;
    ctx = resizeContext_;
  }
  // Without a way to ask, an open editor keeps its size.
  if (open && !fn) return;
  // The new size holds while the host is asked: hosts look at the editor's
  // size (getRect, set_size) while they answer.
  Rescale r{window_, want, false};
  window_->runOnEditorThread(&setScaleHere, &r);
  if (!r.done || !open) return;
  if (fn(ctx, widthAt(want), heightAt(want))) return;
  // A host that says no keeps the editor as it was.
  Rescale back{window_, was, false};
  window_->runOnEditorThread(&setScaleHere, &back);
}

bool KT_Plugin_Editor::open(KT_WinHandle parent, bool hosted) {
  if (!parent || !window_) return false;
  if (!window_->isOpen()) {
    // A choice made in another instance since, and a scale a host refused
    // earlier, are taken before the window shows.
    choice_.store(KT_editor_settings::scale());
    rescale();
  }
  // Formats whose host owns the editor's size get it from width() and
  // height(); a VST 2 host expects the plug-in to size its window.
  const KT_Win_System::Drive drive = hosted ? KT_Win_System::Drive::Host : KT_Win_System::Drive::Own;
  // Opening in another parent closed the old child first, so what was
  // attached to it goes too.
  if (!window_->open(parent, !hosted, drive)) {
    close();
    return false;
  }
  window_->runOnEditorThread(&attachWidgets, this);
  window_->repaint(KT_Rect{0, 0, window_->width, window_->height});
  // The screen the host's window is on may be another than the desktop's.
  const int32_t d = KT_scale::ofFactor(KT_Win_System::desktopScale(parent));
  if (d != desktop()) {
    desktop_.store(d);
    rescale();
  }
  return true;
}

void KT_Plugin_Editor::close() {
  if (!window_) return;
  // A preset chooser holds the editor thread until the user answers; the
  // host closing the editor must not wait for that.
  KT_Dlg_File::endFor(window_);
  if (window_->isOpen()) window_->runOnEditorThread(&detachWidgets, this);
  else detachWidgets(this);
  window_->close();
  rescale();
}

bool KT_Plugin_Editor::isOpen() const { return window_ && window_->isOpen(); }

int KT_Plugin_Editor::fd() const { return window_ ? window_->fd() : -1; }

void KT_Plugin_Editor::pump() {
  if (!window_) return;
  // Hosted, a preset chooser runs beside the host's thread; its answer is
  // taken here, before the turn paints what the load changed.
  if (window_->hosted()) plugin_.application().takePresetAnswer();
  window_->pump();
  const int32_t chosen = pendingChoice_.exchange(-1);
  if (chosen < 0) return;
  choice_.store(chosen);
  if (!KT_editor_settings::setScale(chosen)) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      std::fprintf(stderr, "Ventrix: the editor's size is not remembered: %s cannot be written\n",
                   KT_editor_settings::file().c_str());
    }
  }
  rescale();
}

bool KT_Plugin_Editor::snapshot(uint32_t* pixels, std::size_t capacity, int32_t percent) {
  if (!window_ || !pixels) return false;
  if (percent == 0) percent = window_->scale();
  if (!KT_scale::valid(percent)) return false;
  const std::size_t need = static_cast<std::size_t>(widthAt(percent)) * static_cast<std::size_t>(heightAt(percent));
  if (capacity < need) return false;
  Snapshot s{this, pixels, capacity, percent, !window_->isOpen(), false};
  window_->runOnEditorThread(&takeSnapshot, &s);
  return s.done;
}

void KT_Plugin_Editor::onContext(void* context, int32_t x, int32_t y) {
  auto* self = static_cast<KT_Plugin_Editor*>(context);
  KT_Win_System* win = self->window_;
  const int32_t c = self->choice_.load();
  // What automatic gives, without the user's choice.
  const int32_t automatic = self->host_.load() ? self->host_.load() : self->desktop();
  std::vector<std::string> items = {"Automatic size (" + std::to_string(automatic) + "%)"};
  int32_t marked = 0;
  for (std::size_t i = 0; i < std::size(kMenuScales); ++i) {
    items.push_back(std::to_string(kMenuScales[i]) + "%");
    if (kMenuScales[i] == c) marked = static_cast<int32_t>(i) + 1;
  }
  self->menu_.setItems(std::move(items), marked, &onChosen, self);
  self->menu_.placeAt(x, y, win->width, win->height);
  win->openPopup(&self->menu_);
}

void KT_Plugin_Editor::onChosen(void* context, int32_t index) {
  auto* self = static_cast<KT_Plugin_Editor*>(context);
  self->choose(index <= 0 ? 0 : kMenuScales[std::min<std::size_t>(static_cast<std::size_t>(index) - 1, std::size(kMenuScales) - 1)]);
}
