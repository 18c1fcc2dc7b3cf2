// The CLAP editor: the shared editor embedded in the host's window, driven
// by the host's main loop (its timer, and on Linux the X connection's
// descriptor), with no thread of ours. Not resizable by dragging: its size
// follows its scale (set_scale, or the user's choice in the editor, which
// asks the host through request_resize).
//
//   create(api) -> set_parent(window) opens the editor (shown at once)
//   show / hide -> the editor opens again in that window / closes
//   destroy     -> closes, hands back the host's timer and descriptor
//
// hide closes the editor's window: the editor keeps nothing that the
// application does not, so opening it again restores it as it was.
#pragma once

#include <cstdint>
#include <memory>

#include "plugin/app/KT_Plugin_Editor.h"
#include "plugin/clap/clap_abi.h"

class KT_Main_Clap;

class KT_Main_Clap_Gui {
 public:
  // The window system of this build: "x11" or "win32".
  static const char* api();
  // The host's window of that system.
  static KT_WinHandle handleOf(const clap_window& window);
  // Whether the editor turns only when the host's main loop turns it (its
  // timer and the window's descriptor); false where the system's message
  // loop, which the host runs, drives the window.
  static bool hostDriven();

  // The extensions' records, for KT_Main_Clap::extension.
  static const clap_plugin_gui gui;
  static const clap_plugin_timer_support timers;
  static const clap_plugin_posix_fd_support fds;

  explicit KT_Main_Clap_Gui(KT_Main_Clap& plugin);
  ~KT_Main_Clap_Gui();
  KT_Main_Clap_Gui(const KT_Main_Clap_Gui&) = delete;
  KT_Main_Clap_Gui& operator=(const KT_Main_Clap_Gui&) = delete;

  uint32_t width() const { return static_cast<uint32_t>(editor_.width()); }
  uint32_t height() const { return static_cast<uint32_t>(editor_.height()); }
  bool setParent(KT_WinHandle parent);
  bool show();
  bool hide();
  void onTimer(clap_id id);
  void onFd(int fd);

  KT_Plugin_Editor& editor() { return editor_; }

 private:
  static bool askHost(void* self, int32_t width, int32_t height);
  bool open();
  void close();
  // One turn of the editor, then its edits on their way to the host.
  void turn();
  // The host watches the descriptor of the open editor, and no other.
  void watchFd();

  KT_Main_Clap& plugin_;
  KT_Plugin_Editor editor_;
  KT_WinHandle parent_ = 0;
  clap_id timer_ = CLAP_INVALID_ID;
  int fd_ = -1;
};
