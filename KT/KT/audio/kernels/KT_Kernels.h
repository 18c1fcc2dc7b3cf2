// Every form of the recurrent kernels, named in one table per kernel, so
// that tests can hold each form against the kernel's one plain step and
// benchmarks can pick any of them. A form runs `count` independent lanes
// (one filter or shaper each, with its own arrays, settings and state) over
// n samples, n from 0 up; the single-lane forms just take the lanes in turn.
// The effects run the best form the current SIMD level allows.
#pragma once

#include <cstdint>

#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/effects/KT_Effect_Dist.h"
#include "KT/KT/audio/kernels/KT_Simd.h"

struct KT_BapassLane {
  const int32_t* in;
  int32_t* out;
  int32_t mode;
  int32_t c1, c2, c3;
  KT_BapassState state;
};

struct KT_DistLane {
  const int32_t* in;
  int32_t* out;
  KT_DistParams p;
  bool flag;  // bit 0 of the asymmetry word
  int32_t bias;
};

struct KT_LopassLane {
  const int32_t* in;
  int32_t* out;
  int32_t mode;
  uint32_t c;
  int32_t state;
};

template <class Lane>
struct KT_KernelVariant {
  const char* name;
  KT_Isa isa;  // the instruction set it needs
  void (*run)(Lane* lanes, int32_t count, int32_t n);
  bool runnable() const { return KT_simd_allows(isa); }
};

using KT_BapassVariant = KT_KernelVariant<KT_BapassLane>;
using KT_DistVariant = KT_KernelVariant<KT_DistLane>;
using KT_LopassVariant = KT_KernelVariant<KT_LopassLane>;

// The most lanes a group runs through one call.
constexpr int32_t KT_MAX_GROUP_LANES = 32;

// The preferred form: the last one the current level allows.
template <class V>
const V& KT_choose_variant(const V* variants, int32_t count) {
  int32_t i = count - 1;
  while (i > 0 && !variants[i].runnable()) --i;
  return variants[i];
}

// Plain step first, the preferred form last.
extern const KT_BapassVariant KT_bapass_variants[];
extern const int32_t KT_bapass_variant_count;
extern const KT_DistVariant KT_dist_variants[];
extern const int32_t KT_dist_variant_count;
extern const KT_LopassVariant KT_lopass_variants[];
extern const int32_t KT_lopass_variant_count;

// The forms the effects run lanes with at the current level.
inline const KT_BapassVariant& KT_bapass_form() { return KT_choose_variant(KT_bapass_variants, KT_bapass_variant_count); }
inline const KT_DistVariant& KT_dist_form() { return KT_choose_variant(KT_dist_variants, KT_dist_variant_count); }
inline const KT_LopassVariant& KT_lopass_form() { return KT_choose_variant(KT_lopass_variants, KT_lopass_variant_count); }
