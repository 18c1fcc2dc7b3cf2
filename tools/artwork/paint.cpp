#include "tools/artwork/paint.h"

namespace art {

ktimg::Image Canvas::image(int x0, int y0, int w, int h) const {
  ktimg::Image out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Color c = at(x0 + x, y0 + y);
      auto byte = [](float v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0f)); };
      KT_Pix_A32& p = out.at(x, y);
      p.a = byte(c.a);
      // A fully transparent pixel carries no colour, which keeps strips
      // small: every empty block is the same block.
      if (p.a == 0) continue;
      p.r = byte(c.r);
      p.g = byte(c.g);
      p.b = byte(c.b);
    }
  return out;
}

float hash01(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^
               seed * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return static_cast<float>(h >> 8) / 16777216.0f;
}

float valueNoise(float x, float y, float cellX, float cellY, int periodX, int periodY,
                 uint32_t seed) {
  const float fx = x / cellX, fy = y / cellY;
  const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
  const float tx = smooth(0, 1, fx - ix), ty = smooth(0, 1, fy - iy);
  auto lattice = [&](int i, int j) {
    return hash01(((i % periodX) + periodX) % periodX, ((j % periodY) + periodY) % periodY, seed);
  };
  const float a = lattice(ix, iy), b = lattice(ix + 1, iy);
  const float c = lattice(ix, iy + 1), d = lattice(ix + 1, iy + 1);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

}  // namespace art
