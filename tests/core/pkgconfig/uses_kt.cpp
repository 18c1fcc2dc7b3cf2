// A program built only from what the installed pkg-config files give it:
// the framework's commands, a system window, and the sound back-ends of
// the platform. Prints "ok" when all of it links and runs.
#include <cstdio>

#include "KT/KT_interp.h"
#include "KT/KT_object.h"
#include "KT/KT/gui/KT_Dlg_File.h"
#include "KT/KT/gui/KT_Win_System.h"
#if defined(_WIN32)
#include "KT/KT/Rts/Asio/KT_Rts_Asio.h"
#include "KT/KT/Rts/KT_Rts_Win32.h"
#else
#include "KT/KT/Rts/KT_Rts_Alsa.h"
#include "KT/KT/Rts/KT_Rts_Jack.h"
#endif

namespace {
void nothing() {}
}  // namespace

int main() {
  KT_initall();
  KT_Object* pipe = nullptr;
  if (KT_exec("KT_Soundpipe -bl %i", &pipe, 64) != KT_OK || !pipe) return 1;
  KT_exec("%o -delete", static_cast<void*>(pipe));
  KT_Win_System* win = KT_Win_System::create(8, 8);
  KT_Dlg_File dialog(win, "All (*.*)\0*.*\0", "", "");
  delete win;
  // Referenced, not run: a device would need a sound card.
  volatile bool never = false;
  if (never) {
#if defined(_WIN32)
    KT_Rts_Win32::classInit(&nothing);
    KT_Rts_Asio::classInit(&nothing);
#else
    KT_Rts_Alsa::classInit(&nothing);
    KT_Rts_Jack::classInit(&nothing);
#endif
  }
  std::puts("ok");
  return 0;
}
