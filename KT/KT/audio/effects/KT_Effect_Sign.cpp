#include "KT/KT/audio/effects/KT_Effect_Sign.h"

#include "KT/KT_convert.h"

// Plain maximum and minimum: the compiler turns them into vector max/min.
void KT_gtzero_kernel(const int32_t* in, int32_t* out, int32_t n, int32_t level) {
  for (int32_t k = 0; k < n; ++k) out[k] = in[k] > level ? in[k] : level;
}

void KT_ltzero_kernel(const int32_t* in, int32_t* out, int32_t n, int32_t level) {
  for (int32_t k = 0; k < n; ++k) out[k] = in[k] < level ? in[k] : level;
}

void KT_Effect_Gtzero::process() {
  const Block b = ioBlock(input.load(), output.load());
  if (b.n == 0) return;
  KT_gtzero_kernel(b.in, b.out, b.n, level.load());
}

void KT_Effect_Ltzero::process() {
  const Block b = ioBlock(input.load(), output.load());
  if (b.n == 0) return;
  KT_ltzero_kernel(b.in, b.out, b.n, level.load());
}

KT_value KT_Effect_Sign::m_l(KT_Object* o, KT_value v) {
  auto* self = KT_subject<KT_Effect_Sign>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->level.store(KT_int_argument(v));
  return KT_value::ofInt(self->level.load());
}

const KT_Descriptor KT_Effect_Gtzero_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Gtzero>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Sign, &KT_Effect_Sign::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Sign, &KT_Effect_Sign::output>),
    KT_Option::option("l", &KT_Effect_Sign::m_l),
    KT_Option::end(KT_Effect_descriptor),
};

const KT_Descriptor KT_Effect_Ltzero_descriptor[] = {
    KT_Option::create(&KT_create<KT_Effect_Ltzero>),
    KT_Option::option("i", &KT_buffer_option<KT_Effect_Sign, &KT_Effect_Sign::input>),
    KT_Option::option("o", &KT_buffer_option<KT_Effect_Sign, &KT_Effect_Sign::output>),
    KT_Option::option("l", &KT_Effect_Sign::m_l),
    KT_Option::end(KT_Effect_descriptor),
};
