// One instruction set's form of the band chain pass. Included once per set,
// between KT_Set_begin.h and KT_Set_end.h, at file scope, after
// KT_Dist_lanes_form.h for the same set (whose Shaper it runs).
//
// A band's 8x chain in one pass, four bands to a vector: the upsampler makes
// the shaper's input, the level gain is applied in place to the shaper's
// output, and the low-pass and the band-pass subtracted from it both read
// the gained signal. The shaper's recurrence runs through a division; the
// upsampler's differences and the filters' shorter recurrences fill its
// stalls here instead of following it. Every lane from the gain on lives in
// the low word of a 64-bit slot, so that one multiplication forms four
// 64-bit products.

namespace kt_dist {
namespace KT_SET {

#include "KT/KT/audio/kernels/KT_Slot_ops_form.h"

// Four lanes' words in the low words of 64-bit slots, sign-extended.
KT_SET_TARGET KT_SET_INLINE __m256i laneSlots(const int32_t (&w)[4]) {
  return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
}

// Slot 0's words of four vectors, in order.
KT_SET_TARGET KT_SET_INLINE __m128i firstSlots(const __m256i v[4]) {
  const __m128i a = _mm_unpacklo_epi32(_mm256_castsi256_si128(v[0]), _mm256_castsi256_si128(v[1]));
  const __m128i b = _mm_unpacklo_epi32(_mm256_castsi256_si128(v[2]), _mm256_castsi256_si128(v[3]));
  return _mm_unpacklo_epi64(a, b);
}

// One shaped sample y (in slots) through the gain, the low-pass and the
// band cut: the gained sample into g, the band cut's output into r2. Short:
// the band cut's c1 and c2 (k1, k2) are held less 2^31, which folds a
// subtraction into each of their products.
template <bool Short>
KT_SET_TARGET KT_SET_INLINE void filter_step(__m256i y, __m256i k, __m256i c, __m256i half, __m256i offset, __m256i k1,
                                             __m256i k2, __m256i k3, __m256i& lp, __m256i& x1, __m256i& x2,
                                             __m256i& y1, __m256i& y2, __m256i& g, __m256i& r2) {
  const __m256i x = product_saturated(y, k);
  g = x;
  const __m256i base = _mm256_sub_epi32(lp, half);
  lp = _mm256_add_epi32(base, _mm256_srli_epi64(_mm256_mul_epu32(_mm256_sub_epi32(_mm256_xor_si256(x, offset), lp), c), 32));
  const __m256i q3 = product<31>(_mm256_sub_epi32(x, x2), k3);
  const __m256i q2 = product<31>(y2, k2);
  const __m256i q1 = product<31>(y1, k1);
  __m256i bp;
  if constexpr (Short) {
    bp = _mm256_sub_epi32(_mm256_add_epi32(q3, q2), _mm256_add_epi32(q1, q1));
  } else {
    bp = _mm256_add_epi32(_mm256_add_epi32(_mm256_sub_epi32(q3, y2), q2), _mm256_slli_epi32(_mm256_sub_epi32(y1, q1), 1));
  }
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = bp;
  r2 = _mm256_sub_epi32(lp, bp);
}

// The pass over whole groups of eight 8x samples; returns the samples it
// ran, stopping early where the shaper's lanes stop. stages[0] are the
// upsamplers, stages[1..4] the shapers, gains, low-passes and band cuts.
// With Short the band cuts' c1 and c2 are not negative and are held less
// 2^31, which folds a subtraction into each of their products. The lanes
// come in the band's order reversed (KT_Pass_band_chain.cpp), so that lane 0
// is the group's last repetition: it alone writes its buffers whole, the
// others' being the group's private copies, which nothing reads after the
// pass but (with eighths) every eighth sample of the band cut's output.
//
// With Whole the pass takes the bands' 1x stages too (edges: the nine
// stages of the bands pass, the chain's from edges[1] on): the band filter
// makes the upsampler's input, and every eighth output of the band cut goes
// through the tone filter and the mix, whose sums collect in `mixed` until
// the block is through. It then runs every sample or nothing: where the
// lanes stop it leaves every state as it was, writes no sum and returns -1.
//
// With 32 registers the shaper's recurrence runs a group ahead of the
// filters: in program order the next group's steps come before the filters
// of the group they follow, so that the filters, whose inputs are then long
// ready, fill the recurrence's stalls instead of competing with it for the
// units. Sixteen registers hold neither order's vectors, and the plain order
// spills less.
//
// With Bank (the vectors of a speaker bank, 0 for none) the pass takes that
// bank along: every frame, as soon as the mix has made the frame's sum, the
// bank's filters step on it (kt_bank::frame), writing the bank's sum and
// last output; its states stay in `bank`.
//
// With Lead the pass takes the input stage before the bands along too: each
// frame of it runs as the band filter needs its output, which is every
// band's input; `lead` keeps its states and the frames it ran, also where
// the lanes stop. With Lead, `tail` (or null) is the output stage after the
// bank, whose detector steps on each of the bank's sums.
template <int Form, bool Short, bool Whole, int Bank = 0, bool Lead = false>
KT_SET_TARGET int32_t bandLanes(KT_Lane* const* stages, const DistLane* set, int32_t count, bool eighths,
                                KT_Lane* const* edges = nullptr, int32_t* mixed = nullptr, kt_bank::Bank* bank = nullptr,
                                KT_InputFrames* lead = nullptr, KT_OutputFrames* tail = nullptr) {
  KT_Lane* const* band = stages + 1;
  const int32_t n = band[0][0].n, whole = n & ~7;
  const BandWords start(band, count);
  const auto& w = start.w;
  int32_t* shaped[4];
  int32_t* filtered[4];
  for (int32_t i = 0; i < count; ++i) {
    shaped[i] = band[1][i].arrays[1];
    filtered[i] = band[2][i].arrays[1];
  }
  const Shaper v(set, count);
  const KT_FloorRounding rounding(Shaper::template floors<Form>);
  typename Shaper::Bias bias = Shaper::template biasOf<Form>(w[0]);
  const __m256i k = laneSlots(w[1]);
  const __m256i c = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w[2])));
  const __m256i half = laneSlots(w[3]);
  const __m256i offset = _mm256_set1_epi32(INT32_MIN);
  const __m256i offset64 = _mm256_set1_epi64x(Short ? -(int64_t{1} << 31) : 0);
  __m256i lp = laneSlots(w[4]);
  // Short: Q(y, c - 2^31) = Q(y, c) - y.
  const __m256i k1 = _mm256_add_epi64(laneSlots(w[5]), offset64), k2 = _mm256_add_epi64(laneSlots(w[6]), offset64);
  const __m256i k3 = laneSlots(w[7]);
  __m256i x1 = laneSlots(w[8]), x2 = laneSlots(w[9]), y1 = laneSlots(w[10]), y2 = laneSlots(w[11]);
  const KT_Lane* const up = stages[0];
  const int32_t* source[4];
  const KT_Effect_Oversam* ups[4];
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t l = i < count ? i : 0;
    ups[i] = static_cast<const KT_Effect_Oversam*>(up[l].effect);
    source[i] = Whole ? edges[0][l].arrays[0] : up[l].arrays[0];
  }
  UpsampleVectors upsampled{};
  upsampled.load(ups, count);
  // The 1x filters' words in slots (BandEdges' order), in memory: they
  // serve one step in eight, and in registers they would crowd the chain's.
  enum : int { BC1, BC2, BC3, BX1, BX2, BY1, BY2, TC1, TC2, TC3, TX1, TX2, TY1, TY2, MIX };
  alignas(32) int32_t edge[Whole ? BandEdges::kCount : 1][8] = {};
  int32_t* tone = nullptr;
  const int32_t* sums = nullptr;  // the sum the mix adds to, as it was
  int32_t bankX1 = 0, bankX2 = 0;
  if constexpr (Bank > 0) {
    sums = edges[8][0].arrays[1];
    bankX1 = bank->x1;
    bankX2 = bank->x2;
  }
  if constexpr (Whole) {
    const BandEdges e(edges, count);
    for (int q = 0; q < BandEdges::kCount; ++q) _mm256_store_si256(reinterpret_cast<__m256i*>(edge[q]), laneSlots(e.w[q]));
    tone = edges[6][0].arrays[1];
  }
  // One sample of a 1x filter whose words start at edge[c1]: x its input.
  const auto filter1x = [&edge](int c1, __m256i x) KT_SET_TARGET __attribute__((always_inline)) {
    const auto at = [&edge](int q) KT_SET_TARGET __attribute__((always_inline)) { return words(edge[q]); };
    const __m256i o = bapass_slots(_mm256_sub_epi32(x, at(c1 + 4)), at(c1 + 5), at(c1 + 6), at(c1), at(c1 + 1), at(c1 + 2));
    _mm256_store_si256(reinterpret_cast<__m256i*>(edge[c1 + 4]), at(c1 + 3));
    _mm256_store_si256(reinterpret_cast<__m256i*>(edge[c1 + 3]), x);
    _mm256_store_si256(reinterpret_cast<__m256i*>(edge[c1 + 6]), at(c1 + 5));
    _mm256_store_si256(reinterpret_cast<__m256i*>(edge[c1 + 5]), o);
    return o;
  };
  // The filters' step s of the group at f, for its shaped sample y: the
  // gained sample into g[s], the band cut's output into r2[s].
  // The filters' state; g and r2 are a group's outputs, of each
  // iteration's own.
  const auto filterStep = [&](typename Shaper::Out y, __m256i& g, __m256i& r2) KT_SET_TARGET __attribute__((always_inline)) {
    filter_step<Short>(Shaper::slotsOut(y), k, c, half, offset, k1, k2, k3, lp, x1, x2, y1, y2, g, r2);
  };
  // Every eighth sample of the band cut's output, from the first: the
  // decimated one, through the tone filter into the mix, and into the bank,
  // whose vectors' steps are spread over the group's four: part s of the
  // work after the filters' step s of the group at f.
  __m256i bankIn{}, bankSum{};
  const auto decimated = [&](int32_t f, int s, const __m256i (&r2)[4]) KT_SET_TARGET __attribute__((always_inline)) {
    if constexpr (Whole) {
      if ((f & 7) != 0) return;
      const int32_t j = f >> 3;
      if (s == 0) {
        const __m256i o = filter1x(TC1, r2[0]);
        tone[j] = _mm256_cvtsi256_si32(o);
        mixed[j] = slot_sum(product_saturated(o, words(edge[MIX])));
      }
      if constexpr (Bank > 0) {
        static_assert(Bank == 5, "the bank's vectors spread over four steps as five");
        namespace bank_set = kt_bank::KT_SET;
        switch (s) {
          case 0: {
            // The bank's input: the sum as the mix leaves it.
            const int32_t x = KT_add(sums[j], mixed[j]);
            bankIn = _mm256_set1_epi32(KT_sub(x, bankX2));
            bankX2 = bankX1;
            bankX1 = x;
            bankSum = bank_set::vectorFrame<0, false>(*bank, bankIn);
            break;
          }
          case 1:
            bankSum = _mm256_add_epi32(bankSum, bank_set::vectorFrame<1, false>(*bank, bankIn));
            bankSum = _mm256_add_epi32(bankSum, bank_set::vectorFrame<2, false>(*bank, bankIn));
            break;
          case 2:
            bankSum = _mm256_add_epi32(bankSum, bank_set::vectorFrame<3, false>(*bank, bankIn));
            bankSum = _mm256_add_epi32(bankSum, bank_set::vectorFrame<4, false>(*bank, bankIn));
            break;
          default:
            bank->sum[j] = slot_sum(bankSum);
            bank->last[j] = bank->vector[0].y1[0];
            if constexpr (Lead) {
              if (tail) tail->step(j, bank->sum[j]);
            }
            break;
        }
      }
    }
  };
  // The buffers of the group at f.
  const auto written = [&](int32_t f, const __m256i (&g)[4], const __m256i (&r2)[4]) KT_SET_TARGET __attribute__((always_inline)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(shaped[0] + f), firstSlots(g));
    if (eighths) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(filtered[0] + f), firstSlots(r2));
      if (!Whole && (f & 7) == 0) {
        alignas(16) int32_t words[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(words), KT_packed(r2[0]));
        for (int32_t i = 1; i < count; ++i) filtered[i][f] = words[i];
      }
    } else {
      __m128i rows2[4];
      for (int s = 0; s < 4; ++s) rows2[s] = KT_packed(r2[s]);
      KT_transpose4(rows2);
      for (int32_t i = 0; i < count; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(filtered[i] + f), rows2[i]);
    }
  };
  // The upsampler's rows of the group at t (and the band filter's step).
  const auto upsample = [&](int32_t t, __m128i (&rows)[4]) KT_SET_TARGET __attribute__((always_inline)) {
    if ((t & 7) == 0) {
      const int32_t j = t >> 3;
      __m128i x;
      if constexpr (Lead) {
        x = _mm_set1_epi32(lead->step(j));
        lead->next = j + 1;
      } else {
        x = _mm_setr_epi32(source[0][j], source[1][j], source[2][j], source[3][j]);
      }
      if constexpr (Whole) {
        upsampled.advance(KT_packed(filter1x(BC1, _mm256_cvtepi32_epi64(x))));
      } else {
        upsampled.advance(x);
      }
    }
    for (int s = 0; s < 4; ++s) rows[s] = upsampled.next();
  };
  int32_t t = 0;
