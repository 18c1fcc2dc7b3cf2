#include "tools/artwork/designs.h"

#include <cmath>

namespace art {
namespace {

constexpr float kDeg = kPi / 180.0f;

Resource single(std::string name, const Canvas& c) { return Resource{std::move(name), 1, c.image()}; }

// Stacks equally sized frames into one strip resource.
Resource strip(std::string name, const std::vector<Canvas>& frames) {
  const int w = frames[0].width(), h = frames[0].height();
  Resource r{std::move(name), static_cast<int>(frames.size()),
             ktimg::Image(w, h * static_cast<int>(frames.size()))};
  for (size_t f = 0; f < frames.size(); ++f) {
    const ktimg::Image im = frames[f].image();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) r.image.at(x, static_cast<int>(f) * h + y) = im.at(x, y);
  }
  return r;
}

// A tile that is not quite opaque (alpha 254), as the window composes it.
Resource tile(std::string name, const Canvas& c) {
  Resource r = single(std::move(name), c);
  for (KT_Pix_A32& p : r.image.pixels) p.a = 254;
  return r;
}

// ---- Background: dark brushed metal with fine grain, seamless at 128.
Canvas background(float s) {
  Canvas c(128, 128, s);
  paint(c, [](float, float) { return 1.0f; },
        [](float x, float y) {
          const int ix = grain(x), iy = grain(y);
          const float grain = hash01(ix, iy, 11) - 0.5f;
          const float brush = valueNoise(x, y, 32, 1, 4, 128, 12) - 0.5f;
          const float brushFine = valueNoise(x, y, 8, 1, 16, 128, 13) - 0.5f;
          const float cloud = valueNoise(x, y, 32, 32, 4, 4, 14) - 0.5f;
          const float v = 0.05f * grain + 0.035f * brush + 0.025f * brushFine + 0.03f * cloud;
          const Color base = rgb(29, 31, 35);
          return Color{base.r * (1 + v * 2.2f), base.g * (1 + v * 2.2f), base.b * (1 + v * 2.0f), 1};
        });
  return c;
}

// ---- Panel body: a shade lighter, finer and calmer than the background.
Canvas panelBody(float s) {
  Canvas c(128, 128, s);
  paint(c, [](float, float) { return 1.0f; },
        [](float x, float y) {
          const int ix = grain(x), iy = grain(y);
          const float grain = hash01(ix, iy, 21) - 0.5f;
          const float cloud = valueNoise(x, y, 16, 16, 8, 8, 22) - 0.5f;
          const float v = 0.035f * grain + 0.02f * cloud;
          const Color base = rgb(40, 43, 49);
          return Color{base.r * (1 + v * 2), base.g * (1 + v * 2), base.b * (1 + v * 2), 1};
        });
  return c;
}

// Cuts the nine pieces (corners, edges) of a 30 x 30 model into resources
// named prefix + L/M/R + T/M/B; the middle piece is left out.
void cutFrame(const Canvas& model, const std::string& prefix, std::vector<Resource>& out) {
  const char* cols = "LMR";
  const char* rows = "TMB";
  const float s = model.scale();
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      if (i == 1 && j == 1) continue;
      const int x0 = devicePos(10 * i, s), y0 = devicePos(10 * j, s);
      out.push_back(Resource{prefix + cols[i] + rows[j], 1,
                             model.image(x0, y0, devicePos(10 * (i + 1), s) - x0, devicePos(10 * (j + 1), s) - y0)});
    }
}

// ---- Window edge: a soft vignette into the outermost pixel, with a faint
// highlight along the top so the panel reads as a lit plate.
Canvas windowEdge(float s) {
  Canvas c(30, 30, s);
  paint(c, [](float, float) { return 1.0f; },
        [](float x, float y) {
          const float d[4] = {x - 0.5f, y - 0.5f, 29.5f - x, 29.5f - y};
          float keep = 1;
          for (float t : d) {
            if (t >= 10) continue;
            const float a = t < 1 ? 0.85f : 0.42f * std::pow(1 - t / 10.0f, 2.0f);
            keep *= 1 - a;
          }
          return Color{0.0f, 0.0f, 0.01f, 1 - keep};
        });
  // Highlight one pixel inside the dark top line, fading at the corners.
  paint(c, [](float x, float y) {
          return (y > 1 && y < 2) ? 0.07f * smooth(1, 6, x) * smooth(1, 6, 30 - x) : 0.0f;
        },
        Color{1, 1, 1, 1});
  return c;
}

