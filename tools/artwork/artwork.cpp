// artwork: draws every picture of the module's editor and writes it in the
// module's formats, with PNG previews and a mock of the whole editor.
//
//   artwork <font dir> <resource dir> <preview dir>
//
// The output is the same on every run: no clock, no random seed.
#include <algorithm>
#include <cstdio>
#include <string>

#include "KT/KT/Pic/Base.h"
#include "KT/KT/Vid.h"
#include "KT/KT_cfuncs.h"
#include "tools/artwork/designs.h"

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

const ktimg::Bytes* find(const std::vector<Encoded>& all, const std::string& name) {
  for (const Encoded& e : all)
    if (e.name == name) return &e.bytes;
  return nullptr;
}

// Composes the editor from the encoded resources with the framework's own
// drawing, laid out as the application builds it, to judge the artwork.
bool composeMock(const std::vector<Encoded>& all, art::Fonts& fonts, ktimg::Image* out) {
  const int W = 488, H = 296, X0 = 10, Y0 = 36, GW = 468, GH = 250;
  KT_Pic<> window;
  window.resize(W, H);
  for (int i = 0; i < W * H; ++i) window.pixels[i] = KT_Pix_A32{};
  bool ok = true;
  auto pic = [&](const char* name, int l, int t, int w, int h) {
    KT_Pic<> p;
    const ktimg::Bytes* b = find(all, name);
    if (!b || !p.map(b->data(), b->size())) {
      ok = false;
      return;
    }
    if (w == 0) w = p.width, h = p.height;
    blend(p, window, l, t, KT_Rect{0, 0, w, h});
  };
  auto frame = [&](const char* name, int f, int l, int t) {
    KT_Vid v;
    const ktimg::Bytes* b = find(all, name);
    if (!b || !v.map(b->data(), b->size())) {
      ok = false;
      return;
    }
    drawFrame(v, f, window, l, t, KT_Rect{0, 0, v.width, v.height});
  };
  // Texts through a float canvas that is drawn over the window at the end.
  art::Canvas texts(W, H);
  auto text = [&](const std::string& s, int l, int t, int w, int h, art::Color c, int size = 10) {
    const int x = l + (w - fonts.regular.measure(s, size)) / 2;
    const int y = t + (h + fonts.regular.capHeight(size)) / 2;
    fonts.regular.draw(texts, s, x, y, size, c);
  };
  const art::Color grey = art::rgb(0xC0, 0xC0, 0xC0);

  pic("BGND", 0, 0, W, H);
  pic("ALT", 0, 0, 10, 10);
  pic("AMT", 10, 0, W - 20, 10);
  pic("ART", W - 10, 0, 10, 10);
  pic("ALM", 0, 10, 10, H - 20);
  pic("ARM", W - 10, 10, 10, H - 20);
  pic("ALB", 0, H - 10, 10, 10);
  pic("AMB", 10, H - 10, W - 20, 10);
  pic("ARB", W - 10, H - 10, 10, 10);
  pic("LOGO", 9, 8, 0, 0);
  text("Ventrix", 170, 12, W - 270, 20, art::rgb(0xE8, 0xE8, 0xEC), 14);
  pic("GLT", X0, Y0, 10, 10);
  pic("GMT", X0 + 10, Y0, GW - 20, 10);
  pic("GRT", X0 + GW - 10, Y0, 10, 10);
  pic("GLM", X0, Y0 + 10, 10, GH - 20);
  pic("GMM", X0 + 6, Y0 + 6, GW - 12, GH - 12);
  pic("GRM", X0 + GW - 10, Y0 + 10, 10, GH - 20);
  pic("GLB", X0, Y0 + GH - 10, 10, 10);
  pic("GMB", X0 + 10, Y0 + GH - 10, GW - 20, 10);
  pic("GRB", X0 + GW - 10, Y0 + GH - 10, 10, 10);
  frame("LOAD", 0, GW - 70, 10);
  frame("SAVE", 1, GW - 30, 10);
  frame("BUT", 1, X0 + 11, Y0 + 11);
  text("Distortion", X0 + 48, Y0 + 15, 80, 16, art::rgb(0xA5, 0x7B, 0xBD), 11);
  const char* headings[20] = {"State", "on/off", "Tone", "Hz", "Band", "%", "Color", "dB",
                              "Knee", "%", "F-back", "%", "Asym-", "metry", "Level", "dB",
                              "Tone", "Hz", "Band", "%"};
  for (int c = 0; c < 10; ++c) {
    text(headings[2 * c], 11 + 46 * c, Y0 + 45, 52, 14, grey);
    text(headings[2 * c + 1], 11 + 46 * c, Y0 + 60, 52, 14, grey);
  }
  const int knobFrames[3][8] = {{30, 62, 99, 45, 12, 70, 55, 20},
                                {49, 0, 80, 66, 35, 49, 90, 60},
                                {75, 40, 20, 99, 60, 5, 30, 85}};
  const char* values[8] = {"810 Hz", "24 %", "-18 dB", "45 %", "1.2 %", "-6 dB", "2400 Hz", "30 %"};
  const int knobColumn[8] = {1, 2, 3, 4, 5, 7, 8, 9};
  for (int b = 0; b < 3; ++b) {
    const int y = Y0 + 81 + 56 * b;
    frame("BUT", b != 1 ? 1 : 0, X0 + 11, y + 4);
    frame("BUT", b == 0 ? 1 : 0, X0 + 11 + 46 * 6 - 4, y + 4);
    for (int k = 0; k < 8; ++k) {
      const int x = X0 + 11 + 46 * knobColumn[k];
      frame("KNOB", knobFrames[b][k], x, y);
      const int tw = k == 0 ? 52 : 32;
      text(values[k], k == 0 ? x - 10 : x, y + 33, tw, 14, grey, 9);
    }
  }
  text("In/Out", X0 + 150, Y0 + 16, 40, 14, grey);
  {
    // The meter as the application leaves it: template segments recoloured.
    KT_Pic<> tmpl;
    const ktimg::Bytes* b = find(all, "I61X17");
    if (b && tmpl.map(b->data(), b->size())) {
      KT_Pic<> shown;
      shown.resize(tmpl.width, tmpl.height);
      const int lit[2] = {28, 17};
      for (int i = 0; i < tmpl.width * tmpl.height; ++i) {
        KT_Pix_A32 p = tmpl.pixels[i];
        if (p.a != 0) {
          const int seg = p.r, bar = p.b;
          p = KT_Pix_A32::ofWord(seg >= lit[bar] ? 0xFF000000u : seg >= 27 ? 0xFFFF0000u : 0xFFE0E0E0u);
        }
        shown.pixels[i] = p;
      }
      blend(shown, window, X0 + 195, Y0 + 15, KT_Rect{0, 0, 61, 17});
    } else {
      ok = false;
    }
  }
  text("Speaker", X0 + GW - 122, Y0 + 16, 80, 14, grey);
  frame("BUT", 0, X0 + GW - 51, Y0 + 11);

  ktimg::Image im(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      KT_Pix_A32 p = window.row(y)[x];
      const art::Color t = texts.at(x, y);
      if (t.a > 0) {
        auto m = [&](uint8_t d, float s) {
          return static_cast<uint8_t>(std::lround((d / 255.0f * (1 - t.a) + s * t.a) * 255));
        };
        p = KT_Pix_A32{m(p.b, t.b), m(p.g, t.g), m(p.r, t.r), 255};
      }
      p.a = 255;
      im.at(x, y) = p;
    }
  *out = std::move(im);
  return ok;
}

