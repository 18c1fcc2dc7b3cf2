// A band's 8x chain in one pass: upsampler, shaper, level gain (in place on
// the shaper's output), low-pass and band-pass cut (both of the gained
// signal), four bands to a vector (KT_Pass_band_chain_form.h); and the bands
// pass, which takes a band's 1x stages around that chain as well: the band
// filter before the upsampler, and the decimation, tone filter and mix
// after the band cut, so that they run in the shadow of the shaper's
// recurrence.
#include <typeinfo>

#include "KT/KT/audio/kernels/KT_Dist_lanes.h"
#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/effects/KT_Effect_Dist.h"
#include "KT/KT/audio/effects/KT_Effect_Onepole.h"
#include "KT/KT/audio/effects/KT_Effect_Oversam.h"
#include "KT/KT/audio/passes/KT_Pass_filter_bank.h"
#include "KT/KT/audio/passes/KT_Pass_input_stage.h"
#include "KT/KT/audio/passes/KT_Pass_output_stage.h"
#include "KT/KT/audio/passes/KT_Passes.h"

#ifdef KT_AVX2
#define KT_SET_LEVEL 1
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/kernels/KT_Dist_lanes_form.h"
#include "KT/KT/audio/passes/KT_Pass_filter_bank_form.h"
#include "KT/KT/audio/passes/KT_Pass_band_chain_form.h"
#include "KT/KT/audio/kernels/KT_Set_end.h"
#endif
#ifdef KT_AVX512
#define KT_SET_LEVEL 2
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/kernels/KT_Dist_lanes_form.h"
#include "KT/KT/audio/passes/KT_Pass_filter_bank_form.h"
#include "KT/KT/audio/passes/KT_Pass_band_chain_form.h"
#include "KT/KT/audio/kernels/KT_Set_end.h"
#define KT_SET_LEVEL 3
#include "KT/KT/audio/kernels/KT_Set_begin.h"
#include "KT/KT/audio/kernels/KT_Dist_lanes_form.h"
#include "KT/KT/audio/passes/KT_Pass_filter_bank_form.h"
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

constexpr int32_t kMixAdd = KT_OPER_MUL * KT_MODES + KT_MODE_ADD;
// Blocks of more frames take the two shorter passes.
constexpr int32_t kBandsFrames = 1024;

// Whether stages[0..8] are a band's stages as the bands pass runs them: a
// band filter in "set" into the upsampler's input, the band chain, a copy
// of every eighth sample of the band cut's output into the band filter's
// buffer, a tone filter in place there, and a gain that adds it into one sum
// for every lane. Only the last lane writes its buffers themselves: the
// others are the group's private copies, which the pass keeps in registers.
bool isBands(KT_Lane* const* stages, int32_t count) {
  const int32_t n1 = stages[0][0].n, n8 = stages[1][0].n;
  if (n1 <= 0 || n1 > kBandsFrames || n8 != 8 * n1 || !isBandChain(stages + 1, count)) return false;
  const int32_t* sum = stages[8][0].arrays[1];
  const auto own = [](const KT_Lane& lane, int32_t port) { return lane.arrays[port] == lane.buffers[port]->mainHalf; };
  for (int32_t i = 0; i < count; ++i) {
    const KT_Lane &b = stages[0][i], &u = stages[1][i], &cut = stages[5][i], &d = stages[6][i], &t = stages[7][i],
                  &m = stages[8][i];
    if (b.ports != 2 || d.ports != 2 || t.ports != 2 || m.ports != 2) return false;
    // The copy's length is what it writes.
    if (b.n != n1 || d.n != n1 || t.n != n1 || m.n != n1) return false;
    if (b.mode != KT_MODE_SET || d.mode != KT_MODE_SET || t.mode != KT_MODE_SET || m.mode != kMixAdd) return false;
    if (d.settings[0] != 8 || d.settings[1] != 1) return false;
    int32_t* tone = b.arrays[1];
    if (u.arrays[0] != tone || d.arrays[0] != cut.arrays[1] || d.arrays[1] != tone || t.arrays[0] != tone ||
        t.arrays[1] != tone || m.arrays[0] != tone || m.arrays[1] != sum) {
      return false;
    }
    const bool lastLane = i == count - 1;
    if (own(b, 1) != lastLane || own(u, 1) != lastLane || own(cut, 1) != lastLane) return false;
    // Nothing the pass writes is what it reads first.
    for (int32_t q = 0; q < count; ++q) {
      const int32_t* in = stages[0][q].arrays[0];
      if (in == tone || in == u.arrays[1] || in == cut.arrays[1] || in == sum) return false;
    }
    if (sum == tone || sum == u.arrays[1] || sum == cut.arrays[1]) return false;
  }
  return true;
}

