// The file dialog on Linux and other POSIX desktops: the desktop's own file
// chooser, zenity or kdialog, started with an argument vector (never through
// a shell). Include KT_Dlg_File.h, not this file.
#pragma once

#include <string>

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
  // A chooser begun and still open is ended.
  ~KT_Dlg_File_Posix() override;
  KT_Dlg_File_Posix(const KT_Dlg_File_Posix&) = delete;
  KT_Dlg_File_Posix& operator=(const KT_Dlg_File_Posix&) = delete;

  const char* open() override;
  const char* save() override;
  const char* unavailable() const override;

  // The chooser is a process of its own: begun, it runs beside the caller,
  // whose turns look at it without waiting. One at a time per dialog.
  bool canBegin() const override { return true; }
  bool begin(bool saving) override;
  bool waiting() const override { return begun_ != nullptr; }
  bool answered(const char*& path) override;
  void end() override;

  // Ends the choosers open for this window (they answer none): the host is
  // closing the editor and must not wait for the user.
  static void endFor(const KT_Win* owner);

 private:
  struct Begun;  // the chooser (or its question) open without a waiter
  const char* run(bool saving);
  // What the chooser's exit status and output mean: false for none; true
  // with path the name to use and ask set when that name exists and the
  // user has not been asked about it (a save that got the extension).
  bool take(bool saving, int status, std::string out, std::string& path, bool& ask) const;
  // The path kept as the dialog's answer; null when it is too long.
  const char* accept(const std::string& path);
  bool toldNoChooser_ = false;
  Begun* begun_ = nullptr;
};

using KT_Dlg_File_Platform = KT_Dlg_File_Posix;
