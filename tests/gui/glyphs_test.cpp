// The glyph set that texts without a font of their own draw with: layout
// from the stored metrics (advance, bearing, kerning, alignment) and the
// checks that keep a damaged resource from being read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KT/KT/gui/KT_Glyphs.h"

namespace {

void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

// ' ' .. '~', each 4 pixels wide and empty, but 'A' and 'V' (2 x 3 of full
// coverage, one pixel right of the pen, top 3 above the baseline) and '?'
// (1 x 1); the pair A V kerned one pixel closer. Ascender 4, descender 1.
std::vector<uint8_t> glyphSet() {
  std::vector<uint8_t> o = {'K', 'T', 'G', 'S'};
  put16(o, KT_Glyphs::kVersion);
  put16(o, 5);
  put32(o, 4 * 64);
  put32(o, 1 * 64);
  put16(o, 32);
  put16(o, 95);
  put32(o, 1);
  uint32_t offset = 0;
  for (uint32_t c = 32; c <= 126; ++c) {
    const bool big = c == 'A' || c == 'V', mark = c == '?';
    put32(o, 4 * 64);
    put16(o, big ? 1 : 0);
    put16(o, big ? 3 : mark ? 1 : 0);
    put16(o, big ? 2 : mark ? 1 : 0);
    put16(o, big ? 3 : mark ? 1 : 0);
    put32(o, offset);
    offset += big ? 6 : mark ? 1 : 0;
  }
  put16(o, 'A' - 32);
  put16(o, 'V' - 32);
  put32(o, static_cast<uint32_t>(-64));
  for (uint32_t c = 32; c <= 126; ++c) {
    if (c == 'A' || c == 'V') o.insert(o.end(), 6, 255);
    if (c == '?') o.push_back(128);
  }
  return o;
}

// The coverage as rows of '#' (full), '+' (partial) and '.'.
std::string picture(const KT_Glyphs& g, const char* text, int32_t horz, int32_t w, int32_t h) {
  std::vector<uint8_t> cov(static_cast<size_t>(w * h), 0);
  g.render(text, horz, w, h, cov.data());
  std::string out;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t c = cov[static_cast<size_t>(y * w + x)];
      out += c == 255 ? '#' : c ? '+' : '.';
    }
    out += '\n';
  }
  return out;
}

}  // namespace

TEST(Glyphs, LaysTextOutFromItsMetrics) {
  const std::vector<uint8_t> bytes = glyphSet();
  const KT_Glyphs g(bytes.data(), bytes.size());
  ASSERT_TRUE(g.valid());
  EXPECT_EQ(g.pixelSize(), 5);
  struct Case {
    const char* text;
    int32_t horz;
    const char* rows;  // 10 x 6; the baseline is row 5
  } cases[] = {
      {"A", -1, "..........\n..........\n.##.......\n.##.......\n.##.......\n..........\n"},
      {"A", 1, "..........\n..........\n.......##.\n.......##.\n.......##.\n..........\n"},
      {"A", 0, "..........\n..........\n....##....\n....##....\n....##....\n..........\n"},
      // Kerned: V's pen is one pixel back.
      {"AV", -1, "..........\n..........\n.##.##....\n.##.##....\n.##.##....\n..........\n"},
      {"VA", -1, "..........\n..........\n.##..##...\n.##..##...\n.##..##...\n..........\n"},
      // Outside the set: '?'; a broken UTF-8 byte stands for itself.
      {"\xC3\xA9", -1, "..........\n..........\n..........\n..........\n+.........\n..........\n"},
      {"\xC3", -1, "..........\n..........\n..........\n..........\n+.........\n..........\n"},
      // Cut at the edges, nothing written outside.
      {"AAAA", 0, "..........\n..........\n..##..##..\n..##..##..\n..##..##..\n..........\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(picture(g, c.text, c.horz, 10, 6), c.rows);
  }
}

TEST(Glyphs, RefusesDamagedSets) {
  const std::vector<uint8_t> good = glyphSet();
  struct Case {
    const char* what;
    size_t at;  // byte to change, or the size to cut to with cut
    uint8_t value;
    bool cut;
  } cases[] = {
      {"magic", 0, 'X', false},
      {"version", 4, 9, false},
      {"no glyphs", 18, 0, false},
      {"tables beyond the end", 30, 0, true},
      {"coverage beyond the end", good.size() - 1, 0, true},
      {"a bitmap offset beyond the coverage", KT_Glyphs::kHeaderSize + KT_Glyphs::kGlyphSize * ('A' - 32) + 15, 0x7F,
       false},
      {"a kerning pair naming no glyph", KT_Glyphs::kHeaderSize + KT_Glyphs::kGlyphSize * 95 + 1, 0x40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    if (c.cut) bytes.resize(c.at);
    else bytes[c.at] = c.value;
    const KT_Glyphs g(bytes.data(), bytes.size());
    EXPECT_FALSE(g.valid());
    // An invalid set draws nothing, and says so by its view.
    std::vector<uint8_t> cov(60, 0);
    g.render("A", -1, 10, 6, cov.data());
    EXPECT_EQ(std::vector<uint8_t>(60, 0), cov);
  }
  EXPECT_FALSE(KT_Glyphs(nullptr, 0).valid());
}
