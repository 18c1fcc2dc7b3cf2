/*
 * Runs KT_scan_word over a table of words and compares type, value and end position, then checks
 * the scanner's tables and the conversion from double to float. A word that is not a complete
 * number is no error: it comes back as a string.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include <cmath>
#include <string>

#include "KT/KT_scanner.h"

namespace {
// The type selects what is compared: real for reals, the position in the text for strings, and
// value for integers and references.
struct Case {
  const char* word;
  int32_t type;
  uintptr_t value;  // integer or reference, as wide as the value word; for reals the float below
  float real;
};

// The word for 0x1.000002p0 lies just above 1 + 2^-24, the midpoint between 1 and the next float.
// Rounding to double first would drop the last digit, and the tie would then go to 1.0.
const Case kCases[] = {
    {"0x1F", KT_TYPE_OBJECT, 0x1F, 0},
    {"0X00C0C0C0", KT_TYPE_OBJECT, 0x00C0C0C0, 0},
    {"0xfffffffffffffffff", KT_TYPE_OBJECT, ~uintptr_t{0}, 0},  // wraps in the word
    {"0", KT_TYPE_INT, 0, 0},
    {"007", KT_TYPE_INT, 7, 0},
    {"512", KT_TYPE_INT, 512, 0},
    {"4294967297", KT_TYPE_INT, 1, 0},  // unsigned conversion wraps
    {"-48", KT_TYPE_INT, static_cast<uint32_t>(-48), 0},
    {"+5", KT_TYPE_INT, 5, 0},
    {"16.", KT_TYPE_REAL, 0, 16.0f},
    {".5", KT_TYPE_REAL, 0, 0.5f},
    {"0.001", KT_TYPE_REAL, 0, 0.001f},
    {"1e5", KT_TYPE_REAL, 0, 1e5f},
    {"-2.5E-1", KT_TYPE_REAL, 0, -0.25f},
    {"0e3", KT_TYPE_REAL, 0, 0.0f},
    {".", KT_TYPE_REAL, 0, 0.0f},
    {"+.", KT_TYPE_REAL, 0, 0.0f},
    {"-.", KT_TYPE_REAL, 0, 0.0f},
    {"1e99", KT_TYPE_REAL, 0, INFINITY},
    {"3.40282356e38", KT_TYPE_REAL, 0, FLT_MAX},  // within half a unit of the largest float
    {"3.4028236e38", KT_TYPE_REAL, 0, INFINITY},
    {"1.0000000596046447753906250000000001", KT_TYPE_REAL, 0, 0x1.000002p0f},  // rounded once, not twice
    {"1e-40", KT_TYPE_REAL, 0, 1e-40f},
    {"1e-50", KT_TYPE_REAL, 0, 0.0f},
    {"1e", KT_TYPE_STRING, 0, 0},
    {"1.2.3", KT_TYPE_STRING, 0, 0},
    {"+e5", KT_TYPE_STRING, 0, 0},
    {"+", KT_TYPE_STRING, 0, 0},
    {"-", KT_TYPE_STRING, 0, 0},
    {"", KT_TYPE_STRING, 0, 0},
    {"0x", KT_TYPE_STRING, 0, 0},
    {"0x1g", KT_TYPE_STRING, 0, 0},
    {"e5", KT_TYPE_STRING, 0, 0},
    {"mul", KT_TYPE_STRING, 0, 0},
    {"-f", KT_TYPE_STRING, 0, 0},
    {"\xC3\xA9", KT_TYPE_STRING, 0, 0},
};
}  // namespace

TEST(Scanner, ClassifiesAndConvertsWords) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    // The added word makes the scanner find the end itself; for "512 next" it is 3.
    std::string text = std::string(c.word) + " next";
    KT_ScanResult r = KT_scan_word(text.c_str(), 0);
    EXPECT_EQ(r.end, std::strlen(c.word));
    EXPECT_EQ(r.value.type, c.type);
    if (c.type == KT_TYPE_REAL) {
      EXPECT_EQ(r.value.asReal(), c.real);
      // Negative zero compares equal to zero, so "-." needs this separate look at the sign.
      EXPECT_FALSE(std::signbit(r.value.asReal()) && c.real == 0.0f) << "a zero without digits is +0";
    } else if (c.type == KT_TYPE_STRING) {
      // The string is not copied: the value points into the scanned text and runs on into " next",
      // so its length comes from end and the text must outlive it.
      EXPECT_EQ(r.value.asString(), text.c_str());
    } else if (c.type == KT_TYPE_INT) {
      // Only the low 32 bits count, so -48 matches however the upper half of a wider value word is
      // filled.
      EXPECT_EQ(static_cast<uint32_t>(r.value.value), static_cast<uint32_t>(c.value));
    } else {
      EXPECT_EQ(r.value.value, c.value);
    }
  }
}

TEST(Scanner, WordEndsAtBlankOrEndOnly) {
  const char* text = "a\tb c";
  EXPECT_EQ(KT_scan_word(text, 0).end, 3u);  // a tab is an ordinary character
  // Both positions count from the start of the text, so the one-letter word at 4 ends at 5.
  EXPECT_EQ(KT_scan_word(text, 4).end, 5u);
  EXPECT_EQ(KT_scan_word("  ", 0).end, 0u);  // empty word between blanks
}

TEST(Scanner, TablesHaveTheirShape) {
  EXPECT_EQ(KT_char_class[static_cast<unsigned char>(' ')], KT_CC_END);
  EXPECT_EQ(KT_char_class[0], KT_CC_END);
  EXPECT_EQ(KT_char_class[static_cast<unsigned char>('e')], KT_CC_EXP);
  EXPECT_EQ(KT_char_class[static_cast<unsigned char>('f')], KT_CC_HEX);
  EXPECT_EQ(KT_char_class[0xFF], KT_CC_OTHER);
  // After an "end" transition only the accepting states remain.
  for (int s = 0; s < 12; ++s) {
    // The loop bound must follow the number of states in KT_scan_table.
    uint8_t next = KT_scan_table[s][KT_CC_END];
    EXPECT_TRUE(next == KT_S_HEX || next == KT_S_UNSIGNED || next == KT_S_SIGNED || next == KT_S_FRACTION ||
                next == KT_S_STRING)
        << "state " << s;
  }
}

TEST(Scanner, FloatArgumentRounding) {
  EXPECT_EQ(KT_to_float(0.7), 0.7f);
  // C++ does not define a plain cast of a double beyond float's range, so the infinities are
  // pinned here.
  EXPECT_EQ(KT_to_float(1e300), INFINITY);
  EXPECT_EQ(KT_to_float(-1e300), -INFINITY);
  EXPECT_TRUE(std::isnan(KT_to_float(NAN)));
}
