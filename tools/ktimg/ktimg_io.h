// Reading and writing the module's two image formats and PNG, for the
// artwork generator and the converter. Pixels are KT_Pix_A32 (straight alpha).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KT/KT/Pic/Base.h"

namespace ktimg {

using Bytes = std::vector<unsigned char>;

// A picture in memory; a strip keeps its frames stacked top to bottom, each
// frameHeight rows (frames == 1 for a single picture).
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<KT_Pix_A32> pixels;

  Image() = default;
  Image(int32_t w, int32_t h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
  KT_Pix_A32& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
  const KT_Pix_A32& at(int32_t x, int32_t y) const {
    return pixels[static_cast<size_t>(y) * width + x];
  }
};

Bytes encodeKtif(const Image& image);
// Frames of frameHeight rows stacked in image; identical 4 x 4 blocks are
// stored once. Pixels past a frame's right or bottom edge are stored as 0.
// Fails (empty result, message in error) beyond 65536 distinct blocks.
Bytes encodeKtvf(const Image& frames, int32_t frameHeight, std::string* error);

// Decoding checks the header against the data's length.
bool decodeKtif(const Bytes& data, Image* image, std::string* error);
// The frames stacked top to bottom; frameCount receives F.
bool decodeKtvf(const Bytes& data, Image* frames, int32_t* frameCount, std::string* error);

bool readPng(const std::string& path, Image* image, std::string* error);
bool writePng(const std::string& path, const Image& image, std::string* error);

bool readFile(const std::string& path, Bytes* data, std::string* error);
bool writeFile(const std::string& path, const Bytes& data, std::string* error);

}  // namespace ktimg
