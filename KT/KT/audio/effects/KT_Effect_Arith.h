// Routing and arithmetic effects; all honour the six output modes.
//
//   "KT_Effect_Copy -i %o -o %o [-is 8] [-os 1]"      strided copy (decimates)
//   "KT_Effect_Oper -i1 %o -i2 %o -o %o -oper mul"    a op b, sample by sample
//   "KT_Effect_Koef -i %o -o %o -oper mul -k 16."     x op k (k stored as k*2^31/127)
// Operations: "add", "sub", "mul" (8.24 product), "div" (8.24 quotient).
#pragma once

#include <cstdint>

#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/audio/pipe/KT_Sample.h"

constexpr int32_t KT_OPER_ADD = 0, KT_OPER_SUB = 1, KT_OPER_MUL = 2, KT_OPER_DIV = 3;
constexpr int32_t KT_OPERATIONS = 4;

class KT_API KT_Effect_Copy : public KT_Effect {
 public:
  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Relaxed<KT_Buffer*> output{nullptr};
  KT_Relaxed<int32_t> inputStride{1};
  KT_Relaxed<int32_t> outputStride{1};

  void process() override;
  bool describe(KT_Lane& lane) const override;
  void processLane(const KT_Lane& lane) override;

  static KT_value m_is(KT_Object*, KT_value);
  static KT_value m_os(KT_Object*, KT_value);
};

class KT_API KT_Effect_Oper : public KT_Effect {
 public:
  KT_Relaxed<KT_Buffer*> input1{nullptr};
  KT_Relaxed<KT_Buffer*> input2{nullptr};
  KT_Relaxed<KT_Buffer*> output{nullptr};
  KT_Relaxed<int32_t> operation{KT_OPER_ADD};

  void process() override;

  static KT_value m_oper(KT_Object*, KT_value);
};

class KT_API KT_Effect_Koef : public KT_Effect {
 public:
  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Relaxed<KT_Buffer*> output{nullptr};
  KT_Relaxed<int32_t> operation{KT_OPER_ADD};
  KT_Relaxed<int32_t> k{0};  // k * 2^31 / 127

  void process() override;
  bool describe(KT_Lane& lane) const override;
  void processLane(const KT_Lane& lane) override;
  // Option "k": the word of k * 2^31 / 127.
  void setK(float real);

  static KT_value m_oper(KT_Object*, KT_value);
  static KT_value m_k(KT_Object*, KT_value);
};

extern const char* const KT_operation_names[KT_OPERATIONS];

// Oper "add": saturates on signed overflow.
constexpr int32_t KT_add_saturated(int32_t a, int32_t b) {
  int64_t s = static_cast<int64_t>(a) + b;
  return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s);
}

// 8.24 quotient of a by b. ZeroNegative: whether 0 counts as a negative
// operand (Koef) or not (Oper).
template <bool ZeroNegative>
inline int32_t KT_quotient824(int32_t a, int32_t b) {
  const bool na = ZeroNegative ? a <= 0 : a < 0;
  const bool nb = ZeroNegative ? b <= 0 : b < 0;
  const int64_t m = (na ? -static_cast<int64_t>(a) : a) + 1;
  const int64_t q = (nb ? -static_cast<int64_t>(b) : b) + 1;
  const bool negative = na != nb;
  if (q >= (int64_t{1} << 31)) return negative ? INT32_MIN : INT32_MAX;
  const int64_t r = KT_divide(m << 24, static_cast<int32_t>(q));
  if (r >= (int64_t{1} << 31)) return negative ? INT32_MIN : INT32_MAX;
  return static_cast<int32_t>(negative ? -r : r);
}

extern const KT_Descriptor KT_Effect_Copy_descriptor[];
extern const KT_Descriptor KT_Effect_Oper_descriptor[];
extern const KT_Descriptor KT_Effect_Koef_descriptor[];
