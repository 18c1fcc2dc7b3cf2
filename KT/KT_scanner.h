// Table-driven scanner of command words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KT/KT_object.h"

enum KT_CharClass : uint8_t {
  KT_CC_OTHER,
  KT_CC_SIGN,
  KT_CC_ZERO,
  KT_CC_DIGIT,
  KT_CC_POINT,
  KT_CC_EXP,
  KT_CC_X,
  KT_CC_HEX,
  KT_CC_END,
};

enum KT_ScanState : uint8_t {
  KT_S_START,       // S0
  KT_S_SIGN,        // S1 after a sign
  KT_S_ZERO,        // S2 after a leading zero
  KT_S_HEX_PREFIX,  // S3 after "0x"
  KT_S_HEX,         // S4 in hexadecimal digits
  KT_S_UNSIGNED,    // S5 in unsigned digits
  KT_S_SIGNED,      // S6 in signed digits
  KT_S_FRACTION,    // S7 in a fraction
  KT_S_EXP_MARK,    // S8 after an exponent mark
  KT_S_EXP_SIGN,    // S9 after an exponent sign
  KT_S_EXP_DIGITS,  // S10 in exponent digits
  KT_S_STRING,      // S11
};

// 256-entry class table and 12 x 16 state table, fixed at compile time.
extern const uint8_t KT_char_class[256];
extern const uint8_t KT_scan_table[12][16];

struct KT_ScanResult {
  KT_value value;  // type 2, 3, 4 or 5; a string refers into the text
  std::size_t end; // index of the blank or NUL that ended the word
};

// Scans the literal word that starts at text[pos].
KT_ScanResult KT_scan_word(const char* text, std::size_t pos);

// The double of a "%f" argument as a 32-bit float: out-of-range values
// become infinities, NaN stays NaN.
float KT_to_float(double d);