#if KT_SET_WIDE
  // In program order each of the recurrence's steps is followed by the
  // filters' step of the group before, whose input is long ready: the
  // filters fill the recurrence's stalls, and what lies between two of its
  // steps stays within what the processor looks ahead.
  typename Shaper::Out before[4];
  // The group at t through the recurrence, into y; with filters, each step
  // followed by the filters' step of the group before (in before). False
  // where the lanes stop, the bias then as it was.
  const auto shape = [&](int32_t t, typename Shaper::Out (&y)[4], bool filters, __m256i (&g)[4], __m256i (&r2)[4])
                         KT_SET_TARGET __attribute__((always_inline)) {
    __m128i rows[4];
    upsample(t, rows);
    typename Shaper::Bias b = bias;
    __m256i range = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int s = 0; s < 4; ++s) {
      y[s] = v.template step<Form>(_mm256_cvtepi32_epi64(_mm_srai_epi32(rows[s], 1)), b, range);
      if (filters) {
        filterStep(before[s], g[s], r2[s]);
        decimated(t - 4, s, r2);
      }
    }
    if (!_mm256_testz_si256(range, _mm256_set1_epi64x(~int64_t{0x7FFFFFFF}))) return false;
    bias = b;
    return true;
  };
  if (whole > 0) {
    __m256i g[4], r2[4];
    if (shape(0, before, false, g, r2)) {
      for (t = 4;; t += 4) {
        if (t >= whole) {
#pragma GCC unroll 4
          for (int s = 0; s < 4; ++s) {
            filterStep(before[s], g[s], r2[s]);
            decimated(t - 4, s, r2);
          }
          written(t - 4, g, r2);
          break;
        }
        typename Shaper::Out y[4];
        const bool shaped = shape(t, y, true, g, r2);
        written(t - 4, g, r2);
        if (!shaped) [[unlikely]] break;
        for (int s = 0; s < 4; ++s) before[s] = y[s];
      }
    }
  }
