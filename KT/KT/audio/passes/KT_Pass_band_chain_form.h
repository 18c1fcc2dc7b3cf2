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
template <int Form, bool Short, bool Whole>
KT_SET_TARGET int32_t bandLanes(KT_Lane* const* stages, const DistLane* set, int32_t count, bool eighths,
                                KT_Lane* const* edges = nullptr, int32_t* mixed = nullptr) {
  constexpr bool ahead = KT_SET_WIDE;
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
  // The group shaped last, and the one shaped now, at t.
  typename Shaper::Out before[4] = {}, y[4];
  int32_t t = 0;
  for (;; t += 4) {
    bool shapedNow = false;
    if (t < whole) {
      if ((t & 7) == 0) {
        const int32_t j = t >> 3;
        const __m128i x = _mm_setr_epi32(source[0][j], source[1][j], source[2][j], source[3][j]);
        if constexpr (Whole) {
          upsampled.advance(KT_packed(filter1x(BC1, _mm256_cvtepi32_epi64(x))));
        } else {
          upsampled.advance(x);
        }
      }
      __m128i rows[4];
      for (int s = 0; s < 4; ++s) rows[s] = upsampled.next();
      shapedNow = v.template group<Form>(rows, bias, y);
    }
    // The filters and the buffers of the group at f.
    const int32_t f = ahead ? t - 4 : t;
    if (ahead ? t > 0 : shapedNow) {
      const typename Shaper::Out* in = ahead ? before : y;
      __m256i g[4], r2[4];
      for (int s = 0; s < 4; ++s) {
        const __m256i x = product_saturated(Shaper::slotsOut(in[s]), k);
        g[s] = x;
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
        r2[s] = _mm256_sub_epi32(lp, bp);
      }
      if constexpr (Whole) {
        // Every eighth sample of the band cut's output, from the first:
        // the decimated one, through the tone filter into the mix.
        if ((f & 7) == 0) {
          const __m256i o = filter1x(TC1, r2[0]);
          tone[f >> 3] = _mm256_cvtsi256_si32(o);
          mixed[f >> 3] = slot_sum(product_saturated(o, words(edge[MIX])));
        }
      }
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
    }
    if (!shapedNow) break;
    if constexpr (ahead) {
      for (int s = 0; s < 4; ++s) before[s] = y[s];
    }
  }
  if (Whole && t < whole) return -1;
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

// The bands pass's nine stages (edges) in `form`: every sample, or -1.
inline int32_t bands(KT_Lane* const* edges, const DistLane* set, int32_t count, bool cuts, int form, int32_t* mixed) {
  return Shaper::withForm(form, [&](auto f) {
    constexpr int F = decltype(f)::value;
    return cuts ? bandLanes<F, true, true>(edges + 1, set, count, true, edges, mixed)
                : bandLanes<F, false, true>(edges + 1, set, count, true, edges, mixed);
  });
}

}  // namespace KT_SET
}  // namespace kt_dist
