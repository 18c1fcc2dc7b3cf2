// Resources on Windows: the module's resources of type "DATA". The system
// compares resource names without regard to case.
#include <windows.h>

#include "KT/KT_cfuncs.h"

KT_result KT_platform_resource(const char* name, const unsigned char** bytes, std::size_t* size) {
  HMODULE module = static_cast<HMODULE>(hInstance);
  HRSRC info = FindResourceA(module, name, "DATA");
  if (info == nullptr) return KT_ERROR_RESOURCE_CANNOT_FIND;
  HGLOBAL handle = LoadResource(module, info);
  if (handle == nullptr) return KT_ERROR_RESOURCE_CANNOT_LOAD;
  const void* data = LockResource(handle);
  if (data == nullptr) return KT_ERROR_RESOURCE_CANNOT_LOCK;
  // Resources stay mapped while the module is loaded; nothing is released.
  *bytes = static_cast<const unsigned char*>(data);
  *size = SizeofResource(module, info);
  return KT_OK;
}
