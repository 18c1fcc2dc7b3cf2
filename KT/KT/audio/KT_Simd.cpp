#include "KT/KT/audio/KT_Simd.h"

#include <atomic>

#ifdef KT_AVX2
const bool KT_has_avx2 = KT_cpu_avx2();
#endif

#ifdef KT_AVX512
const bool KT_has_avx512 = KT_cpu_avx512();
#endif

namespace {
int32_t cpu_level() {
#ifdef KT_AVX512
  if (KT_cpu_avx512_ifma()) return KT_SIMD_AVX512_IFMA;
  if (KT_cpu_avx512()) return KT_SIMD_AVX512;
#endif
#ifdef KT_AVX2
  if (KT_cpu_avx2()) return KT_SIMD_AVX2;
#endif
  return KT_SIMD_SSE2;
}
const int32_t kCpuLevel = cpu_level();
std::atomic<int32_t> limit{KT_SIMD_BEST};
}  // namespace

int32_t KT_simd_level() {
  const int32_t l = limit.load(std::memory_order_relaxed);
  return l < kCpuLevel ? l : kCpuLevel;
}

void KT_simd_limit(int32_t level) { limit.store(level, std::memory_order_relaxed); }
