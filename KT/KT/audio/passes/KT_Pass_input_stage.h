// The input stage one frame at a time: an envelope detector, then a
// low-pass of its input, a band-pass of the same input cut out of the
// low-pass's output, and a high-pass of the result. The input stage pass
// runs it over its block; the bands pass can take it along frame by frame,
// in the shadow of the shapers' recurrence, where the bands read what it
// writes (KT_Pass_band_chain.cpp).
#pragma once

#include <cstdint>

#include "KT/KT/audio/effects/KT_Effect_Ampdet.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/effects/KT_Effect_Onepole.h"
#include "KT/KT/audio/kernels/KT_Onepole_step.h"
#include "KT/KT/audio/passes/KT_Passes.h"
#include "KT/KT/audio/pipe/KT_Effect.h"

// The four recurrences' words and states for one block, taken from the
// effects and given back by store. The detector writes in "set", without
// the rectified signal.
struct KT_InputFrames {
  const int32_t* x;
  int32_t* envelopeOut;
  int32_t* t;    // the low-pass output that the band-pass cuts into
  int32_t* out;  // the high-pass output
  int32_t n;
  int32_t next;  // the next frame to run
  int32_t attack, release, env;
  KT_OnepoleStep lowStep, highStep;
  uint32_t yl, yh;
  int32_t c1, c2, c3;
  KT_BapassState b;

  // stages[0..3]: the detector, low-pass, band-pass and high-pass lanes.
  explicit KT_InputFrames(KT_Lane* const* stages)
      : x(stages[0][0].arrays[0]),
        envelopeOut(stages[0][0].arrays[1]),
        t(stages[1][0].arrays[1]),
        out(stages[3][0].arrays[1]),
        n(stages[0][0].n),
        next(0),
        attack(detector(stages)->attack.load()),
        release(detector(stages)->release.load()),
        env(detector(stages)->envelope),
        lowStep(low(stages)->coefficient.load()),
        highStep(high(stages)->coefficient.load()),
        yl(static_cast<uint32_t>(low(stages)->state)),
        yh(static_cast<uint32_t>(high(stages)->state)),
        c1(band(stages)->c1.load()),
        c2(band(stages)->c2.load()),
        c3(band(stages)->c3.load()),
        b{band(stages)->x1, band(stages)->x2, band(stages)->y1, band(stages)->y2} {}

  // Frame k through all four in chain order; returns the high-pass output.
  int32_t step(int32_t k) {
    const int32_t in = x[k];
    env = KT_ampdet_step(KT_abs(in), env, attack, release);
    envelopeOut[k] = env;
    yl = lowStep(in, yl);
    const int32_t cut = KT_sub(KT_wrap(yl), KT_bapass_step(in, b, c1, c2, c3));
    t[k] = cut;
    yh = highStep(cut, yh);
    const int32_t o = KT_wrap(static_cast<uint32_t>(cut) - yh);
    out[k] = o;
    return o;
  }

  // The frames not run yet, in a local copy: the stores could otherwise
  // alias its words and force reloads.
  void finish() {
    KT_InputFrames f = *this;
    for (; f.next < f.n; ++f.next) f.step(f.next);
    *this = f;
  }

  void store(KT_Lane* const* stages) const {
    detector(stages)->envelope = env;
    low(stages)->state = KT_wrap(yl);
    KT_Effect_Bapass* f = band(stages);
    f->x1 = b.x1;
    f->x2 = b.x2;
    f->y1 = b.y1;
    f->y2 = b.y2;
    high(stages)->state = KT_wrap(yh);
  }

 private:
  static KT_Effect_Ampdet* detector(KT_Lane* const* s) { return static_cast<KT_Effect_Ampdet*>(s[0][0].effect); }
  static KT_Effect_Lopass* low(KT_Lane* const* s) { return static_cast<KT_Effect_Lopass*>(s[1][0].effect); }
  static KT_Effect_Bapass* band(KT_Lane* const* s) { return static_cast<KT_Effect_Bapass*>(s[2][0].effect); }
  static KT_Effect_Hipass* high(KT_Lane* const* s) { return static_cast<KT_Effect_Hipass*>(s[3][0].effect); }
};

#ifdef KT_AVX512
// The input stage's forms that take the bands and the speaker bank after
// them along (KT_Pass_band_chain.cpp), for the row that ends in the clear
// of the bands' sum: stages are the input stage's five lanes, ride the
// bands' group and ride.next the bank's.
KT_Pass::Result KT_input_ride_avx512(KT_Lane* const* stages, int32_t count, uint32_t flags, const KT_Ride& ride,
                                     int32_t& took);
KT_Pass::Result KT_input_ride_avx512_ifma(KT_Lane* const* stages, int32_t count, uint32_t flags, const KT_Ride& ride,
                                          int32_t& took);
#endif
