// Reference arithmetic for the effect tests, written from the definitions
// rather than from the kernels: products and quotients in long double
// (64-bit mantissa, exact for the 62-bit products met here), wrapping by
// reduction modulo 2^32.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace oracle {

// The word of x modulo 2^32, read as signed.
inline int32_t low32(int64_t x) {
  int64_t r = x % 4294967296LL;
  if (r < 0) r += 4294967296LL;
  return r >= 2147483648LL ? static_cast<int32_t>(r - 4294967296LL) : static_cast<int32_t>(r);
}

// floor(a * c / 2^s), low 32 bits.
inline int32_t product(int64_t a, int64_t c, int s) {
  const long double q = std::floor(static_cast<long double>(a) * static_cast<long double>(c) / std::ldexp(1.0L, s));
  return low32(static_cast<int64_t>(q));
}
inline int32_t q31(int64_t a, int64_t c) { return product(a, c, 31); }
inline int32_t q23(int64_t a, int64_t c) { return product(a, c, 23); }

// The word an output mode writes for value v over the word d.
inline int32_t combine(int mode, int64_t d, int64_t v) {
  const int64_t r[] = {v, d + v, d - v, -v, -(d + v), v - d};
  return low32(r[mode]);
}

}  // namespace oracle

// Captures what a command prints on standard output.
template <class F>
std::string printed(F&& run) {
  testing::internal::CaptureStdout();
  run();
  return testing::internal::GetCapturedStdout();
}
