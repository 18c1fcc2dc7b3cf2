// artwork: draws every picture of the module's editor and writes it in the
// module's formats, with PNG previews of each and of the whole editor. Each
// picture and the glyph set are drawn at every scale the editor shows
// (NAME, NAME_15X, NAME_2X).
//
//   artwork <font dir> <resource dir> <preview dir>
//
// The output is the same on every run: no clock, no random seed.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

#include "KT/KT/Pic/Base.h"
#include "KT/KT/gui/KT_Glyphs.h"
#include "KT/KT/gui/KT_Wid_Text.h"
#include "KT/KT/gui/KT_Win_Image.h"
#include "KT/KT_cfuncs.h"
#include "plugin/app/KT_Application.h"
#include "tools/artwork/designs.h"
#include "tools/artwork/glyphs.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "artwork: %s\n", message.c_str());
  return 1;
}

// Framework reports go to standard error: the build never waits on a box.
int printBox(const char* caption, const char* text, int) {
  std::fprintf(stderr, "artwork: %s: %s\n", caption, text);
  return 1;
}

struct Encoded {
  std::string name;
  ktimg::Bytes bytes;
};

ktimg::Image opaque(const KT_Win_Image& window) {
  ktimg::Image im(window.image.width, window.image.height);
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) {
      KT_Pix_A32 p = window.image.row(y)[x];
      p.a = 255;
      im.at(x, y) = p;
    }
  return im;
}

// The editor as the plug-in shows it, first as it opens and then with a
// loud tone playing (the meter lit): the application builds its widgets
// over the resources just drawn and the framework's window composes them,
// as `ventrix snapshot` does, so the previews follow every layout change.
bool composeEditor(const std::vector<Encoded>& all, ktimg::Image* opened, ktimg::Image* playing,
                   std::vector<ktimg::Image>* scaled) {
  std::vector<KT_ResourceEntry> table;
  for (const Encoded& e : all) table.push_back({e.name.c_str(), e.bytes.data(), e.bytes.size()});
  table.push_back({nullptr, nullptr, 0});
  KT_set_resource_table(table.data());
  bool ok = false;
  {
    KT_Application app;
    if (app.build() == KT_OK) {
      KT_Win_Image window(app.width, app.height);
      app.attachWindow(&window);
      app.composeEditor(window);
      ok = window.pixels() != nullptr;
      if (ok) *opened = opaque(window);
      app.clock = 44100;
      app.distributeClock();
      std::vector<float> in(KT_Application::maxBlock), out0(in.size()), out1(in.size());
      for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.9f * static_cast<float>(std::sin(0.06 * static_cast<double>(i)));
      float* inputs[1] = {in.data()};
      float* outputs[2] = {out0.data(), out1.data()};
      for (int block = 0; block < 40; ++block) app.process(inputs, outputs, static_cast<int32_t>(in.size()));
      app.composeEditor(window);
      if (ok) *playing = opaque(window);
      for (int32_t percent : KT_scale::all) {
        if (percent == KT_scale::normal) continue;
        ok = ok && window.setScale(percent);
        app.composeEditor(window);
        if (ok) scaled->push_back(opaque(window));
      }
      app.detachWindow();
    }
    // Widgets read the table's pictures in place: they go before it does.
    app.destroyObjects();
  }
  KT_set_resource_table(nullptr);
  return ok;
}

// The knob's frames as a 10 x 10 sheet, easier to look at than a tall strip.
ktimg::Image knobSheet(const ktimg::Image& strip) {
  const int n = strip.width;  // square frames
  ktimg::Image sheet(10 * n, 10 * n);
  for (int f = 0; f < 100; ++f)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) sheet.at(n * (f % 10) + x, n * (f / 10) + y) = strip.at(x, n * f + y);
  return sheet;
}

