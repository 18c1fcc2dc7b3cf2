/*
 * Turns one command word into a tagged value in two passes. KT_scan_word first runs the bytes
 * through the class table and the state table up to a blank or NUL. The final state alone then
 * picks the type, and a second pass over the same range converts the digits. The converters do not
 * check their characters again, so they rely on what the tables admit. KT_to_float stands apart
 * and narrows a double that is already a number.
 */
#include "KT/KT_scanner.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace {
constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> t{};
  for (auto& c : t) c = KT_CC_OTHER;
  t['+'] = t['-'] = KT_CC_SIGN;
  t['0'] = KT_CC_ZERO;
  for (int c = '1'; c <= '9'; ++c) t[c] = KT_CC_DIGIT;
  t['.'] = KT_CC_POINT;
  t['e'] = t['E'] = KT_CC_EXP;
  t['x'] = t['X'] = KT_CC_X;
  for (int c : {'a', 'b', 'c', 'd', 'f', 'A', 'B', 'C', 'D', 'F'}) t[c] = KT_CC_HEX;
  // Only a blank or NUL ends a word; a tab stays KT_CC_OTHER and makes the word a string.
  t[' '] = t['\0'] = KT_CC_END;
  return t;
}

// The end column settles the word: "0" goes from S2 to S5 as an integer and "1e5" from S10 to S7
// as a float, while unfinished forms such as "-", "0x" or "5e" fall to S11. S11 leads only to
// itself, so a string never turns back into a number.
constexpr uint8_t S11 = KT_S_STRING;
// Rows: state; columns: other sign zero digit point exp x hex end (padded to 16).
constexpr uint8_t kTable[12][16] = {
    /* S0  */ {S11, 1, 2, 5, 7, S11, S11, S11, S11},
    /* S1  */ {S11, S11, 6, 6, 7, S11, S11, S11, S11},
    /* S2  */ {S11, S11, 5, 5, 7, 8, 3, S11, 5},
    /* S3  */ {S11, S11, 4, 4, S11, 4, S11, 4, S11},
    /* S4  */ {S11, S11, 4, 4, S11, 4, S11, 4, 4},
    /* S5  */ {S11, S11, 5, 5, 7, 8, S11, S11, 5},
    /* S6  */ {S11, S11, 6, 6, 7, 8, S11, S11, 6},
    /* S7  */ {S11, S11, 7, 7, S11, 8, S11, S11, 7},
    /* S8  */ {S11, 9, 10, 10, S11, S11, S11, S11, S11},
    /* S9  */ {S11, S11, 10, 10, S11, S11, S11, S11, S11},
    /* S10 */ {S11, S11, 10, 10, S11, S11, S11, S11, 7},
    /* S11 */ {S11, S11, S11, S11, S11, S11, S11, S11, S11},
};
constexpr auto kClasses = make_classes();

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Decimal digits accumulated modulo 2^32, as an unsigned conversion wraps.
uint32_t decimal(const char* p, const char* end) {
  uint32_t v = 0;
  for (; p < end; ++p) v = v * 10u + static_cast<uint32_t>(*p - '0');
  return v;
}

float real(const char* begin, const char* end) {
  bool negative = false;
  // from_chars rejects a leading plus, so the sign is taken off here and applied to the result at
  // the end.
  if (begin < end && (*begin == '+' || *begin == '-')) {
    negative = *begin == '-';
    ++begin;
  }
  // Straight into a float: through a double first would round twice.
  float f = 0.0f;
  auto [ptr, ec] = std::from_chars(begin, end, f, std::chars_format::general);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Beyond a float: an infinity or zero, by the magnitude.
    double d = 0.0;
    // A double has the range to tell the two apart: 1e39 is not below 1 and gives infinity, 1e-50
    // is and gives zero.
    const auto wide = std::from_chars(begin, end, d, std::chars_format::general);
    bool tiny = false;
    if (wide.ec == std::errc()) {
      tiny = d < 1.0;
    } else {
      for (const char* p = begin; p < end; ++p) {
        if (*p == 'e' || *p == 'E') tiny = p + 1 < end && p[1] == '-';
      }
    }
    f = tiny ? 0.0f : std::numeric_limits<float>::infinity();
  } else if (ec != std::errc()) {
    return 0.0f;  // no digits, as in "." or "-.": the value word stays 0
  }
  return negative ? -f : f;
}
}  // namespace

