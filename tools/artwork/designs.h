// The editor's artwork, drawn from scratch: every resource of the module.
#pragma once

#include <string>
#include <vector>

#include "tools/artwork/text.h"
#include "tools/ktimg/ktimg_io.h"

namespace art {

struct Fonts {
  Font bold;       // logo, button words
  Font regular;    // logo's second word
  Font condensed;  // small captions
};

struct Resource {
  std::string name;
  int frames = 1;       // more than one: a KTVF strip of frames stacked top to bottom
  ktimg::Image image;   // the frames stacked, frame height = image.height / frames
};

// Every picture, drawn at the scale (1 for the 100 percent pictures); the
// names are the same at every scale.
std::vector<Resource> makeArtwork(Fonts& fonts, float scale = 1.0f);

// Palette shared by the artwork and the editor mock.
inline Color accent() { return rgb(176, 132, 222); }
inline Color accentLit() { return rgb(214, 186, 255); }

}  // namespace art
