// The file dialog on Windows: the system's common open and save dialogs,
// owned by the host's editor window. Include KT_Dlg_File.h, not this file.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include "KT/KT/gui/KT_Dlg.h"

class KT_API KT_Dlg_File_Win32 : public KT_Dlg_File_Base {
 public:
  static constexpr int pathSize = 4096;

  // The system's dialog functions; tests put their own in their place.
  using Runner = BOOL(WINAPI*)(LPOPENFILENAMEA);
  static Runner openRunner;
  static Runner saveRunner;

  OPENFILENAMEA request{};
  // The path chosen last; also the name the next dialog starts with.
  char fileName[pathSize] = {};

  KT_Dlg_File_Win32(KT_Win* w, const char* f, const char* t = "", const char* extension = "");

  const char* open() override;
  const char* save() override;

  // Ends the dialogs open for this window (they answer none): the host is
  // closing the editor and must not wait for the user.
  static void endFor(const KT_Win* owner);

 private:
  const char* run(bool saving);
  KT_Dlg_File_Win32(const KT_Dlg_File_Win32&) = delete;
  KT_Dlg_File_Win32& operator=(const KT_Dlg_File_Win32&) = delete;
};

using KT_Dlg_File_Platform = KT_Dlg_File_Win32;
