// Text rendering with FreeType; faces are found through fontconfig.
// Include KT_Wid_Text.h, not this file.
#pragma once

#include <cstdint>

struct KT_Font;  // a face at a pixel size, shared by all texts that use it

class KT_API KT_Wid_Text_Ft : public KT_Wid_Text_Base {
 public:
  char* lastText = nullptr;  // what the picture shows; owned
  KT_Font* fontHandle = nullptr;  // from rebuildFont; null: the default face

  ~KT_Wid_Text_Ft() override;

  void draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) override;
  void update() override;
  void rebuildFont() override;
};

using KT_Wid_Text_Platform = KT_Wid_Text_Ft;
