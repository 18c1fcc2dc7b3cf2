// ktimg: converts between PNG and the module's picture formats, so that a
// designer can edit the artwork in any paint program.
//
//   ktimg topng  <in.ktif|in.ktvf> <out.png>   strips come out as frames stacked top to bottom
//   ktimg toktif <in.png> <out.ktif>
//   ktimg toktvf <in.png> <out.ktvf> <frames>  the picture holds the frames stacked top to bottom
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/ktimg/ktimg_io.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "ktimg: %s\n", message.c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: ktimg topng <in.ktif|in.ktvf> <out.png>\n"
               "       ktimg toktif <in.png> <out.ktif>\n"
               "       ktimg toktvf <in.png> <out.ktvf> <frames>\n");
  return 2;
}

int toPng(const char* in, const char* out) {
  std::string error;
  ktimg::Bytes data;
  if (!ktimg::readFile(in, &data, &error)) return fail(error);
  ktimg::Image image;
  int32_t frames = 1;
  const bool strip = data.size() >= 4 && std::memcmp(data.data(), "KTVF", 4) == 0;
  const bool ok = strip ? ktimg::decodeKtvf(data, &image, &frames, &error)
                        : ktimg::decodeKtif(data, &image, &error);
  if (!ok) return fail(std::string(in) + ": " + error);
  if (!ktimg::writePng(out, image, &error)) return fail(error);
  return 0;
}

int toKtif(const char* in, const char* out) {
  std::string error;
  ktimg::Image image;
  if (!ktimg::readPng(in, &image, &error)) return fail(error);
  if (!ktimg::writeFile(out, ktimg::encodeKtif(image), &error)) return fail(error);
  return 0;
}

int toKtvf(const char* in, const char* out, const char* frameText) {
  char* end = nullptr;
  const long frames = std::strtol(frameText, &end, 10);
  if (!end || *end || frames <= 0) return fail(std::string("not a frame count: ") + frameText);
  std::string error;
  ktimg::Image image;
  if (!ktimg::readPng(in, &image, &error)) return fail(error);
  if (image.height % frames != 0) {
    return fail(std::string(in) + ": height " + std::to_string(image.height) +
                " is not a multiple of " + std::to_string(frames) + " frames");
  }
  const ktimg::Bytes data =
      ktimg::encodeKtvf(image, image.height / static_cast<int32_t>(frames), &error);
  if (data.empty()) return fail(std::string(in) + ": " + error);
  if (!ktimg::writeFile(out, data, &error)) return fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "topng") == 0) return toPng(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "toktif") == 0) return toKtif(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "toktvf") == 0) return toKtvf(argv[2], argv[3], argv[4]);
  return usage();
}
