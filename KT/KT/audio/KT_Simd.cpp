#include "KT/KT/audio/KT_Simd.h"

#ifdef KT_AVX2
const bool KT_has_avx2 = KT_cpu_avx2();
#endif
