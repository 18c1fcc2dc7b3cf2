#include "KT/KT/audio/KT_Effect_Dist.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KT_DIST_SSE2 1
#endif

namespace {

// KT_dist_step split by region, with the settings that do not depend on
// the signal worked out once per block. Well-predicted branches pick the
// region, so the clamp and the choice of knee width drop out of the
// sample-to-sample dependency, which is then the knee division and the
// bias product. Any case outside the ranges in which the split form is
// exact (a wrapped or non-positive divisor, a numerator of 2^53 or more,
// odd thresholds) takes KT_dist_step itself.
template <bool Flag>
class Shaper {
 public:
  explicit Shaper(const KT_DistParams& p) : p_(p) {
    const int32_t t = KT_shl(p.B, 2), u = t >> p.sh;
    widthTop_ = u;
    widthBottom_ = Flag ? KT_sub(t, u) >> 3 : KT_sub(t, u);
    outer_ = KT_sub(KT_neg(p.A), p.B);
    // Above A the clamp gives max(lower, A); lower exceeds A only through
    // its outer bound, so this is a constant of the block.
    const int32_t lowest = Flag ? outer_ : KT_neg(p.A);
    top_ = lowest > p.A ? lowest : p.A;
  }

  // The lower bound of the hard region for the current bias.
  int32_t lower(int32_t bias) const { return Flag ? max(outer_, min(bias, p_.A)) : KT_neg(p_.A); }
  int32_t threshold() const { return p_.A; }

  int32_t operator()(int32_t x, int32_t& bias) const {
    const int32_t e = KT_sub(x >> 1, bias) >> 1;
    if (e > p_.A) {
      const int32_t excess = KT_sub(e, top_);
      if (excess > 0) [[likely]] {
        if (const int32_t q = knee(widthTop_, excess, excess); q != kSlow) [[likely]] {
          return finish(top_, excess, q, bias);
        }
      }
      return KT_dist_step<Flag>(x, bias, p_);
    }
    const int32_t low = lower(bias);
    if (low <= e) return KT_shl(e, 2);  // the hard region: no knee, no bias change
    const int32_t excess = KT_sub(e, low);
    if (excess < 0) [[likely]] {
      if (const int32_t q = knee(widthBottom_, excess, -static_cast<int64_t>(excess)); q != kSlow) [[likely]] {
        return finish(low, excess, q, bias);
      }
    }
    return KT_dist_step<Flag>(x, bias, p_);
  }

 private:
  // Asks for KT_dist_step. A quotient that happens to wrap to this word
  // takes it too, which gives the same result.
  static constexpr int32_t kSlow = INT32_MIN;
  static int32_t min(int32_t a, int32_t b) { return a < b ? a : b; }
  static int32_t max(int32_t a, int32_t b) { return a > b ? a : b; }

  // The low word of trunc(width * excess / (width + |excess|)) while the
  // divisor is positive without wrapping and the numerator is below 2^53
  // (see KT_divide), else kSlow. A negative width can make the quotient
  // exceed 32 bits; it is below 2^53 and wraps like the plain step's.
  static int32_t knee(int32_t width, int32_t excess, int64_t magnitude) {
    const int64_t den = width + magnitude;
    const int64_t num = static_cast<int64_t>(width) * excess;
    constexpr int64_t exact = int64_t{1} << 53;
    if (den <= 0 || den > INT32_MAX || num <= -exact || num >= exact) return kSlow;
    const auto q = static_cast<int64_t>(static_cast<double>(num) / static_cast<double>(den));
    return KT_wrap(static_cast<uint32_t>(static_cast<uint64_t>(q)));
  }

  // y = c + q; the bias moves by the high product of e - y = excess - q.
  int32_t finish(int32_t c, int32_t excess, int32_t q, int32_t& bias) const {
    bias = KT_add(bias, KT_high(KT_sub(excess, q), p_.F));
    return KT_shl(KT_add(c, q), 2);
  }

  KT_DistParams p_;
  int32_t widthTop_, widthBottom_, outer_, top_;
};

template <bool Flag>
void kernel(const int32_t* in, int32_t* out, int32_t n, const KT_DistParams p, int32_t& state) {
  const Shaper<Flag> shape(p);
  int32_t bias = state;
  int32_t k = 0;
#ifdef KT_DIST_SSE2
  // Four samples at once while all of them lie in the hard region, where
  // the output is 4e and the bias, and with it the bounds, stay as they are.
  // Each group is read before it is written, so this holds in place too.
  const __m128i upper = _mm_set1_epi32(shape.threshold());
  for (; k + 4 <= n; k += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    const __m128i e = _mm_srai_epi32(_mm_sub_epi32(_mm_srai_epi32(x, 1), _mm_set1_epi32(bias)), 1);
    const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(e, upper), _mm_cmpgt_epi32(_mm_set1_epi32(shape.lower(bias)), e));
    if (_mm_movemask_epi8(outside) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_slli_epi32(e, 2));
    } else {
      for (int32_t j = k; j < k + 4; ++j) out[j] = shape(in[j], bias);
    }
  }
#endif
  for (; k < n; ++k) out[k] = shape(in[k], bias);
  state = bias;
}

}  // namespace

void KT_Effect_Dist::updateThresholds() {
  const int32_t lw = level.load();
  const int32_t a = KT_coefficient(lw * (1.0 - s));
  threshold.store(a);
  kneeHalfWidth.store(KT_sub(lw, a) / 2);
}

void KT_Effect_Dist::updateFeedback() {
  const int32_t clk = clock.load();
  if (clk == 0) return;
  feedback.store(KT_coefficient(static_cast<double>(k) * 48000 / clk * 2147483647));
}

void KT_Effect_Dist::process() {
  const Block b = ioBlock(input.load(), output.load());
  if (b.n == 0) return;
  const KT_DistParams p{threshold.load(), kneeHalfWidth.load(), feedback.load(), kneeShift};
  if (asymmetry.load() & 1) {
    kernel<true>(b.in, b.out, b.n, p, bias);
  } else {
    kernel<false>(b.in, b.out, b.n, p, bias);
  }
}

namespace {
KT_Effect_Dist* of(KT_Object* o) { return dynamic_cast<KT_Effect_Dist*>(o); }
}  // namespace

KT_value KT_Effect_Dist::m_d(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = of(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->level.store(KT_coefficient(v.asNumber() * 536870912.0));
    self->updateThresholds();
  }
  return KT_value::ofReal(static_cast<float>(self->level.load() * (1.0 / 1073741824.0)));
}

KT_value KT_Effect_Dist::m_s(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = of(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->s = v.asNumber();
    self->updateThresholds();
  }
  return KT_value::ofReal(static_cast<float>(self->s));
}

KT_value KT_Effect_Dist::m_k(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = of(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->k = static_cast<float>(v.asNumber());
    self->updateFeedback();
  }
  return KT_value::ofReal(self->k);
}

KT_value KT_Effect_Dist::m_l(KT_Object* o, KT_value v) {
  KT_Effect_Dist* self = of(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->asymmetry.store(v.asInt());
  return KT_value::ofInt(self->asymmetry.load());
}

const KT_Descriptor KT_Effect_Dist_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Dist>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Dist, &KT_Effect_Dist::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Dist, &KT_Effect_Dist::output>),
    KT_Option::option("d", &KT_Effect_Dist::m_d),
    KT_Option::option("s", &KT_Effect_Dist::m_s),
    KT_Option::option("k", &KT_Effect_Dist::m_k),
    KT_Option::option("l", &KT_Effect_Dist::m_l),
    KT_Option::end(KT_Effect_descriptor),
};
