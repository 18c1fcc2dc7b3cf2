// The host's float channels into the input buffer and the output buffer
// back out, a block at a time: the same single-precision operations as
// KT_sample_from_float and KT_sample_to_float, word for word, in vectors
// where the processor has them.
#pragma once

#include <cstdint>

// out[i] = KT_sample_from_float(in[i]); a null `in` reads silence.
void KT_samples_from_floats(const float* in, int32_t* out, int32_t n);
// out0[i] = out1[i] = KT_sample_to_float(in[i]); a null channel is skipped.
void KT_floats_from_samples(const int32_t* in, float* out0, float* out1, int32_t n);
