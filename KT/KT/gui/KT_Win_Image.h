// A window that composes into an image of its own size. It serves as the
// offscreen window (a snapshot of the editor needs no display) and as the
// base of the platform windows, which show parts of the image.
//
// repaint on the editor thread composes at once; from any other thread it
// only marks the cells it covers, lock-free, and the editor thread composes
// them at its next flush (several requests for a cell coalesce).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "KT/KT/gui/KT_Win.h"

class KT_API KT_Win_Image : public KT_Win {
 public:
  KT_Win_Image(int32_t width, int32_t height);
  ~KT_Win_Image() override;

  // The composed window: deviceWidth() x deviceHeight() pixels, rows top
  // to bottom.
  KT_Pic<> image;
  const KT_Pix_A32* pixels() const { return image.pixels; }

  using KT_Win::repaint;
  void repaint(const KT_Rect& r) override;
  void requestRepaint(const KT_Rect& r) override;

  // Editor thread: composes every cell that other threads asked for.
  // Returns true when something was composed.
  bool flush();

 protected:
  // Called after r (device pixels) has been composed into the image;
  // platforms show it.
  virtual void present(const KT_Rect& r);
  // The image takes the device size of the new scale.
  bool scaleChanging(int32_t percent) override;

 private:
  std::unique_ptr<std::atomic<uint64_t>[]> dirty_;
  int32_t dirtyWords_ = 0;
};