// Nearest-neighbour enlargement of a part, for looking at single pixels.
ktimg::Image zoom(const ktimg::Image& in, int k, int x0 = 0, int y0 = 0, int w = 0, int h = 0) {
  if (w == 0) w = in.width, h = in.height;
  ktimg::Image out(w * k, h * k);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.at(x, y) = in.at(x0 + x / k, y0 + y / k);
  return out;
}

}  // namespace

// The editor's text widgets load fonts through fontconfig, which keeps what
// it loads for the rest of the process; that memory is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: artwork <font dir> <resource dir> <preview dir>\n");
    return 2;
  }
  KT_set_message_sink(&printBox);
  const std::string fontDir = argv[1], outDir = argv[2], previewDir = argv[3];
  art::Fonts fonts;
  std::string error;
  if (!fonts.bold.open(fontDir + "/DejaVuSans-Bold.ttf", &error) ||
      !fonts.regular.open(fontDir + "/DejaVuSans.ttf", &error) ||
      !fonts.condensed.open(fontDir + "/DejaVuSansCondensed-Bold.ttf", &error))
    return fail(error);

  std::vector<Encoded> encoded;
  for (int32_t percent : KT_scale::all) {
    const float scale = static_cast<float>(percent) / 100.0f;
    const std::string suffix = KT_scale::suffix(percent);
    // The text widgets' glyphs: the face and size they draw with by default.
    {
      Encoded e{KT_Glyphs::kResourceName + suffix,
                art::makeGlyphSet(fontDir + "/DejaVuSans.ttf", KT_Wid_Text_Base::defaultSize * static_cast<double>(scale), &error)};
      if (e.bytes.empty()) return fail(error);
      if (!ktimg::writeFile(outDir + "/" + e.name + ".ktgs", e.bytes, &error)) return fail(error);
      encoded.push_back(std::move(e));
    }
    for (const art::Resource& r : art::makeArtwork(fonts, scale)) {
      Encoded e{r.name + suffix, {}};
      std::string file;
      if (r.frames > 1) {
        e.bytes = ktimg::encodeKtvf(r.image, r.image.height / r.frames, &error);
        if (e.bytes.empty()) return fail(e.name + ": " + error);
        file = outDir + "/" + e.name + ".ktvf";
      } else {
        e.bytes = ktimg::encodeKtif(r.image);
        file = outDir + "/" + e.name + ".ktif";
      }
      if (!ktimg::writeFile(file, e.bytes, &error)) return fail(error);
      const ktimg::Image& preview = r.name == "KNOB" ? knobSheet(r.image) : r.image;
      if (!ktimg::writePng(previewDir + "/" + e.name + ".png", preview, &error) ||
          (percent == KT_scale::normal &&
           !ktimg::writePng(previewDir + "/" + r.name + "_x6.png", zoom(preview, 6, 0, 0, std::min(preview.width, 160), std::min(preview.height, 96)), &error)))
        return fail(error);
      encoded.push_back(std::move(e));
    }
  }
  ktimg::Image mock, playing;
  std::vector<ktimg::Image> scaled;
  if (!composeEditor(encoded, &mock, &playing, &scaled)) return fail("the editor could not be composed");
  for (std::size_t i = 0, k = 0; i < std::size(KT_scale::all); ++i) {
    if (KT_scale::all[i] == KT_scale::normal) continue;
    if (!ktimg::writePng(previewDir + "/editor_at_" + std::to_string(KT_scale::all[i]) + ".png", scaled[k++], &error))
      return fail(error);
  }
  if (!ktimg::writePng(previewDir + "/editor.png", mock, &error) ||
      !ktimg::writePng(previewDir + "/editor_x2.png", zoom(mock, 2), &error) ||
      !ktimg::writePng(previewDir + "/editor_playing.png", playing, &error) ||
      !ktimg::writePng(previewDir + "/editor_left_x4.png", zoom(mock, 4, 0, 0, 244, 148), &error) ||
      !ktimg::writePng(previewDir + "/editor_right_x4.png", zoom(mock, 4, 244, 0, 244, 148), &error))
    return fail(error);
  return 0;
}
