// The speaker's filter bank as the filter bank pass runs it: the record of
// one block, and the checks and words around it, shared with the passes that
// take the bank along in their own loops (the bands pass).
//
// Slot p (vector p / 4, word 2 * (p % 4)) holds one filter; slot 0 holds
// the last, whose output the scratch buffer keeps.
#pragma once

#include <cstdint>

#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/pipe/KT_Effect.h"

namespace kt_bank {

constexpr int32_t kSlots = 4;  // filters per vector
// Banks of up to 20 filters (the plug-in has 17); larger ones take the plain
// path rather than add forms that nothing runs.
constexpr int32_t kMaxVectors = 5;
// Samples whose input differences are worked out ahead of the filters.
constexpr int32_t kSpan = 256;
// Gain words of this magnitude or more can saturate a product: below it,
// |v * k| < 2^31 * 2^24 = 2^55 for every sample word v.
constexpr int32_t kSaturating = 1 << 24;

constexpr int32_t kGainSet = KT_OPER_MUL * KT_MODES + KT_MODE_SET;
constexpr int32_t kGainAdd = KT_OPER_MUL * KT_MODES + KT_MODE_ADD;

// The bank for one block.
struct Bank {
  struct alignas(32) Vector {
    int32_t c1[8];  // less 2^31
    int32_t c2[8];  // less 2^31
    int32_t c3[8];
    int32_t k[8];   // gain words
    int32_t y1[8];
    int32_t y2[8];
  };
  Vector vector[kMaxVectors];
  const int32_t* in;
  int32_t* sum;
  int32_t* last;  // the last filter's output
  int32_t n;
  int32_t x1, x2;  // every filter's, alike
  bool addFirst;   // the first gain adds to the sum rather than setting it
};

using Run = void (*)(Bank&);

// Where a filter's words sit in the bank.
struct Slot {
  Bank::Vector* vector;
  int32_t word;
};

// Whether the stages are a bank that the pass runs exactly as the plain
// path would, as far as the lanes' description tells: it holds while the
// group's lanes stay as described.
bool isBank(const KT_Lane* filters, const KT_Lane* gains, int32_t count);

// The bank's words for this block, and the slot of each filter; false when
// the filters' settings or states do not suit the pass. saturateAll: more
// gains can saturate than one vector holds.
bool gather(const KT_Lane* filters, const KT_Lane* gains, int32_t count, Bank& b, Slot* slot, bool& saturateAll);

// The filters' states after the block back into the effects: every
// filter's input history is x1, x2.
void store(const KT_Lane* filters, int32_t count, const Slot* slot, int32_t x1, int32_t x2);

}  // namespace kt_bank
