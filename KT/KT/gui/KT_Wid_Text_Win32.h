// Text rendering with GDI: DrawTextA into the widget's DIB-section picture.
// Include KT_Wid_Text.h, not this file.
#pragma once

#include <windows.h>

class KT_API KT_Wid_Text_Win32 : public KT_Wid_Text_Base {
 public:
  char* lastText = nullptr;     // what the picture shows; owned
  HFONT fontHandle = nullptr;   // from rebuildFont; null: the DC's default font

  ~KT_Wid_Text_Win32() override;

  void draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) override;
  void update() override;
  void rebuildFont() override;
};

using KT_Wid_Text_Platform = KT_Wid_Text_Win32;
