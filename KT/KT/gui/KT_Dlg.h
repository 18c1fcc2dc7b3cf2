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

  // The same without waiting, for a thread that must keep turning (a
  // host's user-interface thread): begin shows the dialog and returns at
  // once, and answered() tells at each later turn, again without waiting,
  // whether the user has answered. Dialogs whose system only waits (and
  // keeps its own message loop meanwhile) cannot, and keep to open/save.
  virtual bool canBegin() const { return false; }
  // False, after telling the user why as open() does, when it could not
  // be shown; then nothing waits.
  virtual bool begin(bool /*saving*/) { return false; }
  // A dialog begun has not been answered, ended or refused yet.
  virtual bool waiting() const { return false; }
  // While waiting: false until the user answers; then true once, with
  // path the choice (as open or save returns it) or null.
  virtual bool answered(const char*& path) {
    path = nullptr;
    return false;
  }
  // Ends a dialog that is waiting; it answers nothing.
  virtual void end() {}
};
