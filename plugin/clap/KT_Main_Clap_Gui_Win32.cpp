// The editor in a Windows host: a child of the host's HWND, whose messages
// the host's loop delivers; the host's timer, where it has one, only helps.
#include "plugin/clap/KT_Main_Clap_Gui.h"

const char* KT_Main_Clap_Gui::api() { return CLAP_WINDOW_API_WIN32; }

KT_WinHandle KT_Main_Clap_Gui::handleOf(const clap_window& window) {
  return reinterpret_cast<KT_WinHandle>(window.win32);
}

bool KT_Main_Clap_Gui::hostDriven() { return false; }
