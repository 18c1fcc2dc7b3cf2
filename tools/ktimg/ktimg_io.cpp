/*
 * Converts pictures between an in-memory Image and two binary layouts, and moves PNG and raw bytes
 * between memory and disk. The encoders and decoders touch only byte vectors, so a conversion
 * pairs one of them with a file function: readFile, decode, writePng in one direction, readPng,
 * encode, writeFile in the other. Both layouts begin with four letters and little-endian 32-bit
 * fields, and the strip layout adds a block dictionary and a table of block numbers. A failure is
 * reported by false or an empty result, with the message in error.
 */
#include "tools/ktimg/ktimg_io.h"

#include <png.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace ktimg {
namespace {

// Writes the low byte first whatever the machine's own byte order: 384 (0x180) becomes 80 01 00
// 00.
void putU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// The order b, g, r, a must stay the one getPixel reads back.
void putPixel(Bytes& out, KT_Pix_A32 p) {
  out.push_back(p.b);
  out.push_back(p.g);
  out.push_back(p.r);
  out.push_back(p.a);
}
// Does no bounds check: the caller must have made sure that at + 3 lies inside the data. Each byte
// is widened before its shift, because a byte of 128 or more shifted by 24 would not fit a signed
// int.
uint32_t getU32(const Bytes& in, size_t at) {
  return static_cast<uint32_t>(in[at]) | static_cast<uint32_t>(in[at + 1]) << 8 |
         static_cast<uint32_t>(in[at + 2]) << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}
// The braces fill the members in their declared order, so this relies on KT_Pix_A32 starting with
// b, then g, r and a.
KT_Pix_A32 getPixel(const Bytes& in, size_t at) {
  return KT_Pix_A32{in[at], in[at + 1], in[at + 2], in[at + 3]};
}

// Lets a unique_ptr close the file on every early return.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

// The result is 12 header bytes plus 4 per pixel, row by row from the top: a 2 x 3 picture takes
// 12 + 24 = 36 bytes. decodeKtif insists on exactly that length.
Bytes encodeKtif(const Image& image) {
  Bytes out;
  out.reserve(12 + 4 * image.pixels.size());
  out.insert(out.end(), {'K', 'T', 'I', 'F'});
  putU32(out, static_cast<uint32_t>(image.width));
  putU32(out, static_cast<uint32_t>(image.height));
  for (KT_Pix_A32 p : image.pixels) putPixel(out, p);
  return out;
}

// Collects the distinct blocks and the table of their numbers first and writes the bytes
// afterwards, since the header needs the final block count and the dictionary comes before the
// table.
Bytes encodeKtvf(const Image& frames, int32_t frameHeight, std::string* error) {
  // The test for a positive frameHeight has to come first, as it guards the remainder and the
  // division below against zero.
  if (frameHeight <= 0 || frames.width <= 0 || frames.height % frameHeight != 0) {
    *error = "the picture's height is not a whole number of frames";
    return {};
  }
  const int32_t w = frames.width;
  const int32_t h = frameHeight;
  const int32_t count = frames.height / frameHeight;
  // Rounds up to whole blocks: a frame 10 wide and 5 high takes 3 x 2 blocks, the last column
  // holding 2 real pixels and the last row 1.
  const int32_t bx = (w - 1) / 4 + 1;
  const int32_t by = (h - 1) / 4 + 1;

  using Block = std::array<unsigned char, 64>;
  // The map finds the number of a block already met; the vector keeps the blocks in order of first
  // appearance, which is the order they are written in.
  std::map<Block, uint16_t> index;
  std::vector<Block> dictionary;
  std::vector<uint16_t> table;
  table.reserve(static_cast<size_t>(count) * bx * by);
  // Frame, block row, block column: decodeKtvf computes table positions from this nesting, so the
  // two must change together.
  for (int32_t f = 0; f < count; ++f) {
    for (int32_t i = 0; i < by; ++i) {
      for (int32_t j = 0; j < bx; ++j) {
        // Starts as zeros, so pixels skipped below have a fixed value and edge blocks with equal
        // visible pixels still compare equal.
        Block block{};
        for (int32_t v = 0; v < 4; ++v) {
          for (int32_t u = 0; u < 4; ++u) {
            const int32_t x = 4 * j + u;
            const int32_t y = 4 * i + v;
            if (x >= w || y >= h) continue;
            const KT_Pix_A32 p = frames.at(x, f * h + y);
            // A block row is 16 bytes and a pixel 4, so u = 1, v = 2 starts at byte 36.
            unsigned char* q = &block[static_cast<size_t>(16 * v + 4 * u)];
            q[0] = p.b;
            q[1] = p.g;
            q[2] = p.r;
            q[3] = p.a;
          }
        }
        auto found = index.find(block);
        if (found == index.end()) {
          // Tested before a number is given out: the 65536th block gets 65535, the largest value a
          // table entry can hold.
          if (dictionary.size() == 65536) {
            *error = "more than 65536 distinct 4 x 4 blocks";
            return {};
          }
          // The number is the dictionary's size before the push, so it equals the block's
          // position; swapping the two statements would shift every number by one.
          found = index.emplace(block, static_cast<uint16_t>(dictionary.size())).first;
          dictionary.push_back(block);
        }
        table.push_back(found->second);
      }
    }
  }

  // Header of 20 bytes: letters, width, height of one frame, block count, frame count. Then come
  // 64 bytes per block and 2 bytes per table entry, low byte first.
  Bytes out;
  out.insert(out.end(), {'K', 'T', 'V', 'F'});
  putU32(out, static_cast<uint32_t>(w));
  putU32(out, static_cast<uint32_t>(h));
  putU32(out, static_cast<uint32_t>(dictionary.size()));
  putU32(out, static_cast<uint32_t>(count));
  for (const Block& b : dictionary) out.insert(out.end(), b.begin(), b.end());
  for (uint16_t k : table) {
    out.push_back(static_cast<unsigned char>(k));
    out.push_back(static_cast<unsigned char>(k >> 8));
  }
  return out;
}

bool decodeKtif(const Bytes& data, Image* image, std::string* error) {
  if (data.size() < 12 || std::memcmp(data.data(), "KTIF", 4) != 0) {
    *error = "not KTIF data";
    return false;
  }
  // Held in 64 bits so that the size computed below cannot wrap; with both sides at 65536 it
  // reaches about 2^34.
  const uint64_t w = getU32(data, 4);
  const uint64_t h = getU32(data, 8);
  // The length must match exactly, so trailing bytes are refused as well as missing ones, and the
  // pixel loop needs no further checks.
  if (w > 65536 || h > 65536 || data.size() != 12 + 4 * w * h) {
    *error = "KTIF size does not match its header";
    return false;
  }
  *image = Image(static_cast<int32_t>(w), static_cast<int32_t>(h));
  for (size_t i = 0; i < image->pixels.size(); ++i) image->pixels[i] = getPixel(data, 12 + 4 * i);
  return true;
}

// The output image is replaced before the table is read, so after a false return its content must
// not be used.
bool decodeKtvf(const Bytes& data, Image* frames, int32_t* frameCount, std::string* error) {
  if (data.size() < 20 || std::memcmp(data.data(), "KTVF", 4) != 0) {
    *error = "not KTVF data";
    return false;
  }
  const uint64_t w = getU32(data, 4);
  const uint64_t h = getU32(data, 8);
  const uint64_t b = getU32(data, 12);
  const uint64_t f = getU32(data, 16);
  // The product f * h is the height of the stacked picture, hence its own limit. Zero frames pass
  // and give a picture without rows.
  if (w == 0 || h == 0 || w > 65536 || h > 65536 || b > 65536 || f > 65536 ||
      f * h > 65536) {
    *error = "KTVF header out of range";
    return false;
  }
  const uint64_t bx = (w - 1) / 4 + 1;
  const uint64_t by = (h - 1) / 4 + 1;
  // The table follows the blocks: with 3 blocks it starts at 20 + 192 = 212.
  const size_t tableAt = 20 + 64 * b;
  if (data.size() != tableAt + 2 * f * bx * by) {
    *error = "KTVF size does not match its header";
    return false;
  }
  *frames = Image(static_cast<int32_t>(w), static_cast<int32_t>(f * h));
  for (uint64_t fr = 0; fr < f; ++fr) {
    for (uint64_t y = 0; y < h; ++y) {
      for (uint64_t x = 0; x < w; ++x) {
        // For 10 x 5 frames (3 x 2 blocks), the pixel x = 9, y = 4 of frame 1 uses entry 1 * 6 + 1
        // * 3 + 2 = 11, two bytes each.
        const size_t entry = tableAt + 2 * (fr * bx * by + (y / 4) * bx + x / 4);
        const uint32_t k = data[entry] | static_cast<uint32_t>(data[entry + 1]) << 8;
        // The length check says nothing about the numbers themselves; one at or above b would read
        // beyond the dictionary.
        if (k >= b) {
          *error = "KTVF block number out of range";
          return false;
        }
        frames->at(static_cast<int32_t>(x), static_cast<int32_t>(fr * h + y)) =
            getPixel(data, 20 + 64 * k + 16 * (y % 4) + 4 * (x % 4));
      }
    }
  }
  *frameCount = static_cast<int32_t>(f);
  return true;
}

// libpng's simplified interface works in two steps: the first call reads the header and fills in
// the size, the second converts the pixels to the format set in between.
bool readPng(const std::string& path, Image* image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    *error = path + ": " + png.message;
    return false;
  }
  png.format = PNG_FORMAT_BGRA;  // the byte order of KT_Pix_A32
  // The same limit per side as in the decoders, and small enough for the int32_t conversions
  // below.
  if (png.width > 65536 || png.height > 65536) {
    // The first call allocated libpng's state, which only a finished read would release by itself.
    png_image_free(&png);
    *error = path + ": picture too large";
    return false;
  }
  // The row stride of 0 passed below means tightly packed rows, which is how Image stores its
  // pixels.
  Image out(static_cast<int32_t>(png.width), static_cast<int32_t>(png.height));
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr)) {
    *error = path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  *image = std::move(out);
  return true;
}

// Unlike reading, writing needs size and format filled in before the one call; the zeroed struct
// leaves the other fields at their defaults.
bool writePng(const std::string& path, const Image& image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_BGRA;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
    *error = path + ": " + png.message;
    return false;
  }
  return true;
}

// The output is replaced only after the whole file has been read. An empty file succeeds with no
// bytes, and the decoders then refuse it by length.
bool readFile(const std::string& path, Bytes* data, std::string* error) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *error = path + ": cannot open";
    return false;
  }
  Bytes out;
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) out.insert(out.end(), chunk, chunk + n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (std::ferror(f.get())) {
    *error = path + ": cannot read";
    return false;
  }
  *data = std::move(out);
  return true;
}

bool writeFile(const std::string& path, const Bytes& data, std::string* error) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  // The close is part of the test because buffered bytes may reach the disk only then. release()
  // gives up ownership first, so the deleter does not close the file a second time.
  if (!f || std::fwrite(data.data(), 1, data.size(), f.get()) != data.size() ||
      std::fclose(f.release()) != 0) {
    *error = path + ": cannot write";
    return false;
  }
  return true;
}

}  // namespace ktimg