// ---- Group frame: a raised plate with a dark outline, a lit upper-left
// bevel and an engraved line; inside the 6-pixel rim the body tile shows.
Canvas groupFrame(float s) {
  Canvas c(30, 30, s);
  auto box = [](float inset, float r) {
    return [=](float x, float y) { return dRoundBox(x, y, inset, inset, 30 - inset, 30 - inset, r); };
  };
  // Soft contact shadow just inside the outline.
  paint(c, [&](float x, float y) { return edge(box(0, 8)(x, y)); }, rgb(10, 11, 13, 0.95f));
  paint(c, [&](float x, float y) { return edge(box(1, 7)(x, y)); }, rgb(72, 77, 87));
  paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, 1.8f, 1.8f, 29, 29, 6.4f)); },
        rgb(27, 29, 33));
  paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, 2, 2, 28.2f, 28.2f, 6.2f)); },
        rgb(44, 47, 54));
  paint(c, [&](float x, float y) { return edge(box(2.2f, 6)(x, y)); }, rgb(41, 44, 50));
  // Engraved line: dark with a lit lower edge.
  auto ring = [](float inset, float r) {
    return [=](float x, float y) {
      return std::fabs(dRoundBox(x, y, inset, inset, 30 - inset, 30 - inset, r)) - 0.5f;
    };
  };
  paint(c, [&](float x, float y) { return edge(ring(4.5f, 3.5f)(x, y)); }, rgb(20, 22, 25, 0.75f));
  paint(c, [&](float x, float y) { return edge(ring(5.5f, 2.5f)(x, y)); }, rgb(255, 255, 255, 0.05f));
  // The body tile is drawn over the inner square; keep it clear so the
  // pieces drawn after it do not hide it.
  c.mask([](float x, float y) { return (x > 6 && x < 24 && y > 6 && y < 24) ? 0.0f : 1.0f; });
  return c;
}

// ---- Knob: a machined cap on a shadowed collar, a white pointer and a
// value ring lit from the minimum over 270 degrees.
Canvas knob(int frame, float s) {
  const float cx = 16, cy = 16;
  const float a0 = -135 * kDeg, a1 = 135 * kDeg;
  const float a = a0 + (a1 - a0) * static_cast<float>(frame) / 99.0f;
  Canvas c(32, 32, s);
  // Recessed track of the value ring, with a faint lit lip on its outside.
  paint(c, [&](float x, float y) { return edge(dArc(x, y, cx, cy, 14.0f, 2.0f, a0, a1)); },
        rgb(255, 255, 255, 0.07f));
  paint(c, [&](float x, float y) { return edge(dArc(x, y, cx, cy, 13.8f, 1.6f, a0, a1)); },
        rgb(14, 15, 18, 0.95f));
  paint(c, [&](float x, float y) { return edge(dArc(x, y, cx, cy, 14.0f, 0.6f, a0, a1)); },
        rgb(58, 48, 72, 0.85f));
  if (frame > 0) {
    paint(c, [&](float x, float y) { return soft(dArc(x, y, cx, cy, 14.0f, 1.0f, a0, a), 3.0f); },
          withAlpha(accent(), 0.45f));
    paint(c, [&](float x, float y) { return edge(dArc(x, y, cx, cy, 14.0f, 0.95f, a0, a)); },
          accentLit());
  }
  // Drop shadow of the knob.
  paint(c, [&](float x, float y) { return soft(dCircle(x, y, cx, cy + 1.2f, 10.8f), 3.0f); },
        rgb(0, 0, 0, 0.7f));
  // Collar: lit from the upper left.
  paint(c, [&](float x, float y) { return edge(dCircle(x, y, cx, cy, 11.0f)); },
        [&](float x, float y) {
          const float t = clamp01(((x - cx) * 0.35f + (y - cy)) / 22.0f + 0.5f);
          return mix(rgb(112, 117, 128), rgb(22, 24, 28), t);
        });
  paint(c, [&](float x, float y) { return edge(dCircle(x, y, cx, cy, 10.0f)); },
        [&](float x, float y) {
          const float t = clamp01(((x - cx) * 0.35f + (y - cy)) / 20.0f + 0.5f);
          return mix(rgb(74, 78, 87), rgb(34, 36, 41), t);
        });
  // Sheen on the collar's lit side.
  paint(c, [&](float x, float y) {
          return edge(dCircle(x, y, cx, cy, 11.0f)) * soft(dCircle(x, y, cx - 4.5f, cy - 6.0f, 2.0f), 7.0f);
        },
        rgb(255, 255, 255, 0.22f));
  // Cap: gently concave, so lit from below; fine concentric turning marks.
  paint(c, [&](float x, float y) { return edge(dCircle(x, y, cx, cy, 8.2f)); },
        [&](float x, float y) {
          const float t = clamp01(((x - cx) * 0.3f + (y - cy)) / 16.4f + 0.5f);
          const float r = std::hypot(x - cx, y - cy);
          const float turn = 0.018f * std::sin(r * 5.0f);
          Color col = mix(rgb(38, 41, 46), rgb(64, 68, 76), t);
          col.r += turn;
          col.g += turn;
          col.b += turn;
          return col;
        });
  paint(c, [&](float x, float y) { return edge(std::fabs(dCircle(x, y, cx, cy, 8.2f)) - 0.45f); },
        rgb(16, 17, 20, 0.8f));
  // Pointer with a dark shadow on its lower right.
  const float sx = std::sin(a), sy = -std::cos(a);
  paint(c, [&](float x, float y) {
          return edge(dSegment(x, y, cx + 3.5f * sx + 0.5f, cy + 3.5f * sy + 0.7f, cx + 9.6f * sx + 0.5f,
                               cy + 9.6f * sy + 0.7f, 1.05f));
        },
        rgb(0, 0, 0, 0.55f));
  paint(c, [&](float x, float y) {
          return edge(dSegment(x, y, cx + 3.5f * sx, cy + 3.5f * sy, cx + 9.6f * sx, cy + 9.6f * sy, 1.0f));
        },
        rgb(236, 237, 242));
  return c;
}

