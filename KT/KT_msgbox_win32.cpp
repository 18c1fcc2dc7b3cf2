// Message boxes on Windows: a modal box with no owner window. The text also
// goes to standard error, for hosts that keep a log of it.
#include <windows.h>

#include <cstdio>

#include "KT/KT_cfuncs.h"

int KT_platform_message_box(const char* caption, const char* text, int kind) {
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  UINT style = MB_TASKMODAL | MB_SETFOREGROUND;
  style |= kind == KT_MESSAGE_QUESTION ? (MB_YESNO | MB_ICONQUESTION)
           : kind == KT_MESSAGE_INFO   ? (MB_OK | MB_ICONINFORMATION)
                                       : (MB_OK | MB_ICONERROR);
  int r = MessageBoxA(nullptr, text ? text : "", caption ? caption : "", style);
  if (kind == KT_MESSAGE_QUESTION) return r == IDYES ? 1 : 0;
  return 1;
}
