#include "plugin/vst/KT_Main_Vst_Editor.h"

#include "plugin/vst/KT_Main_Vst.h"

KT_Main_Vst_Editor::KT_Main_Vst_Editor(KT_Main_Vst* p)
    : AEffEditor(p), plugin(p), editor(p->plugin), window(editor.window()) {
  editor.setSizeRequest(&askHost, this);
}

bool KT_Main_Vst_Editor::askHost(void* self, int32_t width, int32_t height) {
  return static_cast<KT_Main_Vst_Editor*>(self)->plugin->sizeWindow(width, height);
}

KT_Main_Vst_Editor::~KT_Main_Vst_Editor() = default;

bool KT_Main_Vst_Editor::getRect(ERect** rect) {
  rect_.top = 0;
  rect_.left = 0;
  rect_.bottom = static_cast<int16_t>(editor.height());
  rect_.right = static_cast<int16_t>(editor.width());
  *rect = &rect_;
  return true;
}

bool KT_Main_Vst_Editor::open(void* parent) {
  // No parent is no request: an editor already open stays as it was.
  if (!parent) return false;
  // The editor tells the user itself when it cannot open (no display, a
  // bad parent id); the host then gets no editor.
  if (!editor.open(reinterpret_cast<KT_WinHandle>(parent), false)) {
    close();
    return false;
  }
  systemWindow = parent;
  return true;
}

void KT_Main_Vst_Editor::close() {
  editor.close();
  systemWindow = nullptr;
  // A drag cut short by the close ends for the host too.
  plugin->reportEdits(true);
}

// The host's user-interface thread: where it hears of the editor's edits.
void KT_Main_Vst_Editor::idle() {
  plugin->reportEdits();
  editor.pump();
}

bool KT_Main_Vst_Editor::snapshot(ventrix_ext::SnapshotRequest& request) {
  if (!request.pixels) return false;
  const int32_t scale = request.scale ? request.scale : editor.scale();
  if (!editor.snapshot(request.pixels, request.capacity, scale)) return false;
  request.width = editor.widthAt(scale);
  request.height = editor.heightAt(scale);
  return true;
}
