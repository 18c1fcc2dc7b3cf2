// The Windows module entry. The entry point's other names are given by
// exports.def: 32-bit C symbols carry a leading underscore, so a function
// named _VSTPluginMain would collide with VSTPluginMain itself.
#include <windows.h>

#include "KT/KT_cfuncs.h"
#include "KT/KT_object.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  hInstance = instance;
  if (reason == DLL_PROCESS_ATTACH) KT_initall();
  return TRUE;
}
