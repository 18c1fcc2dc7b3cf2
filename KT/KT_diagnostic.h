// Diagnostics of option handlers that refuse a setting. Handlers report no
// result code, so a refused value is said on standard output, in the
// interpreter's own "spcpp: " form, and the option keeps its old value.
#pragma once

#include <cstdarg>
#include <cstdio>

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void KT_diagnostic(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("spcpp: ", stdout);
  std::vprintf(format, args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  va_end(args);
}
