#include <cstring>
#include <vector>

#include "KT/KT/gui/KT_Wid_Text.h"
#include "KT/KT/gui/KT_Win.h"

KT_Wid_Text_Win32::~KT_Wid_Text_Win32() {
  KT_Win::attach(nullptr, this);
  delete[] lastText;
  if (fontHandle) DeleteObject(fontHandle);
}

void KT_Wid_Text_Win32::rebuildFont() {
  if (!font || size == 0) return;
  // A negative height picks the font by its character height.
  HFONT made = CreateFontA(-size, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                           OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, font);
  // A failed creation keeps the previous font.
  if (!made) return;
  // Never left selected into the picture's DC (update puts the DC's own
  // back), so the old one can go.
  if (fontHandle) DeleteObject(fontHandle);
  fontHandle = made;
}

void KT_Wid_Text_Win32::draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) {
  const bool same = text && lastText ? std::strcmp(text, lastText) == 0 : text == lastText;
  if (!same) update();
  blend(picture, target, x, y, s);
}

void KT_Wid_Text_Win32::update() {
  if (!window()) return;
  // The picture's DC follows a resize, so a changed size renders at once.
  if (picture.width != w || picture.height != h || !picture.owned()) picture.resize(w, h);
  if (!picture.pixels) return;
  HDC dc = picture.deviceContext();
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::memset(static_cast<void*>(picture.pixels), 0, n * sizeof(KT_Pix_A32));
  std::vector<uint8_t> cov;
  if (text && *text) cov.assign(n, 0);
  if (!cov.empty() && renderFromGlyphs(cov)) {
    fillFromCoverage(cov);
  } else if (dc && text && *text) {
    SetMapMode(dc, MM_TEXT);
    HGDIOBJ dcFont = fontHandle ? SelectObject(dc, fontHandle) : nullptr;
    SetBkColor(dc, background);
    SetTextColor(dc, color);
    RECT r{0, 0, w, h};
    const UINT align = horz == 0 ? DT_CENTER : horz < 0 ? DT_LEFT : DT_RIGHT;
    DrawTextA(dc, text, -1, &r, align | DT_SINGLELINE | DT_VCENTER);
    if (dcFont) SelectObject(dc, dcFont);
    // GDI may batch its drawing; the pixels are read next.
    GdiFlush();
    // The black character cells stay transparent; what the text coloured
    // becomes opaque.
    for (std::size_t i = 0; i < n; ++i) {
      KT_Pix_A32& p = picture.pixels[i];
      if (p.word() != 0) p.a = 255;
    }
  }
  KT_gui::setString(lastText, text);
}
