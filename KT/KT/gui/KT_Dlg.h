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
// an empty string ("Text (*.txt)\0*.txt\0"). A returned path is the
// dialog's own buffer, valid until its next open or save.
class KT_API KT_Dlg_File_Base : public KT_Dlg {
 public:
  const char* filter = nullptr;  // not owned
  const char* title = "";        // of the dialog and its questions; not owned
  // Appended to a name saved without an extension (none when empty), so that
  // the open dialog's filter shows what was saved; not owned.
  const char* defaultExtension = "";

  KT_Dlg_File_Base(KT_Win* w, const char* f, const char* t = "", const char* extension = "")
      : KT_Dlg(w), filter(f), title(t ? t : ""), defaultExtension(extension ? extension : "") {}

  // The path of an existing file, or null when the user cancels.
  virtual const char* open() = 0;
  // The path to save under, or null when the user cancels.
  virtual const char* save() = 0;
  // Why the dialog cannot be shown at all on this system (to tell the user
  // where it can be seen), or null when it can.
  virtual const char* unavailable() const { return nullptr; }
};
