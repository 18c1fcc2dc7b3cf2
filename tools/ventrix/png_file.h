// PNG pictures through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ventrix {

// Writes width x height pixels given as blue, green, red, alpha bytes; the
// file appears under its name only once it is complete.
bool writePng(const std::string& path, const uint32_t* bgra, int32_t width, int32_t height, std::string& error);

}  // namespace ventrix
