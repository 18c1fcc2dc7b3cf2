#include "KT/KT_cfuncs.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// The order is fixed: KT_result_codes and the named codes below pick their texts by index, so an
// entry inserted in the middle would shift the meaning of those after it.
constexpr const char* kMessages[21] = {
    "Operation OK",
    "Unknown error",
    "Cannot open file",
    "Cannot read file",
    "Cannot close file",
    "Cannot allocate memory",
    "Cannot re-allocate memory",
    "Cannot free memory",
    "Argument required",
    "Cannot load resource",
    "Cannot find resource",
    "Cannot lock resource",
    "Audio operating error",
    "Cannot open audio device",
    "Cannot stop input audio device",
    "Cannot close input audio device",
    "Cannot reset output audio device",
    "Cannot close output audio device",
    "Command not found",
    "Param not found",
    "Not enough space for command result",
};

char g_error_text[KT_ERROR_TEXT_SIZE];
std::atomic<KT_MessageSink> g_sink{nullptr};
std::atomic<KT_DiagnosticSink> g_diagnosticSink{nullptr};
std::atomic<const KT_ResourceEntry*> g_resources{nullptr};

// Ignores case. The loop stops at the first end of either string, and the last comparison is true
// only if both ended: "ab" against "abc" leaves '\0' against 'c' and fails.
bool same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    // tolower is undefined for negative values, which a plain char above 127 may have, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}
}  // namespace

void* hInstance = nullptr;

KT_result const KT_result_codes[21] = {
    kMessages[0],  kMessages[1],  kMessages[2],  kMessages[3],  kMessages[4],  kMessages[5],  kMessages[6],
    kMessages[7],  kMessages[8],  kMessages[9],  kMessages[10], kMessages[11], kMessages[12], kMessages[13],
    kMessages[14], kMessages[15], kMessages[16], kMessages[17], kMessages[18], kMessages[19], kMessages[20],
};

// Same pointers as in KT_result_codes: KT_OK equals KT_result_codes[0].
KT_result const KT_OK = kMessages[0];
KT_result const KT_ERROR_UNKNOWN = kMessages[1];
KT_result const KT_ERROR_FILE_CANNOT_OPEN = kMessages[2];
KT_result const KT_ERROR_FILE_CANNOT_READ = kMessages[3];
KT_result const KT_ERROR_FILE_CANNOT_CLOSE = kMessages[4];
KT_result const KT_ERROR_MEMORY_CANNOT_ALLOCATE = kMessages[5];
KT_result const KT_ERROR_MEMORY_CANNOT_REALLOC = kMessages[6];
KT_result const KT_ERROR_MEMORY_CANNOT_FREE = kMessages[7];
KT_result const KT_ERROR_PARAM_REQUIRED = kMessages[8];
KT_result const KT_ERROR_RESOURCE_CANNOT_LOAD = kMessages[9];
KT_result const KT_ERROR_RESOURCE_CANNOT_FIND = kMessages[10];
KT_result const KT_ERROR_RESOURCE_CANNOT_LOCK = kMessages[11];
KT_result const KT_ERROR_AUDIO = kMessages[12];
KT_result const KT_ERROR_AUDIO_CANNOT_OPEN = kMessages[13];
KT_result const KT_ERROR_AUDIO_CANNOT_INPUT_STOP = kMessages[14];
KT_result const KT_ERROR_AUDIO_CANNOT_INPUT_CLOSE = kMessages[15];
KT_result const KT_ERROR_AUDIO_CANNOT_OUTPUT_RESET = kMessages[16];
KT_result const KT_ERROR_AUDIO_CANNOT_OUTPUT_CLOSE = kMessages[17];
KT_result const KT_ERROR_COMMAND_NOT_FOUND = kMessages[18];
KT_result const KT_ERROR_COMMAND_NOT_PARAM = kMessages[19];
KT_result const KT_ERROR_COMMAND_NOT_SPACE = kMessages[20];

