#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KT/KT/audio/effects/KT_Fourier_Transform.h"
#include "rig.h"
#include "spectra.h"

namespace {

using spectra::Complex;
using spectra::dft;
using spectra::noise;

// The largest distance between the spectrum words and the expected values.
long double max_error(const int32_t* words, const std::vector<Complex>& expected, std::size_t step = 1) {
  long double worst = 0;
  for (std::size_t k = 0; k < expected.size(); k += step) {
    worst = std::max(worst, std::abs(Complex(words[2 * k], words[2 * k + 1]) - expected[k]));
  }
  return worst;
}

// A transform fed by a buffer of the rig's block length.
struct FourierRig {
  Rig rig;
  KT_Buffer* in;
  KT_Fourier_Transform* ft;

  FourierRig(int32_t blockLength, const char* options) : rig(blockLength), in(rig.buffer()) {
    ft = rig.make<KT_Fourier_Transform>((std::string("KT_Fourier_Transform -i %o ") + options).c_str(), in);
  }
  const int32_t* run(const std::vector<int32_t>& block) {
    Rig::fill(in, block);
    rig.run();
    return ft->spectrum->mainHalf;
  }
};

TEST(Fourier, TwiddlesCoverTheHalfCircle) {
  const KT_Fourier_Transform::Twiddle* t = KT_Fourier_Transform::twiddles();
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int k : {0, 1, 511, 1024, 1500, 2047}) {
    EXPECT_EQ(t[k].c, static_cast<int32_t>(std::cos(k * pi / 2048) * 2147483647.0L)) << k;
    EXPECT_EQ(t[k].s, static_cast<int32_t>(std::sin(k * pi / 2048) * 2147483647.0L)) << k;
  }
  EXPECT_EQ(t[0].c, 2147483647);
  EXPECT_EQ(t[1024].c, 0);
}

