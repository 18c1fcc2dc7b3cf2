// Frame strips: equally sized frames (knob positions, button states) kept
// as a dictionary of 4 x 4 pixel blocks and a per-frame grid of block
// numbers, bound in place to KTVF data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KT/KT/Pic/Base.h"
#include "KT/KT_export.h"

class KT_API KT_Vid {
 public:
  int32_t blockCount = 0;
  int32_t frameCount = 0;
  int32_t width = 0;
  int32_t height = 0;
  const KT_Pix_A32* blocks = nullptr;
  const uint16_t* table = nullptr;

  // Binds the strip to KTVF data ("KTVF", W, H, B, F, blocks, table). With
  // a size, data shorter than its header says is rejected as well. Data that
  // is not KTVF is reported and the strip stays as it was.
  bool map(const void* data);
  bool map(const void* data, std::size_t size);

  bool bound() const { return blocks != nullptr; }
  // Blocks per row and block rows per frame (the frame size rounded up to 4).
  int32_t blocksX() const { return width > 0 ? (width - 1) / 4 + 1 : 0; }
  int32_t blocksY() const { return height > 0 ? (height - 1) / 4 + 1 : 0; }
};

// Draws the part s of frame f so that s's top-left lands at (x, y) of the
// target. A frame outside the strip draws nothing; s is cut to the frame
// and the drawn pixels to the target.
KT_API void drawFrame(const KT_Vid& strip, int32_t f, KT_Pic_Base<KT_Pix_A32>& target, int32_t x,
                      int32_t y, const KT_Rect& s);
