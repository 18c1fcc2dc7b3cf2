// The shaper's kernel for one block of one lane (the effect's own runs);
// the lane forms are in the variant table (KT_Kernels.h).
#pragma once

#include <cstdint>

#include "KT/KT/audio/effects/KT_Effect_Dist.h"
#include "KT/KT/audio/kernels/KT_Simd.h"

struct KT_DistLane;

// Shapes in[0..n-1] into out (which may be in); flag is bit 0 of the
// asymmetry word. Returns the form it ran in.
KT_Isa KT_dist_block(const int32_t* in, int32_t* out, int32_t n, const KT_DistParams& p, bool flag, int32_t& bias);

// The shaper's recurrence alone, the bound of what the shaper's lanes can
// reach on this processor: `steps` steps of up to four shapers (each lane's
// settings, bias and n input samples, n a positive multiple of four, taken
// again from the start as needed), each step waiting for the last, the
// outputs dropped. It runs the form that the lanes take at the current
// level, which it returns (KT_ISA_PLAIN for the plain step), and leaves each
// lane's bias where the steps end.
KT_Isa KT_dist_chain(KT_DistLane* lanes, int32_t count, int32_t n, int64_t steps);
