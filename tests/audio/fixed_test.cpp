#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/pipe/KT_Sample.h"

namespace {

TEST(Conversion, CoefficientTruncatesToSixtyFourBitsAndKeepsTheLowWord) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    int32_t word;
  } cases[] = {
      {0.9, 0},
      {-0.9, 0},
      {1.5e3, 1500},
      {-1500.7, -1500},
      {2147483647.9, INT32_MAX},
      {2147483648.0, INT32_MIN},           // 2^31 wraps negative
      {4294967296.0 + 5.0, 5},             // 2^32 and above lose the high bits
      {-2147483649.0, INT32_MAX},          // low word of -2^31 - 1
      {std::nan(""), 0},                   // NaN is defined as 0
      {inf, -1},                           // saturates to INT64_MAX, low word all ones
      {-inf, 0},                           // INT64_MIN, low word 0
      {1e30, -1},
      {-1e30, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(KT_coefficient(c.x), c.word) << c.x;
}

TEST(Conversion, OptionTruncationSaturatesAtThirtyTwoBits) {
  struct Case {
    double x;
    int32_t v;
  } cases[] = {
      {44100.7, 44100}, {-449.9, -449},          {3e9, INT32_MAX},          {-3e9, INT32_MIN},
      {std::nan(""), 0}, {-2147483648.5, INT32_MIN}, {2147483647.0, INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(KT_truncate_int32(c.x), c.v) << c.x;
}

TEST(Products, MatchTheirDefinitions) {
  struct Case {
    int32_t a, c, q31, high, p824;
  } cases[] = {
      {0x40000000, 0x40000000, 0x20000000, 0x10000000, INT32_MAX},  // 1.0 * 1.0 saturates in 8.24
      {0x40000000, 0x01000000, 0x00800000, 0x00400000, 0x40000000},
      {-1, 1, -1, -1, -1},                                          // floor division, not truncation
      {INT32_MIN, INT32_MIN, INT32_MIN, 0x40000000, INT32_MAX},     // 2^62 >> 31 = 2^31 wraps
      {INT32_MIN, INT32_MAX, INT32_MIN + 1, -0x40000000, INT32_MIN},
      {-0x40000000, 0x01000000, -0x00800000, -0x00400000, -0x40000000},
      {12345, -6789, -1, -1, -5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KT_q31(c.a, c.c), c.q31) << c.a << " " << c.c;
    EXPECT_EQ(KT_high(c.a, c.c), c.high) << c.a << " " << c.c;
    EXPECT_EQ(KT_mul824(c.a, c.c), c.p824) << c.a << " " << c.c;
  }
}

TEST(Products, EightTwentyFourSaturatesExactlyAtTheEdge) {
  // Largest products whose shifted value still fits, and the next ones.
  EXPECT_EQ(KT_mul824(0x7FFFFFFF, 0x00FFFFFF), 2147483519);
  EXPECT_EQ(KT_mul824(0x40000000, 0x02000000), INT32_MAX);   // 2^55: bit 55 set
  EXPECT_EQ(KT_mul824(-0x40000000, 0x02000000), INT32_MIN);  // -2^55 fits exactly
  EXPECT_EQ(KT_mul824(-0x40000000, 0x02000001), INT32_MIN);
}

TEST(Modes, WriteEachCombinationWithWrapping) {
  const int32_t d = 0x60000000, v = 0x30000000;
  int32_t expected[KT_MODES] = {
      v,
      static_cast<int32_t>(0x90000000u),  // d + v wraps
      0x30000000,
      -v,
      0x70000000,                         // -(d + v) of the wrapped sum
      -0x30000000,
  };
  auto put = [](int m, int32_t* p, int32_t x) {
    switch (m) {
      case 0: KT_put<0>(p, x); break;
      case 1: KT_put<1>(p, x); break;
      case 2: KT_put<2>(p, x); break;
      case 3: KT_put<3>(p, x); break;
      case 4: KT_put<4>(p, x); break;
      default: KT_put<5>(p, x); break;
    }
  };
  for (int m = 0; m < KT_MODES; ++m) {
    int32_t word = d;
    put(m, &word, v);
    EXPECT_EQ(word, expected[m]) << "mode " << m;
  }
  int32_t word = INT32_MIN;
  KT_put<KT_MODE_STN>(&word, INT32_MIN);
  EXPECT_EQ(word, INT32_MIN);
}

TEST(Arithmetic, SaturatedAddAndQuotients) {
  EXPECT_EQ(KT_add_saturated(0x60000000, 0x60000000), INT32_MAX);
  EXPECT_EQ(KT_add_saturated(-0x60000000, -0x60000000), INT32_MIN);
  EXPECT_EQ(KT_add_saturated(0x60000000, -0x60000000), 0);
  struct Case {
    int32_t a, b, oper, koef;
  } cases[] = {
      {0, 0, 1 << 24, 1 << 24},                       // (0+1)/(0+1); for Koef both count as negative
      {0, 100, 166111, -166111},                      // Koef counts a sample of 0 as negative
      {0x40000000, 0x40000000, 1 << 24, 1 << 24},
      {-0x40000000, 0x40000000, -(1 << 24), -(1 << 24)},
      {-1, 0, -(1 << 25), 1 << 25},                   // (1+1)/(0+1); for Koef b = 0 is negative too
      {0x40000000, 1, INT32_MAX, INT32_MAX},          // quotient beyond 31 bits saturates
      {-0x40000000, 1, INT32_MIN, INT32_MIN},
      {5, INT32_MIN, INT32_MIN, INT32_MIN},           // |b| + 1 beyond 31 bits saturates
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KT_quotient824<false>(c.a, c.b), c.oper) << c.a << "/" << c.b;
    EXPECT_EQ(KT_quotient824<true>(c.a, c.b), c.koef) << c.a << "/" << c.b;
  }
  // Against the definition with plain 64-bit division.
  auto reference = [](int32_t a, int32_t b, bool zeroNegative) {
    const bool na = zeroNegative ? a <= 0 : a < 0, nb = zeroNegative ? b <= 0 : b < 0;
    const int64_t m = (na ? -int64_t{a} : a) + 1, q = (nb ? -int64_t{b} : b) + 1;
    const int64_t r = m * (1 << 24) / q;
    const bool negative = na != nb;
    if (q >= (int64_t{1} << 31) || r >= (int64_t{1} << 31)) return negative ? INT32_MIN : INT32_MAX;
    return static_cast<int32_t>(negative ? -r : r);
  };
  std::mt19937 g(11);
  for (int i = 0; i < 100000; ++i) {
    const int32_t a = static_cast<int32_t>(g()) >> (g() % 31), b = static_cast<int32_t>(g()) >> (g() % 31);
    ASSERT_EQ(KT_quotient824<false>(a, b), reference(a, b, false)) << a << "/" << b;
    ASSERT_EQ(KT_quotient824<true>(a, b), reference(a, b, true)) << a << "/" << b;
  }
}

TEST(Arithmetic, FastDivisionTruncatesExactlyLikeIntegerDivision) {
  const int64_t nums[] = {0, 1, -1, 7, -7, (int64_t{1} << 62), -(int64_t{1} << 62), INT64_MAX, INT64_MIN + 1,
                          (int64_t{1} << 53) + 1, -(int64_t{1} << 53) - 1, 4503599627370497, 9007199254740993,
                          (int64_t{1} << 53) - 1, -(int64_t{1} << 53) + 1, (int64_t{1} << 53), -(int64_t{1} << 53)};
  const int32_t dens[] = {1, -1, 2, -2, 3, 7, -7, 65536, INT32_MAX, INT32_MIN, 1 << 23, 123456789};
  for (int64_t n : nums) {
    for (int32_t d : dens) EXPECT_EQ(KT_divide(n, d), n / d) << n << " / " << d;
  }
  EXPECT_EQ(KT_divide(INT64_MIN, -1), INT64_MIN);  // wraps instead of trapping
  // Quotients just beside integers are where a rounded double goes wrong.
  std::mt19937_64 g(3);
  for (int i = 0; i < 200000; ++i) {
    const int32_t d = static_cast<int32_t>(g()) | 1;
    const int64_t q = static_cast<int32_t>(g());
    const int64_t n = q * d + static_cast<int64_t>(g() % 5) - 2;
    ASSERT_EQ(KT_divide(n, d), n / d) << n << " / " << d;
    // The same below 2^53, where the double quotient is used as it is.
    const int32_t small = d >> (g() % 32);
    const int64_t m = (q >> 10) * (small | 1) + static_cast<int64_t>(g() % 5) - 2;
    ASSERT_EQ(KT_divide(m, small | 1), m / (small | 1)) << m << " / " << (small | 1);
  }
}

}  // namespace
