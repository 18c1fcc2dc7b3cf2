// The Windows module entry, and the module entry and exit that Windows hosts
// may call around their use of the factory (exports.def names them).
#include <windows.h>

#include "KT/KT_object.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  hInstance = instance;
  if (reason == DLL_PROCESS_ATTACH) KT_initall();
  return TRUE;
}

// Everything was set up at load; nothing is torn down before the unload.
extern "C" bool InitDll() { return true; }
extern "C" bool ExitDll() { return true; }
