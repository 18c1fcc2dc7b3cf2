#include "KT/KT/gui/KT_Win_Image.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {
bool clearedImage(KT_Pic<>& image, int32_t w, int32_t h) {
  if (!image.resize(w, h)) return false;
  if (image.pixels) {
    std::memset(static_cast<void*>(image.pixels), 0,
                sizeof(KT_Pix_A32) * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  }
  return true;
}
}  // namespace

KT_Win_Image::KT_Win_Image(int32_t width_, int32_t height_) : KT_Win(width_, height_) {
  clearedImage(image, width, height);
  const int32_t n = cols * rows;
  dirtyWords_ = (n + 63) / 64;
  dirty_.reset(new std::atomic<uint64_t>[static_cast<std::size_t>(std::max(dirtyWords_, 1))]);
  for (int32_t i = 0; i < dirtyWords_; ++i) dirty_[i].store(0);
}

KT_Win_Image::~KT_Win_Image() = default;

void KT_Win_Image::present(const KT_Rect&) {}

bool KT_Win_Image::scaleChanging(int32_t percent) {
  return clearedImage(image, KT_scale::toDevice(width, percent), KT_scale::toDevice(height, percent));
}

void KT_Win_Image::repaint(const KT_Rect& r) {
  if (!onEditorThread()) {
    requestRepaint(r);
    return;
  }
  const KT_Rect cut{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width), std::min(r.bottom, height)};
  if (cut.left >= cut.right || cut.top >= cut.bottom) return;
  if (compose(cut, image)) present(KT_scale::toDevice(cut, scale()));
}

void KT_Win_Image::requestRepaint(const KT_Rect& r) {
  const int32_t c0 = std::max(r.left / cellSize, 0);
  const int32_t c1 = std::min((r.right - 1) / cellSize, cols - 1);
  const int32_t r0 = std::max(r.top / cellSize, 0);
  const int32_t r1 = std::min((r.bottom - 1) / cellSize, rows - 1);
  if (r.left >= r.right || r.top >= r.bottom) return;
  for (int32_t row = r0; row <= r1; ++row) {
    for (int32_t col = c0; col <= c1; ++col) {
      const int32_t i = row * cols + col;
      dirty_[i / 64].fetch_or(uint64_t{1} << (i % 64), std::memory_order_release);
    }
  }
}

bool KT_Win_Image::flush() {
  bool any = false;
  for (int32_t w = 0; w < dirtyWords_; ++w) {
    uint64_t bits = dirty_[w].exchange(0, std::memory_order_acquire);
    while (bits) {
      const int bit = std::countr_zero(bits);
      bits &= bits - 1;
      const int32_t i = w * 64 + bit;
      const int32_t col = i % cols;
      const int32_t row = i / cols;
      const KT_Rect cell{col * cellSize, row * cellSize, std::min((col + 1) * cellSize, width),
                         std::min((row + 1) * cellSize, height)};
      if (compose(cell, image)) present(KT_scale::toDevice(cell, scale()));
      any = true;
    }
  }
  return any;
}
