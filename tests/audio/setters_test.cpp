// The typed setters the application calls leave an effect exactly as the
// option a script gives with the same value: every field the option touches,
// derived words included, over values that round, wrap or stop the
// coefficients. (What the options compute is held to its definition in
// kernels_test.cpp.)
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/effects/KT_Effect_Dist.h"
#include "KT/KT_interp.h"

namespace {

template <class T>
T* make(const char* command) {
  KT_Object* o = nullptr;
  KT_exec(command, &o);
  return static_cast<T*>(o);
}
void drop(KT_Object* o) { KT_exec("%o -delete", static_cast<void*>(o)); }
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const std::vector<float> kValues = {0.0f,  1.0f,    0.618f, 0.99999994f, 1500.0f,   -72.0f,        1e-9f,   1.0e30f, kInf,
                                    -kInf, kNaN,    0.7f,   29.302858f,  0.46442f,  0.0001255926f, 127.5f, -3.0f,   0.01f};

TEST(Setters, BapassFrequencyAndQMatchTheirOptions) {
  for (float v : kValues) {
    SCOPED_TRACE(v);
    auto* byOption = make<KT_Effect_Bapass>("KT_Effect_Bapass -f 1000 -q 0.7 -clock 44100");
    auto* bySetter = make<KT_Effect_Bapass>("KT_Effect_Bapass -f 1000 -q 0.7 -clock 44100");
    KT_exec("%o -f %f", static_cast<void*>(byOption), static_cast<double>(v));
    bySetter->setFrequency(v);
    KT_exec("%o -q %f", static_cast<void*>(byOption), static_cast<double>(0.5f * v));
    bySetter->setQ(0.5f * v);
    EXPECT_EQ(bits(bySetter->frequency), bits(byOption->frequency));
    EXPECT_EQ(bits(bySetter->q), bits(byOption->q));
    EXPECT_EQ(bySetter->c1.load(), byOption->c1.load());
    EXPECT_EQ(bySetter->c2.load(), byOption->c2.load());
    EXPECT_EQ(bySetter->c3.load(), byOption->c3.load());
    drop(byOption);
    drop(bySetter);
  }
}

TEST(Setters, DistMatchesItsOptions) {
  for (float v : kValues) {
    SCOPED_TRACE(v);
    auto* byOption = make<KT_Effect_Dist>("KT_Effect_Dist -clock 384000");
    auto* bySetter = make<KT_Effect_Dist>("KT_Effect_Dist -clock 384000");
    KT_exec("KT_Effect_Dist %o -d %f -s %f -k %f", static_cast<void*>(byOption), static_cast<double>(v),
            static_cast<double>(v / 3), static_cast<double>(v / 7));
    bySetter->setLevel(v);
    bySetter->setKnee(v / 3);
    bySetter->setFeedback(v / 7);
    EXPECT_EQ(bySetter->level.load(), byOption->level.load());
    EXPECT_EQ(bySetter->threshold.load(), byOption->threshold.load());
    EXPECT_EQ(bySetter->kneeHalfWidth.load(), byOption->kneeHalfWidth.load());
    EXPECT_EQ(std::bit_cast<uint64_t>(bySetter->s), std::bit_cast<uint64_t>(byOption->s));
    EXPECT_EQ(bits(bySetter->k), bits(byOption->k));
    EXPECT_EQ(bySetter->feedback.load(), byOption->feedback.load());
    drop(byOption);
    drop(bySetter);
  }
  for (int32_t word : {0, 1, 2, 3, -1}) {
    auto* byOption = make<KT_Effect_Dist>("KT_Effect_Dist");
    auto* bySetter = make<KT_Effect_Dist>("KT_Effect_Dist");
    KT_exec("KT_Effect_Dist %o -l %i", static_cast<void*>(byOption), static_cast<int>(word));
    bySetter->setAsymmetry(word);
    EXPECT_EQ(bySetter->asymmetry.load(), byOption->asymmetry.load()) << word;
    drop(byOption);
    drop(bySetter);
  }
}

TEST(Setters, KoefAndOnMatchTheirOptions) {
  for (float v : kValues) {
    SCOPED_TRACE(v);
    auto* byOption = make<KT_Effect_Koef>("KT_Effect_Koef -oper mul");
    auto* bySetter = make<KT_Effect_Koef>("KT_Effect_Koef -oper mul");
    KT_exec("KT_Effect_Koef %o -k %f", static_cast<void*>(byOption), static_cast<double>(v));
    bySetter->setK(v);
    EXPECT_EQ(bySetter->k.load(), byOption->k.load());
    drop(byOption);
    drop(bySetter);
  }
  auto* byOption = make<KT_Effect_Koef>("KT_Effect_Koef");
  auto* bySetter = make<KT_Effect_Koef>("KT_Effect_Koef");
  for (int on : {0, 0, 1, 5, 0, -1}) {
    KT_exec("KT_Effect %o -on %i", static_cast<void*>(byOption), on);
    bySetter->setOn(on != 0);
    EXPECT_EQ(bySetter->on.load(), byOption->on.load()) << on;
  }
  drop(byOption);
  drop(bySetter);
}

}  // namespace
