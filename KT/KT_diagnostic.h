// Diagnostics for settings that an option refuses. Handlers return no
// error codes, so a refused value is reported on standard output in the
// interpreter's own style and the option keeps its old value.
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
  std::vfprintf(stdout, format, args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  va_end(args);
}
