// A small antialiased painter for the artwork: float canvases with
// premultiplied alpha, shapes as signed distance functions (distance in
// pixels, negative inside), deterministic tileable noise.
//
// A canvas has a scale: its designs are written in the pixels of the 100
// percent picture, and a canvas at 2 has twice as many pixels each way, the
// shapes evaluated at every one of them, so a picture for a dense screen is
// drawn, not enlarged. Edges stay one device pixel soft at any scale.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tools/ktimg/ktimg_io.h"

namespace art {

constexpr float kPi = 3.14159265358979f;

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};
inline Color rgb(int r, int g, int b, float a = 1.0f) {
  return Color{r / 255.0f, g / 255.0f, b / 255.0f, a};
}
inline Color mix(Color p, Color q, float t) {
  return Color{p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
               p.a + (q.a - p.a) * t};
}
inline Color withAlpha(Color c, float a) { return Color{c.r, c.g, c.b, a}; }
inline float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }
inline float smooth(float e0, float e1, float v) {
  const float t = clamp01((v - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Device pixels per design pixel of the canvas being painted: paint()
// sets it for the shapes' edges and the grain.
inline thread_local float g_unit = 1.0f;

// Device pixels of a design length at a scale, rounded up (a picture that
// covers the length).
inline int deviceSize(int v, float scale) { return static_cast<int>(std::ceil(static_cast<double>(v) * scale - 1e-6)); }
// The device coordinate of a design coordinate.
inline int devicePos(int v, float scale) { return static_cast<int>(std::floor(static_cast<double>(v) * scale + 1e-6)); }

class Canvas {
 public:
  Canvas(int w, int h, float scale = 1.0f)
      : m_w(deviceSize(w, scale)), m_h(deviceSize(h, scale)), m_s(scale), m_px(static_cast<size_t>(m_w) * m_h * 4, 0.0f) {}
  // In device pixels.
  int width() const { return m_w; }
  int height() const { return m_h; }
  float scale() const { return m_s; }

  // Source over destination with the colour's alpha times the coverage.
  void over(int x, int y, Color c, float coverage) {
    if (x < 0 || y < 0 || x >= m_w || y >= m_h) return;
    const float a = clamp01(c.a * coverage);
    if (a <= 0) return;
    float* p = &m_px[(static_cast<size_t>(y) * m_w + x) * 4];
    p[0] = c.r * a + p[0] * (1 - a);
    p[1] = c.g * a + p[1] * (1 - a);
    p[2] = c.b * a + p[2] * (1 - a);
    p[3] = a + p[3] * (1 - a);
  }
  // Keeps only the part of the canvas inside a coverage (a mask).
  template <class Cov>
  void mask(Cov cov) {
    for (int y = 0; y < m_h; ++y)
      for (int x = 0; x < m_w; ++x) {
        const float k = clamp01(cov((x + 0.5f) / m_s, (y + 0.5f) / m_s));
        float* p = &m_px[(static_cast<size_t>(y) * m_w + x) * 4];
        for (int i = 0; i < 4; ++i) p[i] *= k;
      }
  }
  // Draws another canvas over this one at (dx, dy).
  void draw(const Canvas& src, int dx, int dy, float opacity = 1.0f) {
    for (int y = 0; y < src.m_h; ++y)
      for (int x = 0; x < src.m_w; ++x) {
        const float* s = &src.m_px[(static_cast<size_t>(y) * src.m_w + x) * 4];
        if (s[3] <= 0) continue;
        over(x + dx, y + dy, Color{s[0] / s[3], s[1] / s[3], s[2] / s[3], s[3]}, opacity);
      }
  }
  Color at(int x, int y) const {
    const float* p = &m_px[(static_cast<size_t>(y) * m_w + x) * 4];
    if (p[3] <= 0) return Color{0, 0, 0, 0};
    return Color{p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3]};
  }

  // 8-bit straight-alpha pixels of the rectangle (x, y, w, h).
  ktimg::Image image(int x0, int y0, int w, int h) const;
  ktimg::Image image() const { return image(0, 0, m_w, m_h); }

 private:
  int m_w, m_h;
  float m_s;
  std::vector<float> m_px;
};

// Paints every pixel with the colour col(x, y) at the coverage cov(x, y),
// both taken at the pixel's centre in design coordinates.
template <class Cov, class Col>
void paint(Canvas& c, Cov cov, Col col) {
  const float s = c.scale();
  const float saved = g_unit;
  g_unit = s;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) {
      const float px = (x + 0.5f) / s, py = (y + 0.5f) / s;
      const float k = cov(px, py);
      if (k > 0) c.over(x, y, col(px, py), k);
    }
  g_unit = saved;
}
template <class Cov>
void paint(Canvas& c, Cov cov, Color col) {
  paint(c, cov, [col](float, float) { return col; });
}

// Coverage of a shape from its distance: a one-pixel antialiased edge, or
// a soft edge of the given width (shadows, glows).
inline float edge(float d) { return clamp01(0.5f - d * g_unit); }
// The device pixel of a design coordinate, for grain that stays one pixel fine.
inline int grain(float v) { return static_cast<int>(v * g_unit); }
inline float soft(float d, float width) { return 1.0f - smooth(-width * 0.5f, width * 0.5f, d); }

// Signed distances.
inline float dCircle(float x, float y, float cx, float cy, float r) {
  return std::hypot(x - cx, y - cy) - r;
}
inline float dRoundBox(float x, float y, float x0, float y0, float x1, float y1, float r) {
  const float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
  const float hx = (x1 - x0) * 0.5f - r, hy = (y1 - y0) * 0.5f - r;
  const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
  return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) -
         r;
}
inline float dSegment(float x, float y, float ax, float ay, float bx, float by, float r) {
  const float px = x - ax, py = y - ay, ux = bx - ax, uy = by - ay;
  const float t = clamp01((px * ux + py * uy) / (ux * ux + uy * uy));
  return std::hypot(px - ux * t, py - uy * t) - r;
}
// Angle clockwise from twelve o'clock, in radians (-pi, pi].
inline float clockAngle(float x, float y, float cx, float cy) {
  return std::atan2(x - cx, -(y - cy));
}
// A ring of radius R and half width hw from angle a0 to a1 (clock angles,
// a0 <= a1, not crossing six o'clock), with round ends.
inline float dArc(float x, float y, float cx, float cy, float R, float hw, float a0, float a1) {
  const float a = clockAngle(x, y, cx, cy);
  if (a >= a0 && a <= a1) return std::fabs(std::hypot(x - cx, y - cy) - R) - hw;
  const float e0 = std::hypot(x - (cx + R * std::sin(a0)), y - (cy - R * std::cos(a0)));
  const float e1 = std::hypot(x - (cx + R * std::sin(a1)), y - (cy - R * std::cos(a1)));
  return std::min(e0, e1) - hw;
}

// Deterministic noise in [0, 1): per lattice point, and smooth value noise
// that repeats every periodX by periodY lattice cells of cellX by cellY pixels.
float hash01(int x, int y, uint32_t seed);
float valueNoise(float x, float y, float cellX, float cellY, int periodX, int periodY,
                 uint32_t seed);

}  // namespace art