// Rounded button plate used by the switch and the Load and Save buttons.
void buttonPlate(Canvas& c, bool pressed) {
  const float x0 = 3, y0 = 3, x1 = 37, y1 = 21;
  paint(c, [&](float x, float y) { return soft(dRoundBox(x, y, x0, y0 + 1.5f, x1, y1 + 1.5f, 4.5f), 3.0f); },
        rgb(0, 0, 0, 0.6f));
  paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, x0, y0, x1, y1, 4.5f)); },
        rgb(13, 14, 16));
  paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, x0 + 1, y0 + 1, x1 - 1, y1 - 1, 3.5f)); },
        [&](float, float y) {
          const float t = clamp01((y - y0) / (y1 - y0));
          return pressed ? mix(rgb(34, 36, 41), rgb(48, 51, 58), t)
                         : mix(rgb(96, 101, 112), rgb(58, 62, 70), t);
        });
  paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, x0 + 2, y0 + 2, x1 - 1, y1 - 1.5f, 2.8f)); },
        [&](float, float y) {
          const float t = clamp01((y - y0) / (y1 - y0));
          return pressed ? mix(rgb(28, 30, 34), rgb(44, 47, 53), t)
                         : mix(rgb(78, 82, 92), rgb(50, 53, 60), t);
        });
}

// ---- On/off switch: a plate with a lamp strip, dark or lit.
Canvas switchFrame(bool on, float s) {
  Canvas c(40, 24, s);
  buttonPlate(c, on);
  const float lx0 = 11, ly0 = 10, lx1 = 29, ly1 = 14;
  paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, lx0 - 1, ly0 - 1, lx1 + 1, ly1 + 1, 3)); },
        rgb(10, 10, 12, 0.9f));
  if (on) {
    paint(c, [&](float x, float y) { return soft(dRoundBox(x, y, lx0, ly0, lx1, ly1, 2), 7.0f); },
          withAlpha(accent(), 0.5f));
    paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, lx0, ly0, lx1, ly1, 2)); },
          [&](float x, float y) {
            const float t = std::hypot((x - 20) / 9.0f, (y - 12) / 2.0f);
            return mix(rgb(246, 236, 255), accentLit(), clamp01(t));
          });
  } else {
    paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, lx0, ly0, lx1, ly1, 2)); },
          [&](float, float y) { return mix(rgb(58, 48, 70), rgb(34, 28, 42), clamp01((y - ly0) / 4)); });
    paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, lx0 + 1, ly0 + 0.5f, lx1 - 1, ly0 + 1.5f, 0.5f)); },
          rgb(255, 255, 255, 0.12f));
  }
  return c;
}

