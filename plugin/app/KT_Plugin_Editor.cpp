#include "plugin/app/KT_Plugin_Editor.h"

#include <cstring>

#include "KT/KT/gui/KT_Dlg_File.h"

namespace {
// Widget work runs on the window's editor thread (the window routes it).
void attachWidgets(void* context) {
  auto* editor = static_cast<KT_Plugin_Editor*>(context);
  editor->plugin().application().attachWindow(editor->window());
}

void detachWidgets(void* context) { static_cast<KT_Plugin_Editor*>(context)->plugin().application().detachWindow(); }

void flushWidgets(void* context) { static_cast<KT_Application*>(context)->flushWidgetUpdates(); }

struct Snapshot {
  KT_Plugin_Editor* editor;
  uint32_t* pixels;
  bool attach;
  bool done;
};

void takeSnapshot(void* context) {
  auto* s = static_cast<Snapshot*>(context);
  KT_Win_System* win = s->editor->window();
  KT_Application& app = s->editor->plugin().application();
  if (s->attach) app.attachWindow(win);
  app.composeEditor(*win);
  if (win->pixels()) {
    const std::size_t n = static_cast<std::size_t>(win->width) * static_cast<std::size_t>(win->height);
    std::memcpy(s->pixels, win->pixels(), n * sizeof(uint32_t));
    // The window is opaque: what its composition leaves in the alpha bytes
    // depends on the order its parts were drawn in, and is no part of it.
    for (std::size_t i = 0; i < n; ++i) s->pixels[i] |= 0xFF000000u;
    s->done = true;
  }
  if (s->attach) app.detachWindow();
}
}  // namespace

KT_Plugin_Editor::KT_Plugin_Editor(KT_Plugin& plugin) : plugin_(plugin) {
  window_ = KT_Win_System::create(width(), height());
  if (window_) window_->setTick(&flushWidgets, &plugin_.application());
}

KT_Plugin_Editor::~KT_Plugin_Editor() {
  // Closed, the widgets are off the window already and the application may
  // be gone (a VST 2 plug-in deletes its editor after it).
  if (isOpen()) close();
  delete window_;
  window_ = nullptr;
}

int32_t KT_Plugin_Editor::width() const { return plugin_.application().width; }
int32_t KT_Plugin_Editor::height() const { return plugin_.application().height; }

bool KT_Plugin_Editor::open(KT_WinHandle parent, bool hosted) {
  if (!parent || !window_) return false;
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
  return true;
}

void KT_Plugin_Editor::close() {
  if (!window_) return;
  // A preset chooser holds the editor thread until the user answers; the
  // host closing the editor must not wait for that.
  KT_Dlg_File::endFor(window_);
  if (window_->isOpen()) window_->runOnEditorThread(&detachWidgets, this);
  else plugin_.application().detachWindow();
  window_->close();
}

bool KT_Plugin_Editor::isOpen() const { return window_ && window_->isOpen(); }

int KT_Plugin_Editor::fd() const { return window_ ? window_->fd() : -1; }

void KT_Plugin_Editor::pump() {
  if (window_) window_->pump();
}

bool KT_Plugin_Editor::snapshot(uint32_t* pixels, std::size_t capacity) {
  if (!window_ || !pixels) return false;
  const std::size_t need = static_cast<std::size_t>(window_->width) * static_cast<std::size_t>(window_->height);
  if (capacity < need) return false;
  Snapshot s{this, pixels, !window_->isOpen(), false};
  window_->runOnEditorThread(&takeSnapshot, &s);
  return s.done;
}
