// Processor features that kernels with a wider form check once per block.
// The build itself assumes no more than SSE2 on x86; the AVX2 forms are
// compiled per function (GCC and Clang) and chosen when the library loads.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define KT_AVX2 1
#define KT_TARGET_AVX2 __attribute__((target("avx2")))

// Whether the processor running the library has AVX2.
extern const bool KT_has_avx2;
#endif
