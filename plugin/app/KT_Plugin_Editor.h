// The editor of one instance, as every plug-in format shows it: the
// framework window inside the host's window, with the application's
// widgets attached while it is open. Format code only forwards the host's
// editor calls here.
//
//   KT_Plugin_Editor editor(plugin);
//   editor.setSizeRequest(ask, ctx);  // how the host is asked for a size
//   editor.setHostScale(2.0);         // where the format tells the display's scale
//   editor.width() / height();        // the size to tell the host, at scale()
//   editor.open(parent, hosted);      // the host's window: X11 id or HWND
//   host timer / fd() readable -> editor.pump();  plugin.takeEdits(sink);
//   editor.close();                   plugin.takeEdits(sink, true);
//
// Hosted (LV2, CLAP, VST 3): no thread of ours. open, pump and close run on
// the host's user-interface thread, which is the editor thread while open;
// pump() is one bounded turn (input, widget updates, painting). The preset
// buttons' file chooser runs beside that thread: a turn takes its answer,
// if it has come, and loads or saves there; close() ends a chooser still
// open. The host sizes its own window from width() and height().
// Not hosted (VST 2): the window turns on its own (an editor thread on
// Linux, the host's message loop on Windows), the parent takes the editor's
// size, and pump() is the host's editor idle.
//
// Scale. The layout is the application's, in its own pixels; the editor
// shows it at 100, 150 or 200 percent: the user's choice in the editor's
// context menu (remembered, KT_Editor_Settings.h), else the host's
// (setHostScale), else the desktop's. A change while the editor is open
// asks the host for the new size first (the resize request, on the host's
// thread from pump() or setHostScale); a host that refuses keeps the
// editor at the size it has, working as before, and the new scale waits
// for the next open. Closed, width() and height() follow at once.
//
// Edits made in the editor reach the host through KT_Plugin::takeEdits,
// which the format calls on its user-interface thread (after pump(), say);
// after close, takeEdits(sink, true) ends a drag that the close cut short.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "KT/KT/gui/KT_Wid_Menu.h"
#include "KT/KT/gui/KT_Win_System.h"
#include "plugin/app/KT_Plugin.h"

class KT_Plugin_Editor {
 public:
  explicit KT_Plugin_Editor(KT_Plugin& plugin);
  // An open editor closes first, while the plug-in still exists.
  ~KT_Plugin_Editor();
  KT_Plugin_Editor(const KT_Plugin_Editor&) = delete;
  KT_Plugin_Editor& operator=(const KT_Plugin_Editor&) = delete;

  // The editor's size in the host's (device) pixels at scale().
  int32_t width() const;
  int32_t height() const;
  // The size at a scale, for hosts that ask before it is taken.
  int32_t widthAt(int32_t percent) const;
  int32_t heightAt(int32_t percent) const;
  // The scale the editor shows at: 100, 150 or 200.
  int32_t scale() const;

  // The display's scale as the host tells it (1.0 for 96 dots per inch); 0
  // forgets it. Taken unless the user has chosen a scale.
  void setHostScale(double factor);
  // The user's choice: 0 automatic, or 100, 150, 200 (others are ignored).
  // From any thread; carried out and remembered at the next pump().
  void choose(int32_t percent);
  int32_t choice() const { return choice_.load(); }

  // Asks the host to give the editor's window width x height (device
  // pixels); true when it did or will. Called on the host's thread.
  using SizeRequest = bool (*)(void* context, int32_t width, int32_t height);
  // Null: the host cannot be asked, and the scale changes only while closed.
  void setSizeRequest(SizeRequest fn, void* context);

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
  // One turn; then a scale the user chose is carried out.
  void pump();

  // Composes the whole editor offscreen into pixels (widthAt(scale) x
  // heightAt(scale) words, rows top to bottom, opaque; scale 0: the
  // editor's own), open or closed. False when capacity is too small, the
  // scale is not one of the editor's or differs from that of the open
  // editor, or the window could not be composed.
  bool snapshot(uint32_t* pixels, std::size_t capacity, int32_t scale = 0);

  // The framework window (null when out of memory), for tests and tools.
  KT_Win_System* window() const { return window_; }
  KT_Plugin& plugin() const { return plugin_; }
  // The context menu (shown while window()->popup() is it).
  KT_Wid_Menu& menu() { return menu_; }

 private:
  static void onContext(void* self, int32_t x, int32_t y);
  static void onChosen(void* self, int32_t index);
  // The scale the editor should show at now.
  int32_t wanted() const;
  int32_t desktop() const;
  // Brings the window to the wanted scale: at once while closed, through
  // the host's resize while open.
  void rescale();

  KT_Plugin& plugin_;
  KT_Win_System* window_ = nullptr;
  KT_Wid_Menu menu_;

  std::atomic<int32_t> choice_{0};
  std::atomic<int32_t> pendingChoice_{-1};
  std::atomic<int32_t> host_{0};          // the host's scale, 0 none
  mutable std::atomic<int32_t> desktop_{0};  // 0 until asked
  std::mutex resizeLock_;
  SizeRequest resize_ = nullptr;
  void* resizeContext_ = nullptr;
};
