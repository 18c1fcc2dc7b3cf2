// Dialogs of the toolkit. They are not scriptable objects: the application
// constructs them and calls their operations on the editor thread.
#pragma once

#include "KT/KT_export.h"

class KT_Win;

class KT_API KT_Dlg {
 public:
  KT_Win* window = nullptr;  // the window whose parent owns the dialog; not owned

  explicit KT_Dlg(KT_Win* w = nullptr) : window(w) {}
  virtual ~KT_Dlg() = default;
};

// Asks for a file to open or a name to save under. The filter is in the
// platform's form: pairs of NUL-terminated description and pattern, ended by
// an empty string ("Preset file (*.zelk)\0*.zelk\0"). A returned path is the
// dialog's own buffer, valid until its next open or save.
class KT_API KT_Dlg_File_Base : public KT_Dlg {
 public:
  const char* filter = nullptr;  // not owned

  KT_Dlg_File_Base(KT_Win* w, const char* f) : KT_Dlg(w), filter(f) {}

  // The path of an existing file, or null when the user cancels.
  virtual const char* open() = 0;
  // The path to save under, or null when the user cancels.
  virtual const char* save() = 0;
  // Why the dialog cannot be shown at all on this system (to tell the user
  // where it can be seen), or null when it can.
  virtual const char* unavailable() const { return nullptr; }
};
