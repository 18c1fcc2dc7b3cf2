// Text for the artwork, rendered with FreeType from a font file.
#pragma once

#include <string>

#include "tools/artwork/paint.h"

namespace art {

class Font {
 public:
  Font() = default;
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  ~Font();

  bool open(const std::string& path, std::string* error);
  // Width in device pixels of text at the pixel size (design pixels) on a
  // canvas of the scale, with extra tracking between letters.
  int measure(const std::string& text, int size, int tracking = 0, float scale = 1.0f);
  // Height of a capital letter at the pixel size, in device pixels.
  int capHeight(int size, float scale = 1.0f);
  // Draws text with its baseline at y, starting at x (device pixels of the
  // canvas), at the pixel size times the canvas's scale.
  void draw(Canvas& c, const std::string& text, int x, int y, int size, Color col,
            int tracking = 0);

 private:
  bool setSize(int size, float scale = 1.0f);
  void* m_library = nullptr;
  void* m_face = nullptr;
};

}  // namespace art
