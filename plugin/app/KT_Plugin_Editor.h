// The editor of one instance, as every plug-in format shows it: the
// framework window inside the host's window, with the application's
// widgets attached while it is open. Format code only forwards the host's
// editor calls here.
//
//   KT_Plugin_Editor editor(plugin);
//   editor.width() / height();        // the size to tell the host
//   editor.open(parent, hosted);      // the host's window: X11 id or HWND
//   host timer / fd() readable -> editor.pump();  plugin.takeEdits(sink);
//   editor.close();                   plugin.takeEdits(sink, true);
//
// Hosted (LV2, CLAP, VST 3): no thread of ours. open, pump and close run on
// the host's user-interface thread, which is the editor thread while open;
// pump() is one bounded turn (input, widget updates, painting). The host
// sizes its own window from width() and height().
// Not hosted (VST 2): the window turns on its own (an editor thread on
// Linux, the host's message loop on Windows), the parent takes the editor's
// size, and pump() is the host's editor idle.
//
// Edits made in the editor reach the host through KT_Plugin::takeEdits,
// which the format calls on its user-interface thread (after pump(), say);
// after close, takeEdits(sink, true) ends a drag that the close cut short.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KT/KT/gui/KT_Win_System.h"
#include "plugin/app/KT_Plugin.h"

class KT_Plugin_Editor {
 public:
  explicit KT_Plugin_Editor(KT_Plugin& plugin);
  // An open editor closes first, while the plug-in still exists.
  ~KT_Plugin_Editor();
  KT_Plugin_Editor(const KT_Plugin_Editor&) = delete;
  KT_Plugin_Editor& operator=(const KT_Plugin_Editor&) = delete;

  int32_t width() const;
  int32_t height() const;

  // Opens the editor in parent; another parent (or mode) closes the old
  // child first. False, after telling the user why, when it cannot open
  // (no display, a bad parent); the editor is closed then. A null parent
  // is no request: false, and an open editor stays as it was.
  bool open(KT_WinHandle parent, bool hosted);
  // Detaches the widgets and destroys the child window; nothing when closed.
  void close();
  bool isOpen() const;
  // The X connection while open hosted, else -1.
  int fd() const;
  void pump();

  // Composes the whole editor offscreen into pixels (width() x height()
  // words, rows top to bottom, opaque), open or closed. False when capacity
  // is too small or the window could not be composed.
  bool snapshot(uint32_t* pixels, std::size_t capacity);

  // The framework window (null when out of memory), for tests and tools.
  KT_Win_System* window() const { return window_; }
  KT_Plugin& plugin() const { return plugin_; }

 private:
  KT_Plugin& plugin_;
  KT_Win_System* window_ = nullptr;
};
