// A band's 8x chain in one pass: upsampler, shaper, level gain (in place on
// the shaper's output), low-pass and band-pass cut (both of the gained
// signal), four bands to a vector (KT_Pass_band_chain_form.h).
#include <typeinfo>

#include "KT/KT/audio/kernels/KT_Dist_lanes.h"
#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/effects/KT_Effect_Dist.h"
#include "KT/KT/audio/effects/KT_Effect_Onepole.h"
#include "KT/KT/audio/effects/KT_Effect_Oversam.h"
#include "KT/KT/audio/passes/KT_Passes.h"

#ifdef KT_AVX2
#define KT_SET_LEVEL 1
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/kernels/KT_Dist_lanes_form.h"
#include "KT/KT/audio/passes/KT_Pass_band_chain_form.h"
#include "KT/KT/audio/kernels/KT_Set_end.h"
#endif
#ifdef KT_AVX512
#define KT_SET_LEVEL 2
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/kernels/KT_Dist_lanes_form.h"
#include "KT/KT/audio/passes/KT_Pass_band_chain_form.h"
#include "KT/KT/audio/kernels/KT_Set_end.h"
#define KT_SET_LEVEL 3
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/kernels/KT_Dist_lanes_form.h"
#include "KT/KT/audio/passes/KT_Pass_band_chain_form.h"
#include "KT/KT/audio/kernels/KT_Set_end.h"
#endif

namespace {

using kt_dist::DistLane;

// What match finds besides a fit: the band cut's private copies are read
// after the pass only in eighths.
constexpr uint32_t kFits = 1, kInEighths = 2;

// Whether the upsampler of each lane writes exactly its shaper's input,
// whole groups of eight, and positions 2 to 4 are the band's level gain (in
// place, on the shaper's output), low-pass and band-pass cut.
bool isBandChain(KT_Lane* const* stages, int32_t count) {
  const int32_t n = stages[1][0].n;
  if (n % 8 != 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    const KT_Lane &u = stages[0][i], &d = stages[1][i], &g = stages[2][i], &l = stages[3][i], &b = stages[4][i];
    if (u.n != n || d.n != n || g.n != n || l.n != n || b.n != n) return false;
    if (u.mode != KT_MODE_SET || g.mode != KT_OPER_MUL * KT_MODES + KT_MODE_SET || l.mode != KT_MODE_SET ||
        b.mode != KT_MODE_SUB) {
      return false;
    }
    const int32_t* shaped = d.arrays[1];
    if (u.arrays[1] != d.arrays[0] || g.arrays[0] != shaped || g.arrays[1] != shaped || l.arrays[0] != shaped ||
        b.arrays[0] != shaped || b.arrays[1] != l.arrays[1]) {
      return false;
    }
  }
  return true;
}

// Whether what the group does after the band chain (stages[5] on) reads the
// private copies of the band cut's output only through a copy of every
// eighth sample, from the first: the plug-in's downsampling.
bool readInEighths(KT_Lane* const* stages, int32_t positions, int32_t count) {
  if (positions < 6) return true;
  for (int32_t i = 0; i < count; ++i) {
    const KT_Lane& down = stages[5][i];
    if (typeid(*down.effect) != typeid(KT_Effect_Copy) || down.mode != KT_MODE_SET || down.settings[0] != 8 ||
        down.arrays[0] != stages[4][i].arrays[1]) {
      return false;
    }
  }
  for (int32_t p = 5; p < positions; ++p) {
    for (int32_t q = 0; q < count; ++q) {
      for (int32_t port = p == 5 ? 1 : 0; port < stages[p][q].ports; ++port) {
        for (int32_t i = 0; i + 1 < count; ++i) {
          if (stages[p][q].arrays[port] == stages[4][i].arrays[1]) return false;
        }
      }
    }
  }
  return true;
}

uint32_t match(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count) {
  if (positions < 5 || count < 2 || count > 4) return 0;
  for (int32_t p = 0; p < 5; ++p) {
    if (!independent[p]) return 0;
  }
  if (!isBandChain(stages, count)) return 0;
  return kFits | (readInEighths(stages, positions, count) ? kInEighths : 0);
}

// The shapers' settings as the lanes take them; false for a negative knee width.
bool shaperSet(KT_Lane* const* stages, int32_t count, DistLane (&set)[4]) {
  for (int32_t i = 0; i < count; ++i) {
    const auto* d = static_cast<const KT_Effect_Dist*>(stages[1][i].effect);
    const KT_DistLane lane{nullptr, nullptr, {d->threshold.load(), d->kneeHalfWidth.load(), d->feedback.load(), d->kneeShift},
                           (d->asymmetry.load() & 1) != 0, d->bias};
    if (!DistLane::make(lane, set[i])) return false;
  }
  return true;
}

// Whether the band cuts' c1 and c2 are not negative (every filter whose
// words fit them), which the short form of the filter step needs.
bool cutsFit(const KT_Lane* cuts, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const auto* f = static_cast<const KT_Effect_Bapass*>(cuts[i].effect);
    if (f->c1.load() < 0 || f->c2.load() < 0) return false;
  }
  return true;
}