// Whether the bands pass can take the speaker bank that follows it along:
// the bank's input is the bands' sum, of the same frames, and nothing the
// bank writes is what the bands read. The bank writes after the bands, frame
// by frame, where both write the same buffer (the scratch buffer).
bool carriesBank(KT_Lane* const* stages, int32_t count, KT_Lane* const* riders, int32_t riderCount) {
  const int32_t* sum = stages[8][0].arrays[1];
  if (riders[0][0].arrays[0] != sum || riders[0][0].n != stages[0][0].n) return false;
  for (int32_t r = 0; r < riderCount; ++r) {
    const int32_t* written[2] = {riders[0][r].arrays[1], riders[1][r].arrays[1]};
    for (const int32_t* w : written) {
      if (w == sum) return false;
      for (int32_t i = 0; i < count; ++i) {
        if (w == stages[0][i].arrays[0]) return false;
      }
    }
  }
  return true;
}

uint32_t matchBands(KT_Lane* const* stages, const uint8_t* independent, int32_t positions, int32_t count) {
  if (positions < 9 || count < 1 || count > 4) return 0;
  for (int32_t p = 0; p < 8; ++p) {
    if (!independent[p]) return 0;
  }
  return isBands(stages, count) ? kFits : 0;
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

// The lanes of `positions` stages in reverse order, for the forms, whose
// lane 0 is the group's last repetition.
struct Reversed {
  KT_Lane lanes[KT_Pass::maxLength][4];
  KT_Lane* stages[KT_Pass::maxLength];
  Reversed(KT_Lane* const* from, int32_t positions, int32_t count) {
    for (int32_t p = 0; p < positions; ++p) {
      for (int32_t i = 0; i < count; ++i) lanes[p][i] = from[p][count - 1 - i];
      stages[p] = lanes[p];
    }
  }
};

#ifdef KT_AVX2
template <KT_Isa Isa>
KT_Pass::Result run(KT_Lane* const* given, int32_t count, uint32_t flags) {
  Reversed reversed(given, 5, count);
  KT_Lane* const* stages = reversed.stages;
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

#ifdef KT_AVX2
// The bands pass, with the speaker bank along when bank is given, and with
// the bank the input stage before the bands when lead is.
template <KT_Isa Isa>
KT_Pass::Result bandsWith(KT_Lane* const* given, int32_t count, kt_bank::Bank* bank, KT_InputFrames* lead = nullptr,
                          KT_OutputFrames* tail = nullptr) {
  Reversed reversed(given, 9, count);
  KT_Lane* const* stages = reversed.stages;
  DistLane set[4];
  if (!shaperSet(stages + 1, count, set)) return {-1, Isa};
  const bool cuts = cutsFit(stages[5], count);
  int32_t mixed[kBandsFrames];
  KT_Isa ran = Isa;
  int32_t done;
#ifdef KT_AVX512
  if constexpr (Isa == KT_ISA_AVX512_IFMA) {
    const int form = kt_dist::avx512_ifma::Shaper::formFor(set, count);
    if (form == kt_dist::kCorrected) {
      ran = KT_ISA_AVX512;
      done = kt_dist::avx512::bands(stages, set, count, cuts, kt_dist::avx512::Shaper::formFor(set, count), mixed, bank, lead, tail);
    } else {
      done = kt_dist::avx512_ifma::bands(stages, set, count, cuts, form, mixed, bank, lead, tail);
    }
  } else if constexpr (Isa == KT_ISA_AVX512) {
    done = kt_dist::avx512::bands(stages, set, count, cuts, kt_dist::avx512::Shaper::formFor(set, count), mixed, bank, lead, tail);
  } else
#endif
  {
    done = kt_dist::avx2::bands(stages, set, count, cuts, kt_dist::avx2::Shaper::formFor(set, count), mixed, bank, lead, tail);
  }
  // Where the lanes stopped the effects run the block on their own.
  if (done < 0) return {-1, ran};
  const int32_t n1 = stages[0][0].n;
  int32_t* sum = stages[8][0].arrays[1];
  for (int32_t j = 0; j < n1; ++j) sum[j] = KT_add(sum[j], mixed[j]);
  return {int64_t{n1} * count, ran};
}

template <KT_Isa Isa>
KT_Pass::Result runBands(KT_Lane* const* stages, int32_t count, uint32_t) {
  return bandsWith<Isa>(stages, count, nullptr);
}

// A bank of the vector count the forms take, whose gains do not all
// saturate and whose first one sets the sum: false for any other.
struct BankRecord {
  kt_bank::Bank bank;
  kt_bank::Slot slot[kt_bank::kMaxVectors * kt_bank::kSlots];
  bool gather(KT_Lane* const* riders, int32_t riderCount) {
    bool saturateAll = true;
    return (riderCount + kt_bank::kSlots - 1) / kt_bank::kSlots == kt_bank::kMaxVectors &&
           kt_bank::gather(riders[0], riders[1], riderCount, bank, slot, saturateAll) && !saturateAll && !bank.addFirst;
  }
};

// With the speaker bank along.
template <KT_Isa Isa>
KT_Pass::Result rideBands(KT_Lane* const* stages, int32_t count, uint32_t, const KT_Ride& ride, int32_t& took) {
  took = 0;
  BankRecord b;
  if (!b.gather(ride.stages, ride.count)) return bandsWith<Isa>(stages, count, nullptr);
  const KT_Pass::Result ran = bandsWith<Isa>(stages, count, &b.bank);
  if (ran.covered < 0) return ran;
  kt_bank::store(ride.stages[0], ride.count, b.slot, b.bank.x1, b.bank.x2);
  took = 1;
  return ran;
}

bool touchedBy(const int32_t* array, KT_Lane* const* stages, int32_t positions, int32_t count) {
  for (int32_t p = 0; p < positions; ++p) {
    for (int32_t i = 0; i < count; ++i) {
      for (int32_t q = 0; q < stages[p][i].ports; ++q) {
        if (stages[p][i].arrays[q] == array) return true;
      }
    }
  }
  return false;
}

// The input stage that clears the bands' sum (stages, five positions of one
// lane), with the bands, the bank after them and, where it follows, the
// output stage after the bank along: the clear first, since nothing of the
// input stage touches the sum, then the bands pass, each frame of the input
// stage run as the bands need it and the output detector's as the bank
// makes its sum; the output gain's own kernel then writes its output. Where
// the bank does not suit, or the bands' lanes stop, the input stage runs the
// rest of its block on its own and the groups after it run theirs.
template <KT_Isa Isa>
KT_Pass::Result rideInput(KT_Lane* const* stages, int32_t, uint32_t, const KT_Ride& ride, int32_t& took) {
  took = 0;
  KT_InputFrames in(stages);
  const KT_Lane& clear = stages[4][0];
  const KT_Ride* bank = ride.next;
  BankRecord b;
  // The detectors' envelopes are the arrays that the groups further on
  // could read or write out of frame order.
  const bool along = bank && KT_pass_carries(KT_pass_bands, ride.stages, ride.count, *bank) &&
                     !touchedBy(in.envelopeOut, bank->stages, bank->positions, bank->count) &&
                     b.gather(bank->stages, bank->count);
  const KT_Ride* output = along ? bank->next : nullptr;
  if (output && (!KT_pass_carries(KT_pass_filter_bank, bank->stages, bank->count, *output) ||
                 touchedBy(in.envelopeOut, output->stages, output->positions, output->count) ||
                 touchedBy(output->stages[1][0].arrays[1], stages, 5, 1) ||
                 touchedBy(output->stages[1][0].arrays[1], ride.stages, ride.positions, ride.count))) {
    output = nullptr;
  }
  clear.effect->processLane(clear);
  if (along) {
    if (output) {
      KT_OutputFrames tail(output->stages);
      if (bandsWith<Isa>(ride.stages, ride.count, &b.bank, &in, &tail).covered >= 0) {
        kt_bank::store(bank->stages[0], bank->count, b.slot, b.bank.x1, b.bank.x2);
        const KT_Lane& gain = output->stages[0][0];
        gain.effect->processLane(gain);
        tail.store(output->stages);
        took = 3;
      }
    } else if (bandsWith<Isa>(ride.stages, ride.count, &b.bank, &in).covered >= 0) {
      kt_bank::store(bank->stages[0], bank->count, b.slot, b.bank.x1, b.bank.x2);
      took = 2;
    }
  }
  in.finish();
  in.store(stages);
  return {in.n, KT_ISA_PLAIN};
}
#endif

}  // namespace

#ifdef KT_AVX512
KT_Pass::Result KT_input_ride_avx512(KT_Lane* const* stages, int32_t count, uint32_t flags, const KT_Ride& ride,
                                     int32_t& took) {
  return rideInput<KT_ISA_AVX512>(stages, count, flags, ride, took);
}

KT_Pass::Result KT_input_ride_avx512_ifma(KT_Lane* const* stages, int32_t count, uint32_t flags, const KT_Ride& ride,
                                          int32_t& took) {
  return rideInput<KT_ISA_AVX512_IFMA>(stages, count, flags, ride, took);
}
#endif

const KT_Pass KT_pass_bands = {
    KT_UNIT_BANDS,
    9,
    {&typeid(KT_Effect_Bapass), &typeid(KT_Effect_Oversam), &typeid(KT_Effect_Dist), &typeid(KT_Effect_Koef),
     &typeid(KT_Effect_Lopass), &typeid(KT_Effect_Bapass), &typeid(KT_Effect_Copy), &typeid(KT_Effect_Bapass),
     &typeid(KT_Effect_Koef)},
    nullptr,
#ifdef KT_AVX2
    matchBands,
    {{{KT_ISA_AVX2, runBands<KT_ISA_AVX2>},
#ifdef KT_AVX512
      {KT_ISA_AVX512, runBands<KT_ISA_AVX512>},
      {KT_ISA_AVX512_IFMA, runBands<KT_ISA_AVX512_IFMA>},
#endif
    }},
    // With sixteen registers the bank's vectors crowd the loop's: at that
    // level the bank runs its own pass.
    &KT_pass_filter_bank,
    carriesBank,
    {{{KT_ISA_AVX2, nullptr},
#ifdef KT_AVX512
      {KT_ISA_AVX512, rideBands<KT_ISA_AVX512>},
      {KT_ISA_AVX512_IFMA, rideBands<KT_ISA_AVX512_IFMA>},
#endif
    }},
#else
    nullptr,
    {},
#endif
};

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
