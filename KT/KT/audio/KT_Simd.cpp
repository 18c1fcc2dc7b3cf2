#include "KT/KT/audio/KT_Simd.h"

#ifdef KT_AVX2
const bool KT_has_avx2 = [] {
  __builtin_cpu_init();  // may run before the constructors that would do it
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif
