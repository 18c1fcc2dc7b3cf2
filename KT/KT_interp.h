// The command interpreter.
//
// A command is a class name (or a "%o" placeholder naming an existing
// object) followed by option words and their values, separated by single
// blanks: "KT_Effect_Lopass -f 1500 -i %o -o %o", "%o -q %f".
//
// Decisions on what the language leaves open, for callers:
// - References are pointer-wide: hexadecimal literals ("0x...") and the
//   "0x%X" entries of the result text carry the whole reference.
// - Result pointers: a created object is stored through a KT_Object**; an
//   integer or real reply through a 32-bit word (int32_t* / float*); a
//   string, object or byte-block reply through a pointer-wide word.
// - A command that would create an object of a class without a creator
//   (KT_Object, KT_Effect, KT_Gener, KT_Wid or a class this build does not
//   provide) prints "spcpp: class '<name>' cannot be created" and returns
//   KT_ERROR_COMMAND_NOT_FOUND.
// - A number (type 2 or 3) where the subject stands, a null "%o" subject,
//   an object that has no descriptor, or a head placeholder other than
//   "%o" (such as "%s" or "%i") prints "spcpp: <command>" and
//   "spcpp: no object to address" and returns KT_ERROR_COMMAND_NOT_FOUND.
// - "%" followed by a letter other than f, i, o, s takes no argument and
//   is read as a literal word.
// - A creator that returns no object (as "KT_Soundpipe current" when no
//   pipe is current) stops the command with KT_ERROR_UNKNOWN; its class
//   prints why.
// - A creator or handler that throws (out of memory) stops the command
//   with KT_ERROR_MEMORY_CANNOT_ALLOCATE; nothing is thrown to the caller.
// - "delete" ends what a command may do with its subject: a word after it
//   prints "spcpp: <command>" and "spcpp: '<rest>' follows delete: the
//   object is gone" and returns KT_ERROR_COMMAND_NOT_FOUND, with the
//   delete done and nothing after it. When the command created the object
//   it deleted, the object's result pointer is set back to null and its
//   result text entry reads "0x0".
// The number of placeholder arguments and result pointers must match the
// command: that is the caller's part.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "KT/KT_cfuncs.h"
#include "KT/KT_object.h"

enum : int {
  KT_RESULT_TEXT = 1,      // build a result text in the caller's buffer
  KT_RESULT_POINTERS = 2,  // store created objects and replies through pointers
};

extern "C" {
// Runs one command with flags KT_RESULT_POINTERS.
KT_API KT_result KT_exec(const char* text, ...);
// flags: KT_RESULT_TEXT and/or KT_RESULT_POINTERS. With KT_RESULT_TEXT,
// *size gives the buffer's size on entry and receives the text's length
// (without the NUL) on success.
KT_API KT_result KT_interpret(int flags, const char* text, char* result, int* size, va_list args);
}

// Where placeholder values and result pointers come from. KT_interpret
// reads them from its va_list; embedders and tests may supply their own.
struct KT_ArgSource {
  virtual ~KT_ArgSource() = default;
  virtual double real() = 0;              // "%f"
  virtual int integer() = 0;              // "%i"
  virtual void* object() = 0;             // "%o"
  virtual const char* string() = 0;       // "%s"
  virtual void* result_pointer() = 0;     // next result pointer

  // Every value a command gives (type 2 to 5), before it reaches a creator
  // or handler. The default trusts it: a hexadecimal literal is an object
  // reference as it stands. An embedder that runs text it does not trust
  // reviews values here, for instance mapping references to live objects.
  // `cls` is the class the command addresses (null while a leading
  // placeholder has not named one), `option` the name of the option the
  // value belongs to, empty where the subject stands. The reply must be a
  // given value too.
  virtual KT_value review(const KT_Descriptor* cls, std::string_view option, KT_value value) {
    (void)cls;
    (void)option;
    return value;
  }

  // Told of every object the command creates (a shell that names objects,
  // or a harness that deletes them again, keeps track here).
  virtual void created(KT_Object* object) { (void)object; }

  // Told of every object the command deletes, right after its "delete":
  // from then on the reference may be compared, never followed.
  virtual void deleted(KT_Object* object) { (void)object; }
};

KT_API KT_result KT_interpret_from(int flags, const char* text, char* result, int* size, KT_ArgSource& args);
