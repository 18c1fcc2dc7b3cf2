#include "plugin/vst/KT_Main_Vst_Editor.h"

#include <cstring>

#include "KT/KT/gui/KT_Dlg_File.h"
#include "KT/KT/gui/KT_Win_System.h"
#include "plugin/vst/KT_Main_Vst.h"

namespace {
// Widget work runs on the window's editor thread: the thread that owns the
// system window while the editor is open.
void attachWidgets(void* context) {
  auto* editor = static_cast<KT_Main_Vst_Editor*>(context);
  editor->plugin->application.attachWindow(editor->window);
}

void detachWidgets(void* context) { static_cast<KT_Main_Vst_Editor*>(context)->plugin->application.detachWindow(); }

void flushWidgets(void* context) { static_cast<KT_Application*>(context)->flushWidgetUpdates(); }

struct Snapshot {
  KT_Main_Vst_Editor* editor;
  ventrix_ext::SnapshotRequest* request;
  bool attach;
  bool done;
};

void takeSnapshot(void* context) {
  auto* s = static_cast<Snapshot*>(context);
  KT_Win_System* win = s->editor->window;
  KT_Application& app = s->editor->plugin->application;
  if (s->attach) app.attachWindow(win);
  app.composeEditor(*win);
  if (win->pixels()) {
    std::memcpy(s->request->pixels, win->pixels(),
                static_cast<size_t>(win->width) * static_cast<size_t>(win->height) * sizeof(uint32_t));
    s->request->width = win->width;
    s->request->height = win->height;
    s->done = true;
  }
  if (s->attach) app.detachWindow();
}
}  // namespace

KT_Main_Vst_Editor::KT_Main_Vst_Editor(KT_Main_Vst* p) : AEffEditor(p), plugin(p) {
  window = KT_Win_System::create(p->application.width, p->application.height);
  if (window) window->setTick(&flushWidgets, &p->application);
}

KT_Main_Vst_Editor::~KT_Main_Vst_Editor() {
  if (window) window->close();
  delete window;
  window = nullptr;
}

bool KT_Main_Vst_Editor::getRect(ERect** rect) {
  rect_.top = 0;
  rect_.left = 0;
  rect_.bottom = static_cast<int16_t>(plugin->application.height);
  rect_.right = static_cast<int16_t>(plugin->application.width);
  *rect = &rect_;
  return true;
}

bool KT_Main_Vst_Editor::open(void* parent) {
  // No parent is no request: an editor already open stays as it was.
  if (!parent || !window) return false;
  // The window tells the user itself when it cannot open (no display, a bad
  // parent id); the host then gets no editor. Opening in another parent
  // closed the old child first, so what was attached to it goes too.
  if (!window->open(reinterpret_cast<KT_WinHandle>(parent), true)) {
    close();
    return false;
  }
  systemWindow = parent;
  window->runOnEditorThread(&attachWidgets, this);
  window->repaint(KT_Rect{0, 0, window->width, window->height});
  return true;
}

void KT_Main_Vst_Editor::close() {
  if (!window) return;
  // A preset chooser holds the editor thread until the user answers; the
  // host closing the editor must not wait for that.
  KT_Dlg_File::endFor(window);
  if (window->isOpen()) window->runOnEditorThread(&detachWidgets, this);
  else plugin->application.detachWindow();
  window->close();
  systemWindow = nullptr;
  // A drag cut short by the close ends for the host too.
  plugin->reportEdits(true);
}

// The host's user-interface thread: where it hears of the editor's edits.
void KT_Main_Vst_Editor::idle() {
  plugin->reportEdits();
  if (window) window->idle();
}

bool KT_Main_Vst_Editor::snapshot(ventrix_ext::SnapshotRequest& request) {
  if (!window) return false;
  const size_t need = static_cast<size_t>(window->width) * static_cast<size_t>(window->height);
  if (!request.pixels || request.capacity < need) return false;
  Snapshot s{this, &request, !window->isOpen(), false};
  window->runOnEditorThread(&takeSnapshot, &s);
  return s.done;
}