#else
  // Sixteen registers: the group's steps, then its filters.
  for (;; t += 4) {
    bool shapedNow = false;
    typename Shaper::Out y[4];
    if (t < whole) {
      __m128i rows[4];
      upsample(t, rows);
      shapedNow = v.template group<Form>(rows, bias, y);
    }
    if (shapedNow) {
      __m256i g[4], r2[4];
      for (int s = 0; s < 4; ++s) filterStep(y[s], g[s], r2[s]);
      decimated(t, 0, r2);
      written(t, g, r2);
    }
    if (!shapedNow) break;
  }
#endif
  if (Whole && t < whole) return -1;
  if constexpr (Bank > 0) {
    bank->x1 = bankX1;
    bank->x2 = bankX2;
  }
  alignas(16) int32_t out[6][4];
  const __m128i ends[6] = {Shaper::template packedBias<Form>(bias), KT_packed(lp), KT_packed(x1), KT_packed(x2), KT_packed(y1), KT_packed(y2)};
  for (int e = 0; e < 6; ++e) _mm_store_si128(reinterpret_cast<__m128i*>(out[e]), ends[e]);
  storeBand(band, count, out);
  if constexpr (Whole) {
    alignas(16) int32_t states[8][4];
    const int from[8] = {BX1, BX2, BY1, BY2, TX1, TX2, TY1, TY2};
    for (int e = 0; e < 8; ++e) _mm_store_si128(reinterpret_cast<__m128i*>(states[e]), KT_packed(words(edge[from[e]])));
    storeEdges(edges, count, states);
  }
  finishUpsamplers(upsampled, band, up, source, count, t);
  return t;
}

