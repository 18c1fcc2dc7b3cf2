// Diagnostics of option handlers that refuse a setting. Handlers report no
// result code, so a refused value is said as a diagnostic line (KT_say), in
// the interpreter's own "spcpp: " form, and the option keeps its old value.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "KT/KT_cfuncs.h"

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void KT_diagnostic(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  KT_say("spcpp: %s", text.c_str());
}