// ---- Load and Save: the word on a plate, lit and pressed in when active.
Canvas wordButton(Fonts& fonts, const std::string& word, bool active, float s) {
  Canvas c(40, 24, s);
  buttonPlate(c, active);
  const int size = 9;
  const int one = devicePos(1, s);
  const int w = fonts.bold.measure(word, size, 1, s);
  const int x = devicePos(20, s) - (w + 1) / 2;
  const int base = devicePos(12, s) + (fonts.bold.capHeight(size, s) + 1) / 2 + (active ? one : 0);
  if (active) {
    Canvas glow(40, 24, s);
    fonts.bold.draw(glow, word, x, base, size, withAlpha(accent(), 1.0f), 1);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dx || dy) c.draw(glow, dx * one, dy * one, 0.22f);
    fonts.bold.draw(c, word, x, base, size, accentLit(), 1);
  } else {
    fonts.bold.draw(c, word, x, base + one, size, rgb(0, 0, 0, 0.6f), 1);
    fonts.bold.draw(c, word, x, base, size, rgb(206, 208, 214), 1);
  }
  return c;
}

// ---- Small buttons (the band rows' solos, the strip's controls): a word or
// a sign on a low plate of any size, lit and pressed in when on.
Canvas smallButton(Fonts& fonts, int w, int h, const std::string& word, bool on, float s) {
  Canvas c(w, h, s);
  const float x0 = 1.5f, y0 = 1.5f, x1 = static_cast<float>(w) - 1.5f, y1 = static_cast<float>(h) - 2.5f;
  paint(c, [&](float x, float y) { return soft(dRoundBox(x, y, x0, y0 + 1, x1, y1 + 1, 3.5f), 2.0f); },
        rgb(0, 0, 0, 0.55f));
  paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, x0, y0, x1, y1, 3.5f)); }, rgb(13, 14, 16));
  paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, x0 + 1, y0 + 1, x1 - 1, y1 - 1, 2.5f)); },
        [&](float, float y) {
          const float t = clamp01((y - y0) / (y1 - y0));
          return on ? mix(rgb(52, 40, 70), rgb(72, 56, 96), t) : mix(rgb(88, 93, 104), rgb(54, 58, 66), t);
        });
  const int size = h >= 18 ? 9 : 8;
  const int one = devicePos(1, s);
  const int tw = fonts.bold.measure(word, size, 1, s);
  const int x = (c.width() - tw) / 2;
  const int base = devicePos(static_cast<int>((y0 + y1) / 2), s) + (fonts.bold.capHeight(size, s) + 1) / 2 + (on ? one : 0);
  if (on) {
    Canvas glow(w, h, s);
    fonts.bold.draw(glow, word, x, base, size, withAlpha(accent(), 1.0f), 1);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dx || dy) c.draw(glow, dx * one, dy * one, 0.25f);
    fonts.bold.draw(c, word, x, base, size, accentLit(), 1);
  } else {
    fonts.bold.draw(c, word, x, base + one, size, rgb(0, 0, 0, 0.6f), 1);
    fonts.bold.draw(c, word, x, base, size, rgb(200, 202, 208), 1);
  }
  return c;
}

// ---- Previous and next: a chevron on a small plate.
Canvas chevronButton(Fonts& fonts, int w, int h, bool right, bool on, float s) {
  Canvas c = smallButton(fonts, w, h, "", on, s);
  const float cx = w / 2.0f + (right ? 1.0f : -1.0f), cy = (h - 1) / 2.0f, d = right ? -1.0f : 1.0f;
  const Color ink = on ? accentLit() : rgb(206, 208, 214);
  paint(c, [&](float x, float y) { return edge(dSegment(x, y, cx + 2.5f * d, cy - 4, cx - 1.5f * d, cy, 0.9f)); }, ink);
  paint(c, [&](float x, float y) { return edge(dSegment(x, y, cx - 1.5f * d, cy, cx + 2.5f * d, cy + 4, 0.9f)); }, ink);
  return c;
}

