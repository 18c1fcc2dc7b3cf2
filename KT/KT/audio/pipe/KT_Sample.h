// Sample format and fixed-point arithmetic shared by every effect.
//
// A sample is a signed 32-bit word with 2^30 standing for 1.0. Sums and
// differences wrap modulo 2^32: they go through uint32_t so that the
// wrapping is defined. Products are formed in 64 bits. Conversions from
// real numbers are defined for every input (NaN gives 0, out-of-range
// values saturate) so that no option value can cause undefined behaviour.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "KT/KT_convert.h"

constexpr int32_t KT_SAMPLE_ONE = 1 << 30;

// A host's float sample as a sample word: clipped to [-1, 1] (NaN to -1)
// and truncated, in single precision.
inline int32_t KT_sample_from_float(float x) {
  if (x > 1.0f) {
    x = 1.0f;
  } else if (!(x >= -1.0f)) {
    x = -1.0f;
  }
  return static_cast<int32_t>(x * static_cast<float>(KT_SAMPLE_ONE));
}
// A sample word as a float sample.
inline float KT_sample_to_float(int32_t s) {
  return static_cast<float>(s) * (1.0f / static_cast<float>(KT_SAMPLE_ONE));
}

constexpr int32_t KT_wrap(uint32_t u) { return static_cast<int32_t>(u); }
constexpr int32_t KT_add(int32_t a, int32_t b) { return KT_wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
constexpr int32_t KT_sub(int32_t a, int32_t b) { return KT_wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
constexpr int32_t KT_neg(int32_t a) { return KT_wrap(0u - static_cast<uint32_t>(a)); }
constexpr int32_t KT_shl(int32_t a, int s) { return KT_wrap(static_cast<uint32_t>(a) << s); }
// Two's-complement magnitude: -2^31 stays -2^31.
constexpr int32_t KT_abs(int32_t a) { return a < 0 ? KT_neg(a) : a; }

// (a*c) >> 31, low 32 bits kept.
constexpr int32_t KT_q31(int32_t a, int32_t c) {
  return KT_wrap(static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(a) * c) >> 31)));
}
// High word of the 64-bit product.
constexpr int32_t KT_high(int32_t a, int32_t c) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * c) >> 32);
}
// (a*c) >> 24, saturated when bits 55..63 of the product disagree. Those
// bits agree exactly when the shifted product fits 32 bits, so the
// saturation is a clamp.
constexpr int32_t KT_mul824(int32_t a, int32_t c) {
  const int64_t r = (static_cast<int64_t>(a) * c) >> 24;
  return static_cast<int32_t>(r < INT32_MIN ? INT32_MIN : r > INT32_MAX ? INT32_MAX : r);
}

// num / den truncated toward zero, den not 0. A double division is several
// times faster than a 64-bit integer division on x86. While |num| < 2^53
// both operands are exact doubles and the correctly rounded quotient
// truncates to the true one: rounding could only reach the next integer
// if that integer were within q*2^-53 of q, but it is at least 1/|den|
// away, and q*2^-53 < 1/|den| exactly when |num| < 2^53. Larger numerators
// are corrected by the remainder, which is exact while the quotient stays
// below 2^31 in magnitude (the double result is then within 2^-21 of the
// true one, so truncation is off by at most one); larger quotients take the
// integer division.
inline int64_t KT_divide(int64_t num, int32_t den) {
  constexpr int64_t exact = int64_t{1} << 53;
  if (num > -exact && num < exact) return static_cast<int64_t>(static_cast<double>(num) / den);
  const double qd = static_cast<double>(num) / den;
  if (!(qd > -2147483648.0 && qd < 2147483648.0)) {
    if (den == -1) return static_cast<int64_t>(0ull - static_cast<uint64_t>(num));  // INT64_MIN / -1 wraps
    return num / den;
  }
  int64_t q = static_cast<int64_t>(qd);
  const int64_t r = num - q * den;
  const int64_t ad = den < 0 ? -static_cast<int64_t>(den) : den;
  const int64_t sd = den < 0 ? -1 : 1;
  if (num >= 0) {
    if (r < 0) {
      q -= sd;
    } else if (r >= ad) {
      q += sd;
    }
  } else {
    if (r > 0) {
      q += sd;
    } else if (r <= -ad) {
      q -= sd;
    }
  }
  return q;
}

// Hides a value from the optimiser so that it cannot reassociate a sum
// through it: recurrences sum their loop-independent terms first and add
// the loop-carried term last, which keeps the dependency chain short.
template <class T>
inline T KT_opaque(T v) {
#if defined(__GNUC__)
  asm("" : "+r"(v));
#endif
  return v;
}

// The coefficient conversion: truncate to 64 bits, keep the low 32.
inline int32_t KT_coefficient(double x) {
  return KT_wrap(static_cast<uint32_t>(static_cast<uint64_t>(KT_truncate_int64(x))));
}

// Output modes: how a computed value v combines with the word d already in
// the output buffer.
constexpr int32_t KT_MODE_SET = 0, KT_MODE_ADD = 1, KT_MODE_SUB = 2, KT_MODE_STN = 3, KT_MODE_ADN = 4, KT_MODE_SBN = 5;
constexpr int32_t KT_MODES = 6;

template <int M>
inline void KT_put(int32_t* out, int32_t v) {
  if constexpr (M == KT_MODE_SET) {
    *out = v;
  } else if constexpr (M == KT_MODE_ADD) {
    *out = KT_add(*out, v);
  } else if constexpr (M == KT_MODE_SUB) {
    *out = KT_sub(*out, v);
  } else if constexpr (M == KT_MODE_STN) {
    *out = KT_neg(v);
  } else if constexpr (M == KT_MODE_ADN) {
    *out = KT_neg(KT_add(*out, v));
  } else {
    *out = KT_sub(v, *out);
  }
}

// The same with the mode chosen at run time.
inline void KT_put_mode(int32_t mode, int32_t* out, int32_t v) {
  switch (mode) {
    case KT_MODE_SET: KT_put<KT_MODE_SET>(out, v); break;
    case KT_MODE_ADD: KT_put<KT_MODE_ADD>(out, v); break;
    case KT_MODE_SUB: KT_put<KT_MODE_SUB>(out, v); break;
    case KT_MODE_STN: KT_put<KT_MODE_STN>(out, v); break;
    case KT_MODE_ADN: KT_put<KT_MODE_ADN>(out, v); break;
    default: KT_put<KT_MODE_SBN>(out, v); break;
  }
}

// A field that commands write while the audio thread may read it. Relaxed
// atomics compile to plain moves on x86 and keep the race defined.
template <class T>
class KT_Relaxed {
 public:
  constexpr KT_Relaxed(T v = T()) : v_(v) {}
  KT_Relaxed(const KT_Relaxed&) = delete;
  KT_Relaxed& operator=(const KT_Relaxed&) = delete;
  T load() const { return v_.load(std::memory_order_relaxed); }
  void store(T v) { v_.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<T> v_;
};
