// Real-to-integer conversions with a defined result for every input: C++
// leaves NaN, infinities and out-of-range values undefined.
#pragma once

#include <cmath>
#include <cstdint>

#include "KT/KT_object.h"

// Toward zero to signed 64-bit; NaN gives 0, values beyond the range saturate.
inline int64_t KT_truncate_int64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return INT64_MAX;
  if (x < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// Toward zero to signed 32-bit; NaN gives 0, values beyond the range saturate.
inline int32_t KT_truncate_int32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0) return INT32_MAX;
  if (x <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// An integer option's argument: a real truncates as above, any other value
// gives its integer word.
inline int32_t KT_int_argument(const KT_value& v) {
  return v.type == KT_TYPE_REAL ? KT_truncate_int32(v.asReal()) : v.asInt();
}
