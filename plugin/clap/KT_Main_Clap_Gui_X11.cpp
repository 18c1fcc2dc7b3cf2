// The editor in an X11 host: embedded in the host's X window, turned by the
// host's timer and the X connection's descriptor.
#include "plugin/clap/KT_Main_Clap_Gui.h"

const char* KT_Main_Clap_Gui::api() { return CLAP_WINDOW_API_X11; }

KT_WinHandle KT_Main_Clap_Gui::handleOf(const clap_window& window) { return static_cast<KT_WinHandle>(window.x11); }

bool KT_Main_Clap_Gui::hostDriven() { return true; }