// Forward transforms of one block of N samples against the DFT, scaled by
// 1/N. The fixed-point result loses about a unit per stage; sizes beyond
// 4096 reuse coarser twiddles and are close, not exact.
TEST(Fourier, ForwardMatchesThePlainDft) {
  struct Case {
    int32_t s;
    const char* window;
    const char* input;  // "noise" or "constant"
    long double tolerance;
  } cases[] = {
      {0, "none", "noise", 2},     {1, "none", "noise", 3},     {4, "none", "noise", 8},
      {9, "none", "noise", 16},    {11, "none", "noise", 16},   {9, "sin", "noise", 16},
      {5, "none", "constant", 10}, {5, "sin", "constant", 10},  {12, "none", "noise", 2e4},
      {15, "none", "noise", 4e4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("s " + std::to_string(c.s) + " " + c.window + " " + c.input);
    const int32_t n = 2 << c.s;
    FourierRig r(n, (std::string("-win ") + c.window + " -s " + std::to_string(c.s)).c_str());
    const std::vector<int32_t> x =
        std::string(c.input) == "noise" ? noise(n, 1 << 30, c.s) : std::vector<int32_t>(n, 3 << 28);
    std::vector<Complex> xs(x.begin(), x.end());
    if (std::string(c.window) == "sin") {
      for (int32_t i = 0; i < n; ++i) xs[i] *= std::pow(std::sin(i * 3.141592653589793L / n), 2);
    }
    // Large sizes are checked on a sample of the bins, to keep the DFT short.
    const std::size_t step = n > 2048 ? n / 64 + 1 : 1;
    const std::vector<Complex> expected = dft(xs, 1.0L / n, step);
    EXPECT_LE(max_error(r.run(x), expected, step), c.tolerance);
    if (std::string(c.input) == "constant") {
      // Element 0 holds the mean: the constant, or half of it windowed.
      const long double mean = std::string(c.window) == "sin" ? 1.5L * (1 << 28) : 3.0L * (1 << 28);
      EXPECT_NEAR(r.ft->spectrum->mainHalf[0], mean, c.tolerance);
    }
  }
}

TEST(Fourier, BackwardMatchesThePlainDftUnscaled) {
  struct Case {
    int32_t s;
    long double tolerance;
  } cases[] = {{0, 4}, {3, 40}, {8, 1200}, {10, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("s " + std::to_string(c.s));
    const int32_t n = 2 << c.s;
    // Sums of N terms must stay within the word.
    const std::vector<int32_t> words = noise(2 * n, (1 << 30) / n, 7 + c.s);
    Rig rig(2 * n);
    KT_Buffer* in = rig.buffer(words);
    auto* ft = rig.make<KT_Fourier_Transform>("KT_Fourier_Transform -i %o -d backward -s %i", in, c.s);
    rig.run();
    std::vector<Complex> xs(n);
    for (int32_t k = 0; k < n; ++k) xs[k] = Complex(words[2 * k], words[2 * k + 1]);
    EXPECT_LE(max_error(ft->spectrum->mainHalf, dft(xs, 1)), c.tolerance);
  }
}

TEST(Fourier, BackwardOfTheFirstElementAloneIsFlat) {
  const int32_t s = 6, n = 2 << s, v = 1 << 24;
  std::vector<int32_t> words(2 * n, 0);
  words[0] = v;
  Rig rig(2 * n);
  KT_Buffer* in = rig.buffer(words);
  auto* ft = rig.make<KT_Fourier_Transform>("KT_Fourier_Transform -i %o -d backward -s %i", in, s);
  rig.run();
  for (int32_t k = 0; k < n; ++k) {
    EXPECT_NEAR(ft->spectrum->mainHalf[2 * k], v, 2 * (s + 1)) << k;
    EXPECT_EQ(ft->spectrum->mainHalf[2 * k + 1], 0) << k;
  }
}

// Both kernels use the positive exponent, so the round trip reverses time.
TEST(Fourier, ForwardThenBackwardReversesTheBlock) {
  const int32_t s = 7, n = 2 << s;
  FourierRig r(n, "-s 7");
  auto* back = r.rig.make<KT_Fourier_Transform>("KT_Fourier_Transform -d backward -s %i -i %o", s, r.ft->spectrum);
  const std::vector<int32_t> x = noise(n, 1 << 29, 3);
  r.run(x);
  for (int32_t k = 0; k < n; ++k) {
    EXPECT_NEAR(back->spectrum->mainHalf[2 * k], x[(n - k) % n], 2 * n) << k;
    EXPECT_NEAR(back->spectrum->mainHalf[2 * k + 1], 0, 2 * n) << k;
  }
}

// Blocks shorter than N overlap: each block transforms the newest N samples.
TEST(Fourier, RingHoldsTheNewestSamplesAcrossBlocks) {
  const int32_t s = 5, n = 2 << s, block = n / 4 + 3;
  FourierRig r(block, "-s 5");
  const std::vector<int32_t> x = noise(5 * block, 1 << 30, 11);
  const int32_t* spectrum = nullptr;
  for (int b = 0; b < 5; ++b) spectrum = r.run(std::vector<int32_t>(x.begin() + b * block, x.begin() + (b + 1) * block));
  std::vector<Complex> last(x.end() - n, x.end());
  EXPECT_LE(max_error(spectrum, dft(last, 1.0L / n)), 8);
  // A block longer than N keeps only its newest N samples.
  FourierRig longer(3 * n + 5, "-s 5");
  const std::vector<int32_t> y = noise(3 * n + 5, 1 << 30, 12);
  EXPECT_LE(max_error(longer.run(y), dft(std::vector<Complex>(y.end() - n, y.end()), 1.0L / n)), 8);
}

TEST(Fourier, OptionsTakeExactNamesAndSizesInRange) {
  Rig rig;
  KT_Object* ft = rig.make("KT_Fourier_Transform");
  EXPECT_EQ(query_int(ft, "%o -s"), -1);
  KT_Object* none = nullptr;
  EXPECT_EQ(KT_exec("%o -w", ft, &none), KT_OK);
  EXPECT_EQ(none, nullptr);
  struct Case {
    const char* option;
    const char* given;
    const char* after;
  } cases[] = {{"d", "backward", "backward"}, {"d", "Forward", "backward"}, {"d", "forward", "forward"},
               {"win", "sin", "sin"},         {"win", "sine", "sin"},        {"win", "none", "none"}};
  for (const Case& c : cases) {
    KT_exec((std::string("%o -") + c.option + " %s").c_str(), ft, c.given);
    EXPECT_STREQ(query_string(ft, (std::string("%o -") + c.option).c_str()), c.after) << c.option << " " << c.given;
  }

  EXPECT_EQ(query_int(ft, "%o -s 9 -s"), 9);
  KT_Buffer* spectrum = nullptr;
  KT_exec("%o -w", ft, &spectrum);
  ASSERT_NE(spectrum, nullptr);
  EXPECT_EQ(query_int(spectrum, "%o -l"), 2048);
  for (int32_t bad : {-1, 16, 40, INT32_MIN}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(query_int(ft, (std::string("%o -s ") + std::to_string(bad) + " -s").c_str()), 9);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("refused"), std::string::npos) << bad;
  }
  EXPECT_EQ(query_int(spectrum, "%o -l"), 2048);
  // A new size keeps the spectrum buffer, with the new length.
  EXPECT_EQ(query_int(ft, "%o -s 0 -s"), 0);
  KT_Buffer* same = nullptr;
  KT_exec("%o -w", ft, &same);
  EXPECT_EQ(same, spectrum);
  EXPECT_EQ(spectrum->capacity, 4);
}

// Settings that leave nothing to transform skip the block.
TEST(Fourier, WithoutSizeInputOrStorageTheBlockIsSkipped) {
  Rig rig(64);
  KT_Buffer* in = rig.buffer(noise(64, 1000, 1));
  auto* unsized = rig.make<KT_Fourier_Transform>("KT_Fourier_Transform -i %o", in);
  auto* unfed = rig.make<KT_Fourier_Transform>("KT_Fourier_Transform -s 4");
  auto* starved = rig.make<KT_Fourier_Transform>("KT_Fourier_Transform -s 4 -d backward -i %o", rig.buffer(16));
  auto* shrunk = rig.make<KT_Fourier_Transform>("KT_Fourier_Transform -s 4 -i %o", in);
  KT_exec("%o -l 5", shrunk->spectrum);
  rig.run();
  EXPECT_EQ(unsized->spectrum, nullptr);
  for (KT_Fourier_Transform* ft : {unfed, starved}) {
    EXPECT_EQ(Rig::samples(ft->spectrum), std::vector<int32_t>(64, 0));
  }
  EXPECT_EQ(Rig::samples(shrunk->spectrum), std::vector<int32_t>(5, 0));
}

}  // namespace
