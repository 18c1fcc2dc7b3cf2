// Opens one instruction set's form of a kernel or pass. A unit that has
// forms writes them once, in a form header, and includes that header once
// per set it builds:
//
//   #define KT_SET_LEVEL 1   // the KT_SIMD_* level as a number: 1, 2 or 3
//   #include "KT/KT/audio/kernels/KT_Set_begin.h"
//   #include "KT/KT/audio/passes/KT_Pass_filter_bank_form.h"
//   #include "KT/KT/audio/kernels/KT_Set_end.h"
//
// Inside, a form header sees
//   KT_SET         the set's namespace: avx2, avx512, avx512_ifma,
//   KT_SET_ISA     its KT_Isa,
//   KT_SET_TARGET  the function attribute that enables its instructions,
//   KT_SET_INLINE  the forced-inline attribute: every helper taking or
//                  returning a vector is inlined, since a call would pass
//                  256-bit vectors on the stack, which GCC does not align
//                  on 64-bit Windows,
//   KT_SET_WIDE    1 where the 64-bit arithmetic shift, minimum, maximum and
//                  conversions are there (AVX-512 on 256-bit vectors), else 0,
//   KT_SET_IFMA    1 where the 52-bit multiply-add is there, else 0.
// No include guard: it opens a set each time; KT_Set_end.h closes it.
#include "KT/KT/audio/kernels/KT_Simd.h"

#if KT_SET_LEVEL == 1
#define KT_SET avx2
#define KT_SET_ISA KT_ISA_AVX2
#define KT_SET_TARGET KT_TARGET_AVX2
#define KT_SET_WIDE 0
#define KT_SET_IFMA 0
#elif KT_SET_LEVEL == 2
#define KT_SET avx512
#define KT_SET_ISA KT_ISA_AVX512
#define KT_SET_TARGET KT_TARGET_AVX512
#define KT_SET_WIDE 1
#define KT_SET_IFMA 0
#elif KT_SET_LEVEL == 3
#define KT_SET avx512_ifma
#define KT_SET_ISA KT_ISA_AVX512_IFMA
#define KT_SET_TARGET KT_TARGET_AVX512_IFMA
#define KT_SET_WIDE 1
#define KT_SET_IFMA 1
#else
#error "KT_SET_LEVEL names no instruction set with forms"
#endif
#define KT_SET_INLINE inline __attribute__((always_inline))
static_assert(KT_isa_level(KT_SET_ISA) == KT_SET_LEVEL);
