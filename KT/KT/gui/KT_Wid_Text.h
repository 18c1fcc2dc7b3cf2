// One line of text rendered into the widget's own picture: the pixels the
// glyphs touch become opaque in the text colour (antialiased edges darken
// toward black, as on the opaque black background of the system's text
// drawing), everything else transparent.
//
// KT_Wid_Text_Base holds the settings and their options; the platform part
// renders (KT_Wid_Text_Ft with FreeType and fontconfig); KT_Wid_Text is the
// class that commands create.
#pragma once

#include <cstdint>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"

class KT_API KT_Wid_Text_Base : public KT_Wid_Pic {
 public:
  // Em height of the default face: fits a 14-pixel-high value text.
  static constexpr int32_t defaultSize = 11;

  char* text = nullptr;          // owned; "test string" at first
  uint32_t color = 0x00FFFFFF;   // 0x00BBGGRR: red in the low byte
  uint32_t background = 0;       // behind the characters; no option changes it
  char* font = nullptr;          // owned face name, may be null
  int32_t size = 0;              // character height in pixels
  int32_t horz = 0;              // 0 centred, negative left, positive right
  uint8_t bold = 0;

  KT_Wid_Text_Base();
  ~KT_Wid_Text_Base() override;

  // Makes a font for font, size and bold; nothing here.
  virtual void rebuildFont();
  // A text labels what lies beneath it: the pointer goes through to that.
  bool hitTest(int32_t, int32_t) override { return false; }

 protected:
  // The scale the picture was rendered at; 0 before the first render.
  int32_t renderedScale = 0;

  // The picture's size for the scale: the widget's, in device pixels.
  int32_t pictureWidth(int32_t scale) const;
  int32_t pictureHeight(int32_t scale) const;
  // Whether draw must render first: another text or another scale.
  bool stale(const char* lastText) const;

  // A text without a font of its own draws from the module's glyph set, so
  // that it looks the same on every platform: the coverage of the text at
  // the scale (the picture's size), or false when the widget has a font or
  // the module no glyph set. A module without a set for the scale enlarges
  // the one for 100.
  bool renderFromGlyphs(std::vector<uint8_t>& coverage, int32_t scale) const;
  // The picture from a coverage of its size: the text colour over the
  // black background, as the coverage mixes them; every pixel that is not
  // black becomes opaque.
  void fillFromCoverage(const std::vector<uint8_t>& coverage);

 public:

  static KT_value m_text(KT_Object*, KT_value);
  static KT_value m_color(KT_Object*, KT_value);
  static KT_value m_font(KT_Object*, KT_value);
  static KT_value m_size(KT_Object*, KT_value);
  static KT_value m_horz(KT_Object*, KT_value);
  static KT_value m_bold(KT_Object*, KT_value);
};

#if defined(_WIN32)
#include "KT/KT/gui/KT_Wid_Text_Win32.h"
#else
#include "KT/KT/gui/KT_Wid_Text_ft.h"
#endif

class KT_API KT_Wid_Text : public KT_Wid_Text_Platform {};

KT_API extern const KT_Descriptor KT_Wid_Text_descriptor[];