// The knob's frames as a 10 x 10 sheet, easier to look at than a tall strip.
ktimg::Image knobSheet(const ktimg::Image& strip) {
  ktimg::Image sheet(320, 320);
  for (int f = 0; f < 100; ++f)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) sheet.at(32 * (f % 10) + x, 32 * (f / 10) + y) = strip.at(x, 32 * f + y);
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
  for (const art::Resource& r : art::makeArtwork(fonts)) {
    Encoded e{r.name, {}};
    std::string file;
    if (r.frames > 1) {
      e.bytes = ktimg::encodeKtvf(r.image, r.image.height / r.frames, &error);
      if (e.bytes.empty()) return fail(r.name + ": " + error);
      file = outDir + "/" + r.name + ".ktvf";
    } else {
      e.bytes = ktimg::encodeKtif(r.image);
      file = outDir + "/" + r.name + ".ktif";
    }
    if (!ktimg::writeFile(file, e.bytes, &error)) return fail(error);
    const ktimg::Image& preview = r.name == "KNOB" ? knobSheet(r.image) : r.image;
    if (!ktimg::writePng(previewDir + "/" + r.name + ".png", preview, &error) ||
        !ktimg::writePng(previewDir + "/" + r.name + "_x6.png", zoom(preview, 6, 0, 0, std::min(preview.width, 160), std::min(preview.height, 96)), &error))
      return fail(error);
    encoded.push_back(std::move(e));
  }
  ktimg::Image mock;
  if (!composeMock(encoded, fonts, &mock)) return fail("the editor mock could not be composed");
  if (!ktimg::writePng(previewDir + "/editor.png", mock, &error) ||
      !ktimg::writePng(previewDir + "/editor_x2.png", zoom(mock, 2), &error) ||
      !ktimg::writePng(previewDir + "/editor_left_x4.png", zoom(mock, 4, 0, 0, 244, 148), &error) ||
      !ktimg::writePng(previewDir + "/editor_right_x4.png", zoom(mock, 4, 244, 0, 244, 148), &error))
    return fail(error);
  return 0;
}
