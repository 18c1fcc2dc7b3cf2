// The Windows module entry.
#include <windows.h>

#include "KT/KT_cfuncs.h"
#include "KT/KT_object.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  hInstance = instance;
  if (reason == DLL_PROCESS_ATTACH) KT_initall();
  return TRUE;
}