// The pass in `form`, one the set's Shaper picked for the lanes (formFor);
// cuts: the band cuts' c1 and c2 are not negative.
inline int32_t band(KT_Lane* const* stages, const DistLane* set, int32_t count, bool eighths, bool cuts, int form) {
  return Shaper::withForm(form, [&](auto f) {
    constexpr int F = decltype(f)::value;
    return cuts ? bandLanes<F, true, false>(stages, set, count, eighths) : bandLanes<F, false, false>(stages, set, count, eighths);
  });
}

// The bands pass's nine stages (edges) in `form`, with a bank of
// kt_bank::kMaxVectors vectors along or none, and with the bank the input
// stage before the bands (lead) or none: every sample, or -1.
inline int32_t bands(KT_Lane* const* edges, const DistLane* set, int32_t count, bool cuts, int form, int32_t* mixed,
                     kt_bank::Bank* bank, KT_InputFrames* lead, KT_OutputFrames* tail) {
  constexpr int V = kt_bank::kMaxVectors;
  return Shaper::withForm(form, [&](auto f) {
    constexpr int F = decltype(f)::value;
#if KT_SET_WIDE
    // Only the sets that take the bank along take the input stage.
    if (bank && lead) {
      return cuts ? bandLanes<F, true, true, V, true>(edges + 1, set, count, true, edges, mixed, bank, lead, tail)
                  : bandLanes<F, false, true, V, true>(edges + 1, set, count, true, edges, mixed, bank, lead, tail);
    }
#else
    (void)lead;
    (void)tail;
#endif
    if (bank) {
      return cuts ? bandLanes<F, true, true, V>(edges + 1, set, count, true, edges, mixed, bank)
                  : bandLanes<F, false, true, V>(edges + 1, set, count, true, edges, mixed, bank);
    }
    return cuts ? bandLanes<F, true, true>(edges + 1, set, count, true, edges, mixed)
                : bandLanes<F, false, true>(edges + 1, set, count, true, edges, mixed);
  });
}

}  // namespace KT_SET
}  // namespace kt_dist
