// A bank of band-pass filters with gains, in one pass.
//
// The plug-in's speaker simulation is a group of period two: filter k reads
// the shared input and writes the scratch buffer, gain k (a coefficient
// effect "mul") takes the scratch buffer into the sum, "set" for the first
// and "add" after. Run position by position, each filter's recurrence waits
// for the last and the sum is read and written once per gain. Here every
// filter of the bank steps in the same loop, so that their recurrences
// overlap, and the gains are summed in registers: the sum is written once
// per sample. The words come out exactly as the plain run leaves them: the
// gains' sum wraps, so its order is free, and the scratch buffer ends with
// the last filter's output. The group's private copies of the scratch
// buffer, which only the gains read, are not written.
#pragma once

#include <cstdint>

#include "KT/KT/audio/KT_Effect.h"

// Runs the first two of `positions` group positions (stages[p] the `count`
// lanes of position p) as a bank of up to 20 filters when they have that
// structure and the processor has a form for it; returns 2, or 0 having run
// nothing.
int32_t KT_bapass_bank_stages(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count);
