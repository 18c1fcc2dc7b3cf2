// The editor bridge: the host's VST 2 editor requests on the shared editor
// (KT_Plugin_Editor), which the window turns by itself. It draws nothing
// and handles no input itself.
#pragma once

#include <cstdint>

#include "plugin/app/KT_Plugin_Editor.h"
#include "plugin/vst/audioeffectx.h"
#include "plugin/vst/ventrix_ext.h"

class KT_Main_Vst;

class KT_Main_Vst_Editor : public AEffEditor {
 public:
  KT_Main_Vst* plugin = nullptr;
  KT_Plugin_Editor editor;
  // The framework window, created with the editor and destroyed with it.
  KT_Win_System* const window;

  explicit KT_Main_Vst_Editor(KT_Main_Vst* plugin);
  ~KT_Main_Vst_Editor() override;

  // 0, 0, the editor's height and width at its scale.
  bool getRect(ERect** rect) override;
  // parent: the host's window (an X11 window id or an HWND).
  bool open(void* parent) override;
  void close() override;
  // Reports the editor's edits; closed, carries out what other threads
  // queued for the window.
  void idle() override;

  // Composes the whole editor offscreen into the request's pixels; the
  // editor may be open or closed.
  bool snapshot(ventrix_ext::SnapshotRequest& request);

  // The host's display scale (the content-scale vendor call).
  void setHostScale(float factor) { editor.setHostScale(factor); }

 private:
  // The editor's new size, through audioMasterSizeWindow.
  static bool askHost(void* self, int32_t width, int32_t height);

 public:

 private:
  ERect rect_{};
};