int KT_error_func(const char* file, int line, const char* proc, const char* date, const char* time,
                  const char* message) {
  // snprintf cuts a text that is too long at the buffer's end.
  std::snprintf(g_error_text, sizeof g_error_text, "Error: %s\nFile: %s\nLine: %d\nProc: %s\nDate: %s\nTime: %s",
                message ? message : "", file ? file : "", line, proc ? proc : "", date ? date : "",
                time ? time : "");
  // The buffer is filled before the box is shown, so a sink can already read the report through
  // KT_error_text.
  return KT_message_box("ERROR", g_error_text, KT_MESSAGE_ERROR);
}

// Empty until the first report; the next report overwrites the text behind the returned pointer.
const char* KT_error_text() { return g_error_text; }

// Returns the path without its extension, cut to 255 characters: "KT/KT_cfuncs.cpp" gives
// "KT/KT_cfuncs". The result stays valid until the fourth further call on the same thread.
const char* KT_unit_path(const char* file) {
  // One static slot per call site is not needed: the path is copied into a
  // small ring so that a caller may hold a few at once.
  static thread_local char ring[4][256];
  static thread_local unsigned next = 0;
  char* out = ring[next++ % 4];
  std::snprintf(out, 256, "%s", file ? file : "");
  char* dot = std::strrchr(out, '.');
  char* slash = std::strrchr(out, '/');
  // A dot before the last slash belongs to a directory, so "a.b/c" stays whole.
  if (dot && (!slash || dot > slash)) *dot = '\0';
  return out;
}

int KT_message_box(const char* caption, const char* text, int kind) {
  // Loaded once, so the pointer tested is the one called even if another thread swaps the sink in
  // between.
  KT_MessageSink sink = g_sink.load();
  if (sink) return sink(caption, text, kind);
  return KT_platform_message_box(caption, text, kind);
}

// Returns the previous sink so that the caller can put it back; null restores the platform's box.
KT_MessageSink KT_set_message_sink(KT_MessageSink sink) { return g_sink.exchange(sink); }

KT_DiagnosticSink KT_set_diagnostic_sink(KT_DiagnosticSink sink) { return g_diagnosticSink.exchange(sink); }

void KT_say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  if (KT_DiagnosticSink sink = g_diagnosticSink.load()) {
    sink(line.c_str());
    return;
  }
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Only the pointer is kept: the table must outlive its use and end with an entry whose name is
// null.
void KT_set_resource_table(const KT_ResourceEntry* table) { g_resources.store(table); }

const unsigned char* KT_resource(const char* name, std::size_t* size) {
  // Cleared first, so that a failed lookup leaves a size of 0.
  if (size) *size = 0;
  const KT_ResourceEntry* table = g_resources.load();
  if (table == nullptr) {
    const unsigned char* bytes = nullptr;
    std::size_t found = 0;
    KT_result r = name ? KT_platform_resource(name, &bytes, &found) : KT_ERROR_RESOURCE_CANNOT_FIND;
    if (r == KT_OK) {
      if (size) *size = found;
      return bytes;
    }
    // Reported here, so that every resource box names this unit.
    KT_REPORT("KT_resource", r == KT_ERROR_RESOURCE_CANNOT_FIND ? (name ? name : "") : r);
    return nullptr;
  }
  // The first match wins. An installed table replaces the platform's resources entirely: a name
  // missing here is not looked up there.
  for (const KT_ResourceEntry* e = table; e->name; ++e) {
    if (name && same_name(e->name, name)) {
      if (size) *size = e->size;
      return e->bytes;
    }
  }
  KT_REPORT("KT_resource", name ? name : "");
  return nullptr;
}

const unsigned char* KT_resource(const char* name) { return KT_resource(name, nullptr); }

const unsigned char* KT_find_resource(const char* name, std::size_t* size) {
  if (size) *size = 0;
  if (!name) return nullptr;
  if (const KT_ResourceEntry* table = g_resources.load()) {
    for (const KT_ResourceEntry* e = table; e->name; ++e) {
      if (same_name(e->name, name)) {
        if (size) *size = e->size;
        return e->bytes;
      }
    }
    return nullptr;
  }
  const unsigned char* bytes = nullptr;
  std::size_t found = 0;
  if (KT_platform_resource(name, &bytes, &found) != KT_OK) return nullptr;
  if (size) *size = found;
  return bytes;
}
