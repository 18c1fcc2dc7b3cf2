// The shaper's kernel for one block of one lane (the effect's own runs);
// the lane forms are in the variant table (KT_Kernels.h).
#pragma once

#include <cstdint>

#include "KT/KT/audio/effects/KT_Effect_Dist.h"
#include "KT/KT/audio/kernels/KT_Simd.h"

// Shapes in[0..n-1] into out (which may be in); flag is bit 0 of the
// asymmetry word. Returns the form it ran in.
KT_Isa KT_dist_block(const int32_t* in, int32_t* out, int32_t n, const KT_DistParams& p, bool flag, int32_t& bias);
