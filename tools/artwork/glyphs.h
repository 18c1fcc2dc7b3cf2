// The editor's glyph set: every printable ASCII character of the editor's
// face rendered once, at build time, so that texts look the same on every
// platform (KT/KT/gui/KT_Glyphs.h reads it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace art {

// The glyph set of the face in fontFile at pixelSize, hinted and rendered as
// the framework's FreeType text rendering does; empty with *error on failure.
std::vector<uint8_t> makeGlyphSet(const std::string& fontFile, double pixelSize, std::string* error);

}  // namespace art
