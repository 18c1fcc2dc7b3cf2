/*
 * Turns a buffer of 32-bit pixels into an 8-bit RGBA PNG on disk. writePng reorders the bytes into
 * a buffer of its own, has encode pass it row by row to libpng into a temporary file, and renames
 * that file to the target once encoding and closing have both succeeded. An error inside libpng
 * comes back to encode as a long jump and leaves it as a plain false.
 */
#include "tools/ventrix/png_file.h"

#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>

namespace ventrix {
namespace {
// libpng does not allow its error handler to return, so this one jumps back to the setjmp in
// encode.
void onPngError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void onPngWarning(png_structp, png_const_charp) {}

// Kept out of writePng so that no object with a destructor lives across setjmp.
bool encode(std::FILE* f, const std::vector<uint8_t>& rgba, int32_t width, int32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &onPngError, &onPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    png_write_row(png, rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}
}  // namespace

bool writePng(const std::string& path, const uint32_t* bgra, int32_t width, int32_t height, std::string& error) {
  if (width <= 0 || height <= 0 || !bgra) {
    error = "no picture to write";
    return false;
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const auto* bytes = reinterpret_cast<const uint8_t*>(bgra);
  // Swaps blue and red: the bytes 10 20 30 255 become 30 20 10 255.
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = bytes[i + 2];
    rgba[i + 1] = bytes[i + 1];
    rgba[i + 2] = bytes[i];
    rgba[i + 3] = bytes[i + 3];
  }
  // Lies in the target's directory, so the rename stays within one file system; the process id
  // keeps concurrent runs apart.
  const std::string temp = path + ".part-" + std::to_string(::getpid());
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    error = "cannot write " + path;
    return false;
  }
  bool ok = encode(f, rgba, width, height);
  // fclose comes first in the expression so that it runs even after a failed encode; buffered data
  // that cannot be flushed shows up here.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace ventrix
