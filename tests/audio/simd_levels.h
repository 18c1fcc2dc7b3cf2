// The instruction set levels of this processor, so that a test runs the
// kernels and passes at each of them against the plain path.
#pragma once

#include <cstdint>
#include <vector>

#include "KT/KT/audio/kernels/KT_Simd.h"

inline std::vector<int32_t> simdLevels() {
  std::vector<int32_t> levels;
  KT_simd_limit(KT_SIMD_BEST);
  for (int32_t l = KT_SIMD_SSE2; l <= KT_simd_level(); ++l) levels.push_back(l);
  return levels;
}

// The widest instruction set of a level, for messages.
inline const char* levelName(int32_t level) { return KT_isa_names[KT_ISA_SSE2 + level]; }

// Holds every kernel and pass to one level while it lives.
class SimdLimit {
 public:
  explicit SimdLimit(int32_t level) { KT_simd_limit(level); }
  ~SimdLimit() { KT_simd_limit(KT_SIMD_BEST); }
  SimdLimit(const SimdLimit&) = delete;
  SimdLimit& operator=(const SimdLimit&) = delete;
};
