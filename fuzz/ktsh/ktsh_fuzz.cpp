// Fuzzes whole shell scripts: every line through the shell, then a few
// blocks through the pipe the script built (with the timed commands due),
// then the shell's teardown.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_cfuncs.h"
#include "fuzz/fuzz_outcome.h"
#include "tools/ktsh/shell.h"

namespace {

int quiet_box(const char*, const char*, int) { return 1; }

}  // namespace

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Each buffer may take up to 128 MB: a bounded script stays within memory.
  if (size > 2048) return 0;
  KT_set_message_sink(&quiet_box);
  std::string text(reinterpret_cast<const char*>(data), size);
  ktsh::Shell shell;
  shell.setNumber("rate", 48000);
  ktsh::Location where{"fuzz", 0};
  std::size_t start = 0;
  while (start <= text.size() && where.line < 96 && !shell.quitRequested()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++where.line;
    if (!shell.run(text.substr(start, end - start), where)) kt_fuzz_refuse("line " + std::to_string(where.line));
    start = end + 1;
  }
  // Timed commands run before each block, as on a file; the pipe and $in
  // are looked up again after them.
  for (int pass = 0; pass < 3; ++pass) {
    if (!shell.runDue(pass * 0.01)) {
      kt_fuzz_refuse("a timed command");
      break;
    }
    KT_Soundpipe* pipe = shell.pipe();
    KT_Object* in = shell.named("in");
    if (!pipe || !ktsh::isA(in, KT_Buffer_descriptor)) break;
    auto* buffer = static_cast<KT_Buffer*>(in);
    const int32_t block = pipe->blockLength.load();
    if (block <= 0 || block > buffer->capacity || block > 4096) break;
    for (int32_t i = 0; i < block; ++i) {
      buffer->mainHalf[i] = static_cast<int32_t>(static_cast<uint32_t>(i * 2654435761u) ^ (pass << 29));
    }
    pipe->process();
  }
  return 0;
}
