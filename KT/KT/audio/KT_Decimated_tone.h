// The bands' last three steps in one pass.
//
// Each band of the plug-in ends with a copy that decimates its upsampled
// signal into the scratch buffer t, a band-pass "set" in place on t, and a
// gain (a coefficient effect "mul", "add") from t into the sum. Run position
// by position, each filter's recurrence waits for the last and t and the sum
// go through memory three times. Here the bands' filters step together, one
// per 64-bit slot, on every is-th sample of each band's input, and the
// saturated gain products are summed in registers: the sum is read and
// written once per sample. The words come out as the plain run leaves them:
// the gains' sum wraps, so its order is free; t ends with the last band's
// filter output, and the group's private copies of t, which nothing reads
// after these steps until the next block writes them, are not written.
#pragma once

#include <cstdint>

#include "KT/KT/audio/KT_Effect.h"

// Runs the first three of `positions` group positions (stages[p] the `count`
// lanes of position p) in one pass when they have that structure for up to
// four bands and the processor has a form for it; returns 3, or 0 having run
// nothing.
int32_t KT_decimated_tone_stages(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count);
