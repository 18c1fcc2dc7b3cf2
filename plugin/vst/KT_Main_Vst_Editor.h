// The editor bridge: connects the host's editor requests to the framework
// window and to the application, which attaches its widgets to it. It draws
// nothing and handles no input itself.
#pragma once

#include <cstdint>

#include "plugin/vst/audioeffectx.h"
#include "plugin/vst/ventrix_ext.h"

class KT_Main_Vst;
class KT_Win_System;

class KT_Main_Vst_Editor : public AEffEditor {
 public:
  // The framework window, created with the editor and destroyed with it.
  KT_Win_System* window = nullptr;
  KT_Main_Vst* plugin = nullptr;

  explicit KT_Main_Vst_Editor(KT_Main_Vst* plugin);
  ~KT_Main_Vst_Editor() override;

  // 0, 0, the application's height and width.
  bool getRect(ERect** rect) override;
  // parent: the host's window (an X11 window id or an HWND).
  bool open(void* parent) override;
  void close() override;
  // An open window paints on its own; closed, this carries out what other
  // threads queued for it.
  void idle() override;

  // Composes the whole editor offscreen into the request's pixels; the
  // editor may be open or closed.
  bool snapshot(ventrix_ext::SnapshotRequest& request);

 private:
  ERect rect_{};
};
