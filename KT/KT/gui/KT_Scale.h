// Display scales. Widgets keep their rectangles in window coordinates (the
// 1x layout); a window shown at a scale composes and takes input in device
// pixels, scale / 100 of them per window pixel. The scales are 100, 150 and
// 200 percent: at each a cell of 64 window pixels is a whole number of
// device pixels, so cells and widgets meet on pixel edges.
#pragma once

#include <algorithm>
#include <cstdint>

#include "KT/KT/Pic/Base.h"

namespace KT_scale {

constexpr int32_t normal = 100;
constexpr int32_t all[] = {100, 150, 200};

constexpr bool valid(int32_t percent) { return percent == 100 || percent == 150 || percent == 200; }

namespace detail {
constexpr int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
constexpr int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
}  // namespace detail

// The device coordinate of a window coordinate.
constexpr int32_t toDevice(int32_t v, int32_t percent) {
  return detail::clamp32(detail::floorDiv(int64_t{v} * percent, 100));
}
// The window coordinate that holds a device coordinate.
constexpr int32_t toWindow(int32_t d, int32_t percent) {
  return detail::clamp32(detail::floorDiv(int64_t{d} * 100, percent));
}
// A window length in device pixels, rounded up: the size of a picture that
// covers the length wherever it starts.
constexpr int32_t deviceLength(int32_t v, int32_t percent) {
  return detail::clamp32(-detail::floorDiv(-int64_t{v} * percent, 100));
}

// The device rectangle of a window rectangle: each edge maps on its own, so
// rectangles that meet in window coordinates meet on the device too.
constexpr KT_Rect toDevice(const KT_Rect& r, int32_t percent) {
  return KT_Rect{toDevice(r.left, percent), toDevice(r.top, percent), toDevice(r.right, percent),
                 toDevice(r.bottom, percent)};
}
// The smallest window rectangle whose device rectangle covers r.
constexpr KT_Rect covering(const KT_Rect& r, int32_t percent) {
  auto up = [percent](int32_t d) { return detail::clamp32(-detail::floorDiv(-int64_t{d} * 100, percent)); };
  return KT_Rect{toWindow(r.left, percent), toWindow(r.top, percent), up(r.right), up(r.bottom)};
}

// The supported scale nearest to a display's factor (1.0 = 96 dots per
// inch); factors beyond 2 take 200.
constexpr int32_t ofFactor(double factor) {
  if (!(factor >= 1.25)) return 100;  // NaN too
  return factor < 1.75 ? 150 : 200;
}

// What a resource drawn for the scale adds to its name: "" at 100.
constexpr const char* suffix(int32_t percent) {
  return percent == 150 ? "_15X" : percent == 200 ? "_2X" : "";
}

}  // namespace KT_scale