// ---- The preset's name plate: a dark inset display with a small mark at
// its right that opens the list.
Canvas namePlate(int w, int h, bool on, float s) {
  Canvas c(w, h, s);
  const float x0 = 0.5f, y0 = 0.5f, x1 = w - 0.5f, y1 = h - 1.5f;
  paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, x0, y0, x1, y1 + 1, 3.5f)); },
        rgb(255, 255, 255, 0.07f));
  paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, x0, y0, x1, y1, 3.5f)); }, rgb(8, 9, 11));
  paint(c, [&](float x, float y) { return edge(dRoundBox(x, y, x0 + 1, y0 + 1, x1 - 1, y1 - 1, 2.5f)); },
        [&](float, float y) {
          const float t = clamp01((y - y0) / (y1 - y0));
          return on ? mix(rgb(34, 26, 46), rgb(44, 34, 60), t) : mix(rgb(16, 17, 20), rgb(26, 28, 32), t);
        });
  // The list's mark: a small downward triangle near the right end.
  const float mx = w - 9.0f, my = (h - 1) / 2.0f;
  paint(c, [&](float x, float y) { return edge(dSegment(x, y, mx - 3, my - 1.5f, mx, my + 1.5f, 0.8f)); },
        on ? accentLit() : rgb(150, 152, 160));
  paint(c, [&](float x, float y) { return edge(dSegment(x, y, mx, my + 1.5f, mx + 3, my - 1.5f, 0.8f)); },
        on ? accentLit() : rgb(150, 152, 160));
  return c;
}

// ---- Level meter template: two bars of 30 one-pixel segments. Segment
// pixels are opaque, hold their number in red and the bar's key (blue 0 or
// 1) in green and blue; all else is transparent.
// At a scale each segment covers the device pixels of its design pixel.
Resource meterTemplate(float s) {
  Resource r{"I61X17", 1, ktimg::Image(deviceSize(61, s), deviceSize(17, s))};
  for (int bar = 0; bar < 2; ++bar)
    for (int seg = 0; seg < 30; ++seg)
      for (int y = devicePos(1 + 8 * bar, s); y < devicePos(8 + 8 * bar, s); ++y)
        for (int x = devicePos(1 + 2 * seg, s); x < devicePos(2 + 2 * seg, s); ++x)
          r.image.at(x, y) = KT_Pix_A32{static_cast<uint8_t>(bar), 0, static_cast<uint8_t>(seg), 255};
  return r;
}

// ---- Logo: a badge and the vendor's name.
Canvas logo(Fonts& fonts, float s) {
  Canvas c(160, 30, s);
  // Badge: a violet tile with three rising strokes, a river bank and its bands.
  paint(c, [](float x, float y) { return soft(dRoundBox(x, y, 2, 3.5f, 24, 25.5f, 5), 2.5f); },
        rgb(0, 0, 0, 0.6f));
  paint(c, [](float x, float y) { return edge(dRoundBox(x, y, 2, 2, 24, 24, 5)); },
        [](float, float y) { return mix(rgb(150, 108, 196), rgb(84, 56, 118), clamp01((y - 2) / 22)); });
  paint(c, [](float x, float y) { return edge(std::fabs(dRoundBox(x, y, 2.5f, 2.5f, 23.5f, 23.5f, 4.5f)) - 0.5f); },
        [](float, float y) { return rgb(255, 255, 255, 0.28f * (1 - clamp01((y - 2) / 10))); });
  const float hx[3] = {8, 13, 18};
  const float top[3] = {14, 10, 6};
  for (int i = 0; i < 3; ++i)
    paint(c, [&](float x, float y) { return edge(dSegment(x, y, hx[i], 19, hx[i], top[i], 1.6f)); },
          rgb(246, 242, 255));
  // The name, as large as fits in the design.
  const std::string first = "Northbank", second = "Audio";
  int size = 17;
  while (size > 8 && 30 + fonts.bold.measure(first, size) + 5 + fonts.regular.measure(second, size) > 158)
    --size;
  const int one = devicePos(1, s), left = devicePos(30, s);
  const int base = devicePos(13, s) + (fonts.bold.capHeight(size, s) + 1) / 2;
  const int w1 = fonts.bold.measure(first, size, 0, s);
  fonts.bold.draw(c, first, left, base + one, size, rgb(0, 0, 0, 0.7f));
  fonts.bold.draw(c, first, left, base, size, rgb(232, 233, 238));
  fonts.regular.draw(c, second, left + w1 + devicePos(5, s), base + one, size, rgb(0, 0, 0, 0.7f));
  fonts.regular.draw(c, second, left + w1 + devicePos(5, s), base, size, accentLit());
  return c;
}

