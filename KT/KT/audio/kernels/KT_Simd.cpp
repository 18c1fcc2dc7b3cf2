#include "KT/KT/audio/kernels/KT_Simd.h"

const char* const KT_isa_names[KT_ISAS] = {"plain", "sse2", "avx2", "avx512", "avx512-ifma"};

const char* const KT_unit_names[KT_UNITS] = {
    "bapass", "lopass", "dist", "oversam", "koef", "input-stage", "bands", "band-chain", "band-end", "filter-bank",
    "output-stage",
};

namespace {

// What this build has forms for, of what the processor offers.
int32_t cpu_level() {
#ifdef KT_AVX2
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
#ifdef KT_AVX512
  const bool avx512 = avx2 && __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512bw");
  if (avx512 && __builtin_cpu_supports("avx512ifma")) return KT_SIMD_AVX512_IFMA;
  if (avx512) return KT_SIMD_AVX512;
#endif
  if (avx2) return KT_SIMD_AVX2;
#endif
  return KT_SIMD_SSE2;
}

const int32_t kCpuLevel = cpu_level();

// The level in force: the limit, but no more than the processor has. One
// load per question on the audio thread. Until the library's initialisation
// has run it reads 0, the plain forms, which every processor runs.
std::atomic<int32_t> level{kCpuLevel};

}  // namespace

int32_t KT_simd_level() { return level.load(std::memory_order_relaxed); }

void KT_simd_limit(int32_t limit) { level.store(limit < kCpuLevel ? limit : kCpuLevel, std::memory_order_relaxed); }
