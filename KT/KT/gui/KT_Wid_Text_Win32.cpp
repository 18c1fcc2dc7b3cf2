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
  if (stale(lastText)) update();
  blend(picture, target, x, y, s);
}

void KT_Wid_Text_Win32::update() {
  if (!window()) return;
  const int32_t sc = drawScale();
  const int32_t pw = pictureWidth(sc), ph = pictureHeight(sc);
  // The picture's DC follows a resize, so a changed size renders at once.
  if (picture.width != pw || picture.height != ph || !picture.owned()) picture.resize(pw, ph);
  if (!picture.pixels) return;
  HDC dc = picture.deviceContext();
  const std::size_t n = static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph);
  std::memset(static_cast<void*>(picture.pixels), 0, n * sizeof(KT_Pix_A32));
  std::vector<uint8_t> cov;
  if (text && *text) cov.assign(n, 0);
  if (!cov.empty() && renderFromGlyphs(cov, sc)) {
    fillFromCoverage(cov);
  } else if (dc && text && *text) {
    SetMapMode(dc, MM_TEXT);
    // Another scale takes the same face at its size there.
    HFONT scaledFont = nullptr;
    if (font && size != 0 && sc != KT_scale::normal) {
      scaledFont = CreateFontA(-KT_scale::toDevice(size, sc), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                               ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY,
                               DEFAULT_PITCH | FF_DONTCARE, font);
    } else if (!fontHandle && sc != KT_scale::normal) {
      // The DC's own font, at the scale's height.
      LOGFONTA lf{};
      if (GetObjectA(GetCurrentObject(dc, OBJ_FONT), sizeof lf, &lf) == sizeof lf) {
        lf.lfHeight = KT_scale::toDevice(lf.lfHeight, sc);
        lf.lfWidth = KT_scale::toDevice(lf.lfWidth, sc);
        scaledFont = CreateFontIndirectA(&lf);
      }
    }
    HFONT use = scaledFont ? scaledFont : fontHandle;
    HGDIOBJ dcFont = use ? SelectObject(dc, use) : nullptr;
    SetBkColor(dc, background);
    SetTextColor(dc, color);
    RECT r{0, 0, pw, ph};
    const UINT align = horz == 0 ? DT_CENTER : horz < 0 ? DT_LEFT : DT_RIGHT;
    DrawTextA(dc, text, -1, &r, align | DT_SINGLELINE | DT_VCENTER);
    if (dcFont) SelectObject(dc, dcFont);
    if (scaledFont) DeleteObject(scaledFont);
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
  renderedScale = sc;
}