// ---- Captions: light engraved capitals, one or two lines, as large as fits.
Canvas caption(Fonts& fonts, int w, int h, const std::vector<std::string>& lines, int tracking, float s) {
  Canvas c(w, h, s);
  const int n = static_cast<int>(lines.size());
  int size = 24;
  auto fits = [&](int sz) {
    for (const std::string& l : lines)
      if (fonts.condensed.measure(l, sz, tracking) > w - 1) return false;
    return n * fonts.condensed.capHeight(sz) + (n - 1) * (sz / 3 + 1) <= h - 2;
  };
  while (size > 6 && !fits(size)) --size;
  const int one = devicePos(1, s);
  const int cap = fonts.condensed.capHeight(size, s);
  const int gap = devicePos(size / 3 + 1, s);
  const int total = n * cap + (n - 1) * gap;
  int base = (c.height() - one - total) / 2 + cap;
  for (const std::string& l : lines) {
    const int x = (c.width() - fonts.condensed.measure(l, size, tracking, s)) / 2;
    fonts.condensed.draw(c, l, x, base + one, size, rgb(0, 0, 0, 0.75f), tracking);
    fonts.condensed.draw(c, l, x, base, size, rgb(196, 198, 204), tracking);
    base += cap + gap;
  }
  return c;
}

}  // namespace

std::vector<Resource> makeArtwork(Fonts& fonts, float s) {
  std::vector<Resource> out;
  cutFrame(windowEdge(s), "A", out);
  out.push_back(tile("BGND", background(s)));
  cutFrame(groupFrame(s), "G", out);
  out.push_back(tile("GMM", panelBody(s)));

  out.push_back(strip("BUT", {switchFrame(false, s), switchFrame(true, s)}));
  out.push_back(strip("LOAD", {wordButton(fonts, "LOAD", false, s), wordButton(fonts, "LOAD", true, s)}));
  out.push_back(strip("SAVE", {wordButton(fonts, "SAVE", false, s), wordButton(fonts, "SAVE", true, s)}));
  out.push_back(strip("SOLO", {smallButton(fonts, 32, 16, "SOLO", false, s), smallButton(fonts, 32, 16, "SOLO", true, s)}));
  // The strip's preset, slot and history buttons.
  out.push_back(strip("PNAME", {namePlate(180, 20, false, s), namePlate(180, 20, true, s)}));
  out.push_back(strip("PREV", {chevronButton(fonts, 20, 20, false, false, s), chevronButton(fonts, 20, 20, false, true, s)}));
  out.push_back(strip("NEXT", {chevronButton(fonts, 20, 20, true, false, s), chevronButton(fonts, 20, 20, true, true, s)}));
  const struct {
    const char* name;
    int w;
    const char* word;
  } words[] = {{"SLOTA", 24, "A"}, {"SLOTB", 24, "B"}, {"COPY", 40, "COPY"}, {"UNDO", 40, "UNDO"}, {"REDO", 40, "REDO"}};
  for (const auto& b : words) {
    out.push_back(strip(b.name, {smallButton(fonts, b.w, 20, b.word, false, s), smallButton(fonts, b.w, 20, b.word, true, s)}));
  }
  std::vector<Canvas> knobs;
  for (int f = 0; f < 100; ++f) knobs.push_back(knob(f, s));
  out.push_back(strip("KNOB", knobs));

  out.push_back(meterTemplate(s));
  out.push_back(single("LOGO", logo(fonts, s)));
  out.push_back(single("S_HIGH", caption(fonts, 24, 11, {"HIGH"}, 0, s)));
  out.push_back(single("S_LOW", caption(fonts, 23, 9, {"LOW"}, 0, s)));
  out.push_back(single("S_MIDDLE", caption(fonts, 36, 9, {"MIDDLE"}, 0, s)));
  out.push_back(single("S_MIDDLE_FREQ", caption(fonts, 37, 22, {"MIDDLE", "FREQ"}, 0, s)));
  out.push_back(single("S_MIDDLE_WIDTH", caption(fonts, 37, 20, {"MIDDLE", "WIDTH"}, 0, s)));
  out.push_back(single("T_EQUALIZER", caption(fonts, 80, 24, {"EQUALIZER"}, 1, s)));
  return out;
}

}  // namespace art
