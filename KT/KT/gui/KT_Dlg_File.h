// The platform's file dialog; the application gives it the filter, title
// and extension of its files.
#pragma once

#include "KT/KT/gui/KT_Dlg.h"
#if defined(_WIN32)
#include "KT/KT/gui/KT_Dlg_File_Win32.h"
#else
#include "KT/KT/gui/KT_Dlg_File_posix.h"
#endif

class KT_API KT_Dlg_File : public KT_Dlg_File_Platform {
 public:
  KT_Dlg_File(KT_Win* window, const char* filter, const char* title, const char* defaultExtension)
      : KT_Dlg_File_Platform(window, filter, title, defaultExtension) {}
};