// The rest of the block from where the pass stopped (8x sample done), position
// by position; the upsamplers' rest the pass has written.
void finish(KT_Lane* const* stages, int32_t count, int32_t done) {
  for (int32_t p = 1; p < 5; ++p) {
    for (int32_t i = 0; i < count; ++i) {
      if (done >= stages[p][i].n) continue;
      KT_Lane tail = stages[p][i];
      for (int32_t q = 0; q < tail.ports; ++q) tail.arrays[q] += done;
      tail.n -= done;
      tail.effect->processLane(tail);
    }
  }
}

#ifdef KT_AVX2
template <KT_Isa Isa>
KT_Pass::Result run(KT_Lane* const* stages, int32_t count, uint32_t flags) {
  DistLane set[4];
  if (!shaperSet(stages, count, set)) return {-1, Isa};
  const bool eighths = (flags & kInEighths) != 0;
  const bool cuts = cutsFit(stages[4], count);
  KT_Isa ran = Isa;
  int32_t done;
#ifdef KT_AVX512
  if constexpr (Isa == KT_ISA_AVX512_IFMA) {
    const int form = kt_dist::avx512_ifma::Shaper::formFor(set, count);
    // Lanes that the multiply-add's square forms do not take run without it.
    if (form == kt_dist::kCorrected) {
      ran = KT_ISA_AVX512;
      done = kt_dist::avx512::band(stages, set, count, eighths, cuts, kt_dist::avx512::Shaper::formFor(set, count));
    } else {
      done = kt_dist::avx512_ifma::band(stages, set, count, eighths, cuts, form);
    }
  } else if constexpr (Isa == KT_ISA_AVX512) {
    done = kt_dist::avx512::band(stages, set, count, eighths, cuts, kt_dist::avx512::Shaper::formFor(set, count));
  } else
#endif
  {
    done = kt_dist::avx2::band(stages, set, count, eighths, cuts, kt_dist::avx2::Shaper::formFor(set, count));
  }
  finish(stages, count, done);
  return {int64_t{done} * count, ran};
}
#endif

}  // namespace

const KT_Pass KT_pass_band_chain = {
    KT_UNIT_BAND_CHAIN,
    5,
    {&typeid(KT_Effect_Oversam), &typeid(KT_Effect_Dist), &typeid(KT_Effect_Koef), &typeid(KT_Effect_Lopass),
     &typeid(KT_Effect_Bapass)},
    nullptr,
#ifdef KT_AVX2
    match,
    {{{KT_ISA_AVX2, run<KT_ISA_AVX2>},
#ifdef KT_AVX512
      {KT_ISA_AVX512, run<KT_ISA_AVX512>},
      {KT_ISA_AVX512_IFMA, run<KT_ISA_AVX512_IFMA>},
#endif
    }},
#else
    nullptr,
    {},
#endif
};
