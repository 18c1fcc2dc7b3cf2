// Replays fuzz corpora through a fuzz target's entry function, built with
// the ordinary compiler instead of libFuzzer, so that the corpus runs as a
// test:   kt_fuzz_interp_replay fuzz/interp/corpus
// Every regular file under the folders given (or each file given) is one
// input, in name order. Inputs under a folder named "refused" are ones the
// target must refuse (through kt_fuzz_refuse); every other input must be
// taken. The file's name is printed before it runs, so a crash names it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_outcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

bool expectsRefusal(const fs::path& file) {
  for (const fs::path& part : file.parent_path()) {
    if (part == "refused") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path given = argv[i];
    std::error_code ec;
    if (fs::is_regular_file(given, ec)) {
      files.push_back(given);
    } else if (fs::is_directory(given, ec)) {
      for (const auto& entry : fs::recursive_directory_iterator(given, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      std::fprintf(stderr, "replay: '%s' is neither a file nor a folder\n", argv[i]);
      return 2;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "replay: no inputs (usage: %s CORPUS...)\n", argc > 0 ? argv[0] : "replay");
    return 2;
  }
  std::sort(files.begin(), files.end());
  int wrong = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "replay: cannot read '%s'\n", file.c_str());
      ++wrong;
      continue;
    }
    std::fprintf(stderr, "replay: %s\n", file.c_str());
    std::fflush(stderr);
    kt_fuzz_refusal.clear();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const bool refused = !kt_fuzz_refusal.empty();
    if (refused != expectsRefusal(file)) {
      ++wrong;
      if (refused) {
        std::fprintf(stderr, "replay: %s was refused (%s); it is a seed to be taken\n", file.c_str(),
                     kt_fuzz_refusal.c_str());
      } else {
        std::fprintf(stderr, "replay: %s was taken; it is a seed to be refused\n", file.c_str());
      }
    }
  }
  std::fprintf(stderr, "replay: %zu inputs, %d not as expected\n", files.size(), wrong);
  return wrong == 0 ? 0 : 1;
}