const uint8_t KT_char_class[256] = {
#define KT_ROW(i) kClasses[i], kClasses[i + 1], kClasses[i + 2], kClasses[i + 3], kClasses[i + 4], kClasses[i + 5], \
                  kClasses[i + 6], kClasses[i + 7]
    KT_ROW(0),   KT_ROW(8),   KT_ROW(16),  KT_ROW(24),  KT_ROW(32),  KT_ROW(40),  KT_ROW(48),  KT_ROW(56),
    KT_ROW(64),  KT_ROW(72),  KT_ROW(80),  KT_ROW(88),  KT_ROW(96),  KT_ROW(104), KT_ROW(112), KT_ROW(120),
    KT_ROW(128), KT_ROW(136), KT_ROW(144), KT_ROW(152), KT_ROW(160), KT_ROW(168), KT_ROW(176), KT_ROW(184),
    KT_ROW(192), KT_ROW(200), KT_ROW(208), KT_ROW(216), KT_ROW(224), KT_ROW(232), KT_ROW(240), KT_ROW(248),
#undef KT_ROW
};

const uint8_t KT_scan_table[12][16] = {
#define KT_R(r) {kTable[r][0], kTable[r][1], kTable[r][2], kTable[r][3], kTable[r][4], kTable[r][5], kTable[r][6], \
                 kTable[r][7], kTable[r][8]}
    KT_R(0), KT_R(1), KT_R(2), KT_R(3), KT_R(4), KT_R(5), KT_R(6), KT_R(7), KT_R(8), KT_R(9), KT_R(10), KT_R(11),
#undef KT_R
};

float KT_to_float(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // Up to half a unit past the largest float still rounds to it.
  constexpr double kOverflow = 0x1.ffffffp127;
  // The limit is the exact midpoint between the largest float and 2^128, a tie that rounds to even
  // and so upward, hence >= and not >.
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

KT_ScanResult KT_scan_word(const char* text, std::size_t pos) {
  uint8_t state = KT_S_START;
  std::size_t i = pos;
  for (;;) {
    // The cast keeps bytes above 127 from giving a negative index where char is signed.
    uint8_t cls = KT_char_class[static_cast<unsigned char>(text[i])];
    state = KT_scan_table[state][cls];
    // Leaving before the increment keeps i on the blank or NUL itself, which is the end index
    // returned.
    if (cls == KT_CC_END) break;
    ++i;
  }
  const char* begin = text + pos;
  const char* end = text + i;
  KT_value v;
  switch (state) {
    case KT_S_HEX: {
      uintptr_t x = 0;  // wraps like a conversion into the value word
      for (const char* p = begin + 2; p < end; ++p) x = (x << 4) | static_cast<uintptr_t>(hex_digit(*p));
      v = KT_value(x, KT_TYPE_OBJECT);
      break;
    }
    case KT_S_UNSIGNED:
      v = KT_value(decimal(begin, end), KT_TYPE_INT);
      break;
    case KT_S_SIGNED: {
      uint32_t m = decimal(begin + 1, end);
      // For "-5" this stores 0u - 5 = 4294967291, which asInt reads back as -5.
      v = KT_value(*begin == '-' ? 0u - m : m, KT_TYPE_INT);
      break;
    }
    case KT_S_FRACTION:
      v = KT_value::ofReal(real(begin, end));
      break;
    default:
      // The text is not cut at the word's end: the string runs on to the NUL, so the word's length
      // has to come from end.
      v = KT_value::ofString(begin);
      break;
  }
  return {v, i};
}
