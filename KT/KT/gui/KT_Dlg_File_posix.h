// The file dialog on Linux and other POSIX desktops: the desktop's own file
// chooser, zenity or kdialog, started with an argument vector (never through
// a shell). Include KT_Dlg_File.h, not this file.
#pragma once

#include "KT/KT/gui/KT_Dlg.h"

class KT_API KT_Dlg_File_Posix : public KT_Dlg_File_Base {
 public:
  static constexpr int pathSize = 4096;

  // The path chosen last; also where the next dialog starts. Empty at first:
  // the start is then the folder last used by any dialog of the process, or
  // the user's home (never the host's working folder).
  char fileName[pathSize] = {};
  // What the editor shows when no chooser is installed.
  static constexpr const char* noChooser = "Presets need zenity or kdialog";

  KT_Dlg_File_Posix(KT_Win* w, const char* f, const char* t = "", const char* extension = "")
      : KT_Dlg_File_Base(w, f, t, extension) {}

  const char* open() override;
  const char* save() override;
  const char* unavailable() const override;

  // Ends the choosers open for this window (they answer none): the host is
  // closing the editor and must not wait for the user.
  static void endFor(const KT_Win* owner);

 private:
  const char* run(bool saving);
  bool toldNoChooser_ = false;
};

using KT_Dlg_File_Platform = KT_Dlg_File_Posix;
