#include "plugin/vst3/KT_Vst3_object.h"

#include <cstdint>

namespace kt_vst3 {

namespace {
// The next code point of UTF-8 text, or U+FFFD for a malformed sequence.
char32_t nextCodePoint(const unsigned char*& p) {
  const unsigned char c = *p++;
  if (c < 0x80) return c;
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (more < 0) return 0xFFFD;
  char32_t cp = c & (0x3F >> more);
  for (; more > 0; --more) {
    if ((*p & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (*p++ & 0x3F);
  }
  return cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) ? 0xFFFD : cp;
}
}  // namespace

void toUtf16(const char* text, vst3::char16* field, std::size_t size) {
  if (!size) return;
  std::size_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    const char32_t cp = nextCodePoint(p);
    if (cp >= 0x10000) {
      if (n + 2 >= size) break;
      field[n++] = static_cast<vst3::char16>(0xD800 + ((cp - 0x10000) >> 10));
      field[n++] = static_cast<vst3::char16>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      if (n + 1 >= size) break;
      field[n++] = static_cast<vst3::char16>(cp);
    }
  }
  for (std::size_t i = n; i < size; ++i) field[i] = 0;
}

std::string fromUtf16(const vst3::char16* text, std::size_t limit) {
  std::string out;
  if (!text) return out;
  for (std::size_t i = 0; i < limit && text[i]; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < limit && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace kt_vst3
