// Builds a small graph through the command language, queries it and
// prints the interpreter's result text for each step.
#include <cstdio>
#include <initializer_list>

#include "KT/KT_interp.h"

namespace {
KT_result show(const char* command, ...) {
  char text[256];
  int size = sizeof text;
  va_list args;
  va_start(args, command);
  KT_result r = KT_interpret(KT_RESULT_TEXT, command, text, &size, args);
  va_end(args);
  std::printf("%-44s -> %s%s%s\n", command, r, r == KT_OK ? ": " : "", r == KT_OK ? text : "");
  return r;
}
}  // namespace

int main() {
  KT_Object* pipe = nullptr;
  KT_Object* in = nullptr;
  KT_Object* out = nullptr;
  KT_Object* filter = nullptr;
  KT_exec("KT_Soundpipe -bl %i", &pipe, 512);
  KT_exec("KT_Buffer -t %s", &in, "buf_i");
  KT_exec("KT_Buffer -t %s", &out, "buf_o");
  KT_exec("KT_Effect_Lopass -f 1500 -i %o -o %o", &filter, in, out);
  if (pipe) show("%o -bl", pipe);
  if (in) show("%o -l -t", in);
  if (filter) show("%o -f -on -mode", filter);
  for (KT_Object* o : {filter, out, in, pipe}) {
    if (o) KT_exec("%o -delete", o);
  }
  return 0;
}
