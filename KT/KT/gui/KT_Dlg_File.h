// The file dialog the application keeps for its preset files.
#pragma once

#include "KT/KT/gui/KT_Dlg.h"
#if defined(_WIN32)
#include "KT/KT/gui/KT_Dlg_File_Win32.h"
#else
#include "KT/KT/gui/KT_Dlg_File_posix.h"
#endif

class KT_API KT_Dlg_File : public KT_Dlg_File_Platform {
 public:
  explicit KT_Dlg_File(KT_Win* window = nullptr, const char* filter = presetFilter)
      : KT_Dlg_File_Platform(window, filter) {}

  static constexpr const char presetFilter[] = "Preset file (*.zelk)\0*.zelk\0";
};
