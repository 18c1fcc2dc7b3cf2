#include "KT/KT/gui/KT_Wid_Menu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KT/KT/gui/KT_Glyphs.h"
#include "KT/KT/gui/KT_Win.h"

namespace {

constexpr KT_Pix_A32 kFace = KT_Pix_A32::ofWord(0xF424272Du);
constexpr KT_Pix_A32 kRim = KT_Pix_A32::ofWord(0xFF5A5F6Au);
constexpr KT_Pix_A32 kHot = KT_Pix_A32::ofWord(0xFF6E4F94u);
constexpr uint32_t kText = 0xDCDDE2u;    // 0xRRGGBB
constexpr uint32_t kHotText = 0xFFFFFFu;
constexpr KT_Pix_A32 kMark = KT_Pix_A32::ofWord(0xFFD6BAFFu);

// Coverage of a rounded box (x0, y0, x1, y1, radius r) at a pixel's centre,
// one device pixel soft.
float roundBox(float px, float py, float x0, float y0, float x1, float y1, float r) {
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const float qx = std::fabs(px - cx) - ((x1 - x0) / 2 - r), qy = std::fabs(py - cy) - ((y1 - y0) / 2 - r);
  const float d = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
  return std::clamp(0.5f - d, 0.0f, 1.0f);
}

// Source over, with a coverage.
void over(KT_Pix_A32& d, KT_Pix_A32 s, float k) {
  const float a = s.a / 255.0f * k;
  if (a <= 0) return;
  const float da = d.a / 255.0f;
  const float oa = a + da * (1 - a);
  auto ch = [&](uint8_t sc, uint8_t dc) {
    return static_cast<uint8_t>(std::lround((sc * a + dc * da * (1 - a)) / oa));
  };
  d = KT_Pix_A32{ch(s.b, d.b), ch(s.g, d.g), ch(s.r, d.r), static_cast<uint8_t>(std::lround(oa * 255))};
}

}  // namespace

KT_Wid_Menu::~KT_Wid_Menu() { KT_Win::attach(nullptr, this); }

void KT_Wid_Menu::setItems(std::vector<std::string> items, int32_t marked, Chosen chosen, void* context) {
  items_ = std::move(items);
  marked_ = marked;
  chosen_ = chosen;
  context_ = context;
  hot_ = -1;
  renderedScale_ = 0;
  w = defaultWidth;
  h = 2 * padding + itemHeight * static_cast<int32_t>(items_.size());
}

void KT_Wid_Menu::placeAt(int32_t x, int32_t y, int32_t windowWidth, int32_t windowHeight) {
  l = std::max(0, std::min(x, windowWidth - w));
  t = std::max(0, std::min(y, windowHeight - h));
}

int32_t KT_Wid_Menu::itemAt(int32_t x, int32_t y) const {
  if (x < 0 || x >= w || y < padding) return -1;
  const int32_t i = (y - padding) / itemHeight;
  return i < static_cast<int32_t>(items_.size()) ? i : -1;
}

void KT_Wid_Menu::mouseMove(int32_t x, int32_t y) {
  const int32_t now = itemAt(x, y);
  if (now == hot_) return;
  hot_ = now;
  if (KT_Win* win = window()) win->repaint(rect());
}

void KT_Wid_Menu::mouseDown(int32_t x, int32_t y) {
  const int32_t i = itemAt(x, y);
  if (i >= 0 && chosen_) chosen_(context_, i);
}

void KT_Wid_Menu::draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) {
  const int32_t sc = drawScale();
  if (sc != renderedScale_ || hot_ != renderedHot_) render(sc);
  blend(picture, target, x, y, s);
}

void KT_Wid_Menu::render(int32_t sc) {
  renderedScale_ = sc;
  renderedHot_ = hot_;
  const int32_t pw = KT_scale::deviceLength(w, sc), ph = KT_scale::deviceLength(h, sc);
  if (!picture.resize(pw, ph)) return;
  std::memset(static_cast<void*>(picture.pixels), 0, sizeof(KT_Pix_A32) * static_cast<std::size_t>(pw) * ph);
  const float k = static_cast<float>(sc) / 100.0f;
  const auto fw = static_cast<float>(pw), fh = static_cast<float>(ph);
  for (int32_t py = 0; py < ph; ++py) {
    for (int32_t px = 0; px < pw; ++px) {
      const float cx = px + 0.5f, cy = py + 0.5f;
      KT_Pix_A32& p = picture.pixels[py * pw + px];
      over(p, kRim, roundBox(cx, cy, 0, 0, fw, fh, 5 * k));
      over(p, kFace, roundBox(cx, cy, k, k, fw - k, fh - k, 4 * k));
    }
  }
  const KT_Glyphs glyphs = KT_Glyphs::fromModule(sc).valid() ? KT_Glyphs::fromModule(sc) : KT_Glyphs::fromModule();
  const int32_t itemH = KT_scale::toDevice(itemHeight, sc);
  const int32_t textLeft = KT_scale::toDevice(20, sc);
  std::vector<uint8_t> cov;
  for (int32_t i = 0; i < static_cast<int32_t>(items_.size()); ++i) {
    const int32_t top = KT_scale::toDevice(padding + itemHeight * i, sc);
    const bool hot = i == hot_;
    if (hot) {
      for (int32_t py = top; py < std::min(top + itemH, ph); ++py)
        for (int32_t px = 0; px < pw; ++px)
          over(picture.pixels[py * pw + px], kHot,
               roundBox(px + 0.5f, py + 0.5f, 2 * k, static_cast<float>(top), fw - 2 * k, static_cast<float>(top + itemH), 3 * k));
    }
    if (i == marked_) {
      const float mx = 10 * k, my = top + itemH / 2.0f, r = 3 * k;
      for (int32_t py = top; py < std::min(top + itemH, ph); ++py)
        for (int32_t px = 0; px < textLeft; ++px)
          over(picture.pixels[py * pw + px], kMark,
               std::clamp(r + 0.5f - std::hypot(px + 0.5f - mx, py + 0.5f - my), 0.0f, 1.0f));
    }
    const int32_t tw = pw - textLeft;
    if (!glyphs.valid() || tw <= 0 || itemH <= 0) continue;
    cov.assign(static_cast<std::size_t>(tw) * itemH, 0);
    glyphs.render(items_[static_cast<std::size_t>(i)].c_str(), -1, tw, itemH, cov.data());
    const uint32_t rgb = hot ? kHotText : kText;
    const KT_Pix_A32 ink{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16), 255};
    for (int32_t ty = 0; ty < itemH && top + ty < ph; ++ty)
      for (int32_t tx = 0; tx < tw; ++tx) {
        const uint8_t c = cov[static_cast<std::size_t>(ty) * tw + tx];
        if (c) over(picture.pixels[(top + ty) * pw + textLeft + tx], ink, c / 255.0f);
      }
  }
}
