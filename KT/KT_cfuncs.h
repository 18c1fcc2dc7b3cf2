// Result codes, the error box, message boxes and module resources.
#pragma once

#include <cstddef>

#include "KT/KT_export.h"

// A result code is the address of its message text, so a code compares by
// identity and can be shown to a user as it is.
typedef const char* KT_result;

extern "C" {
// The codes in their fixed order, one word each.
KT_API extern KT_result const KT_result_codes[21];
}

// Each code by name: a variable holding the same address as its table slot,
// so that callers in any language can read it from the module.
extern "C" {
KT_API extern KT_result const KT_OK;
KT_API extern KT_result const KT_ERROR_UNKNOWN;
KT_API extern KT_result const KT_ERROR_FILE_CANNOT_OPEN;
KT_API extern KT_result const KT_ERROR_FILE_CANNOT_READ;
KT_API extern KT_result const KT_ERROR_FILE_CANNOT_CLOSE;
KT_API extern KT_result const KT_ERROR_MEMORY_CANNOT_ALLOCATE;
KT_API extern KT_result const KT_ERROR_MEMORY_CANNOT_REALLOC;
KT_API extern KT_result const KT_ERROR_MEMORY_CANNOT_FREE;
KT_API extern KT_result const KT_ERROR_PARAM_REQUIRED;
KT_API extern KT_result const KT_ERROR_RESOURCE_CANNOT_LOAD;
KT_API extern KT_result const KT_ERROR_RESOURCE_CANNOT_FIND;
KT_API extern KT_result const KT_ERROR_RESOURCE_CANNOT_LOCK;
KT_API extern KT_result const KT_ERROR_AUDIO;
KT_API extern KT_result const KT_ERROR_AUDIO_CANNOT_OPEN;
KT_API extern KT_result const KT_ERROR_AUDIO_CANNOT_INPUT_STOP;
KT_API extern KT_result const KT_ERROR_AUDIO_CANNOT_INPUT_CLOSE;
KT_API extern KT_result const KT_ERROR_AUDIO_CANNOT_OUTPUT_RESET;
KT_API extern KT_result const KT_ERROR_AUDIO_CANNOT_OUTPUT_CLOSE;
KT_API extern KT_result const KT_ERROR_COMMAND_NOT_FOUND;
KT_API extern KT_result const KT_ERROR_COMMAND_NOT_PARAM;
KT_API extern KT_result const KT_ERROR_COMMAND_NOT_SPACE;
}

// Formats "Error: ...\nFile: ...\nLine: ...\nProc: ...\nDate: ...\nTime: ..."
// into one static buffer (cut to its size) and shows it in a modal box with
// the caption "ERROR". Returns the box's result (1 for OK). Not reentrant:
// call it from set-up paths only, never from the audio thread.
extern "C" KT_API int KT_error_func(const char* file, int line, const char* proc, const char* date,
                                    const char* time, const char* message);

// Size of the error box's text buffer, including the terminating NUL.
constexpr std::size_t KT_ERROR_TEXT_SIZE = 1024;

// The text of the last error box (for callers that log it).
KT_API const char* KT_error_text();

// The unit path of a source file: __FILE__ (relative to the source root,
// as the build maps it) without its extension.
KT_API const char* KT_unit_path(const char* file);

// Reports from the calling statement: KT_REPORT("KT_Vid::map", "Invalid KTVF header").
#define KT_REPORT(proc, message) \
  KT_error_func(KT_unit_path(__FILE__), __LINE__, (proc), __DATE__, __TIME__, (message))

// Message boxes. Kind: 0 error (OK button), 1 information, 2 question
// (returns 1 for yes). The default sink writes the text to standard error
// and shows a modal box when a desktop is available. Tests install their
// own sink so that nothing ever blocks.
enum KT_MessageKind { KT_MESSAGE_ERROR = 0, KT_MESSAGE_INFO = 1, KT_MESSAGE_QUESTION = 2 };
using KT_MessageSink = int (*)(const char* caption, const char* text, int kind);
KT_API int KT_message_box(const char* caption, const char* text, int kind);
// Installs a sink (null restores the platform's); returns the previous one.
KT_API KT_MessageSink KT_set_message_sink(KT_MessageSink sink);
// The platform's own box (standard error plus a desktop dialog where there is one).
int KT_platform_message_box(const char* caption, const char* text, int kind);

// Diagnostics: the interpreter's "spcpp: " lines, options that refuse a
// value and the like. By default each is one line on standard output; a
// sink installed instead gets every line, without its newline (a plug-in
// installs one so that nothing reaches its host's output).
using KT_DiagnosticSink = void (*)(const char* line);
// Installs a sink (null restores standard output); returns the previous one.
KT_API KT_DiagnosticSink KT_set_diagnostic_sink(KT_DiagnosticSink sink);
// Says one line, formatted as printf does.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
KT_API void KT_say(const char* format, ...);

// Module resources. On Linux the module's resource build step generates a
// table of these and installs it before the first lookup; on Windows they
// are the module's resources of type "DATA", and a table installed by the
// program (tests, embedders) takes precedence over them.
struct KT_ResourceEntry {
  const char* name;            // looked up without regard to case
  const unsigned char* bytes;  // read in place, never written
  std::size_t size;
};
// Installs a table ended by an entry with a null name.
KT_API void KT_set_resource_table(const KT_ResourceEntry* table);

// The resource's bytes, or null after an error box whose message is the
// name (not found), "Cannot load resource" (no table installed on Linux; not
// loadable on Windows) or "Cannot lock resource".
KT_API const unsigned char* KT_resource(const char* name);
// As KT_resource, also giving the resource's size so that readers can check
// their headers against it.
KT_API const unsigned char* KT_resource(const char* name, std::size_t* size);
// The same without any box: null when the module has no such resource.
KT_API const unsigned char* KT_find_resource(const char* name, std::size_t* size);
// The platform's own resources, looked up when no table is installed.
// Answers KT_OK with the bytes, or KT_ERROR_RESOURCE_CANNOT_FIND, _LOAD or
// _LOCK; KT_resource reports.
KT_result KT_platform_resource(const char* name, const unsigned char** bytes, std::size_t* size);

extern "C" {
// The module instance handle, set by the module entry. Windows looks the
// module's resources up in it (null: the program's own).
KT_API extern void* hInstance;
}
