#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "KT/KT/audio/effects/KT_Fourier_Noisegate.h"
#include "rig.h"
#include "spectra.h"

namespace {

using spectra::Complex;
using spectra::noise;
using spectra::pi;

// The forward transform's definition: (1/N) sum x[m] e^(+2 pi i k m / N).
std::vector<Complex> forward(const std::vector<long double>& x) {
  return spectra::dft(std::vector<Complex>(x.begin(), x.end()), 1.0L / x.size());
}

// A gate of size N: a signal buffer of block length, a forward transform of
// it as the gate's input, and both outputs made by the gate.
struct GateRig {
  static constexpr int32_t n = 64;
  Rig rig{n};
  KT_Buffer* signal = rig.buffer();
  KT_Fourier_Transform* spectrum =
      rig.make<KT_Fourier_Transform>("KT_Fourier_Transform -i %o -s %i", signal, 5);
  KT_Fourier_Noisegate* gate =
      rig.make<KT_Fourier_Noisegate>("KT_Fourier_Noisegate -i %o -s %o", spectrum->spectrum, signal);
  KT_Buffer* o1 = nullptr;
  KT_Buffer* o2 = nullptr;
  std::vector<int32_t> sent;  // every signal sample so far

  GateRig() {
    KT_exec("%o -o1 -o2", gate, &o1, &o2);
  }
  void run(const std::vector<int32_t>& block) {
    Rig::fill(signal, block);
    sent.insert(sent.end(), block.begin(), block.end());
    rig.run();
  }
  void set_floor(int32_t value) {
    KT_Buffer* floor = nullptr;
    KT_exec("%o -w", gate, &floor);
    std::fill(floor->mainHalf, floor->mainHalf + floor->capacity, value);
  }
  // The largest difference of two spectra relative to the largest word of
  // the second.
  static long double distance(const KT_Buffer* a, const KT_Buffer* b) {
    long double worst = 0, peak = 1;
    for (int32_t k = 0; k < 2 * n; ++k) {
      worst = std::max(worst, std::abs(static_cast<long double>(a->mainHalf[k]) - b->mainHalf[k]));
      peak = std::max(peak, std::abs(static_cast<long double>(b->mainHalf[k])));
    }
    return worst / peak;
  }
};

TEST(Noisegate, InputSizesTheGate) {
  Rig rig;
  auto* gate = rig.make<KT_Fourier_Noisegate>("KT_Fourier_Noisegate");
  KT_Buffer* spectrum = rig.buffer(2048);
  EXPECT_EQ(query_int(gate, "%o -a 1 -a"), 1);
  KT_exec("%o -i %o", gate, spectrum);
  EXPECT_EQ(gate->size.load(), 1024);
  for (KT_Fourier_Transform* t : {gate->analysis, gate->delayedSpectrum, gate->impulse, gate->firstPart, gate->secondPart}) {
    EXPECT_EQ(t->s.load(), 9);
  }
  EXPECT_EQ(gate->floor->capacity, 513);
  EXPECT_EQ(std::count(gate->floor->mainHalf, gate->floor->mainHalf + 513, 0), 513);
  ASSERT_EQ(gate->gains->capacity, 2048);
  for (int32_t j = 0; j < 1024; ++j) {
    ASSERT_EQ(gate->gains->mainHalf[2 * j], KT_Fourier_Noisegate::unityGain);
    ASSERT_EQ(gate->gains->mainHalf[2 * j + 1], 0);
  }
  // Lengths that are no power of two would index the gains outside the
  // buffer; sizes beyond 1024 wrap the impulse of unity gains.
  for (int32_t bad : {3000, 2, 0, 4096, 1 << 20}) {
    testing::internal::CaptureStdout();
    KT_exec("%o -i %o", gate, rig.buffer(bad));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("i refused"), std::string::npos) << bad;
    EXPECT_EQ(gate->input.load(), spectrum) << bad;
    EXPECT_EQ(gate->size.load(), 1024) << bad;
  }
  KT_exec("%o -i %o", gate, rig.buffer(4));
  EXPECT_EQ(gate->size.load(), 2);
  EXPECT_EQ(gate->analysis->s.load(), 0);
}

TEST(Noisegate, InnerEffectsStayOutOfThePipe) {
  Rig rig;
  rig.make("KT_Fourier_Noisegate");
  EXPECT_EQ(rig.pipe->effects.count, 1);
}

TEST(Noisegate, OutputsAreMadeOnQueryAndOnlyThoseAreOwned) {
  Rig rig(8);
  auto* gate = rig.make<KT_Fourier_Noisegate>("KT_Fourier_Noisegate");
  KT_Buffer* out = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(KT_exec("%o -o1", gate, &out), KT_OK);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("no input"), std::string::npos);
  EXPECT_EQ(out, nullptr);

  KT_exec("%o -i %o", gate, rig.buffer(128));
  KT_exec("%o -o1", gate, &out);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->capacity, 128);
  KT_Buffer* again = nullptr;
  KT_exec("%o -o1", gate, &again);
  EXPECT_EQ(again, out);

  // A buffer given to the gate stays its maker's: deleting the gate (by
  // hand here) must leave it usable, and the rig deletes it later.
  KT_Buffer* given = rig.buffer(128);
  KT_exec("%o -o2 %o", gate, given);
  KT_exec("%o -o1 %o", gate, given);
  KT_exec("%o -delete", gate);
  rig.forget(gate);
  EXPECT_EQ(query_int(given, "%o -l"), 128);
}

// With the floor at 0 every gain is 1: the impulse is one unit pulse, the
// first partition's spectrum flat at 1 and the second's 0, so both outputs
// pass the input spectrum (o1 from the second block on, since it filters
// with the previous block's partitions), short of the few units the
// fixed-point partitions lose.
TEST(Noisegate, UnityGainsPassTheSpectrum) {
  GateRig g;
  g.run(noise(GateRig::n, 1 << 29, 1));
  EXPECT_EQ(Rig::samples(g.o1), std::vector<int32_t>(2 * GateRig::n, 0));
  EXPECT_LE(GateRig::distance(g.o2, g.spectrum->spectrum), 1e-5);
  g.run(noise(GateRig::n, 1 << 29, 2));
  EXPECT_LE(GateRig::distance(g.o1, g.spectrum->spectrum), 1e-5);
  EXPECT_LE(GateRig::distance(g.o2, g.spectrum->spectrum), 1e-5);
}

// Bins at or below their floor get gain 0; the gains spectrum is real and
// symmetric, so a floor above every magnitude closes the gate completely.
TEST(Noisegate, BinsBelowTheFloorAreClosed) {
  GateRig g;
  g.set_floor(INT32_MAX);
  g.run(noise(GateRig::n, 1 << 29, 3));
  EXPECT_EQ(std::count(g.gate->gains->mainHalf, g.gate->gains->mainHalf + 2 * GateRig::n, 0), 2 * GateRig::n);
  EXPECT_EQ(Rig::samples(g.o2), std::vector<int32_t>(2 * GateRig::n, 0));

  // Opening the low half of the bins opens them and their mirror images.
  std::fill(g.gate->floor->mainHalf, g.gate->floor->mainHalf + 16, 0);
  g.run(noise(GateRig::n, 1 << 29, 4));
  for (int32_t j = 0; j < GateRig::n; ++j) {
    const bool open = j < 16 || GateRig::n - j < 16;
    EXPECT_EQ(g.gate->gains->mainHalf[2 * j], open ? KT_Fourier_Noisegate::unityGain : 0) << j;
    EXPECT_EQ(g.gate->gains->mainHalf[2 * j + 1], 0) << j;
  }
}

// While adapting, the floor moves a tenth of the way to each block's
// magnitude, the magnitude of the sin^2-windowed newest N samples.
TEST(Noisegate, FloorFollowsTheWindowedMagnitude) {
  GateRig g;
  KT_exec("%o -a 1", g.gate);
  std::vector<long double> floor(GateRig::n / 2 + 1, 0);
  for (int block = 0; block < 3; ++block) {
    g.run(noise(GateRig::n, 1 << 29, 10 + block));
    std::vector<long double> x(g.sent.end() - GateRig::n, g.sent.end());
    for (int32_t i = 0; i < GateRig::n; ++i) x[i] *= std::pow(std::sin(i * pi / GateRig::n), 2);
    const std::vector<Complex> spectrum = forward(x);
    for (std::size_t j = 0; j < floor.size(); ++j) {
      floor[j] = std::trunc((std::abs(spectrum[j]) - floor[j]) * 0.1L + floor[j]);
      EXPECT_NEAR(g.gate->floor->mainHalf[j], floor[j], 4) << "block " << block << " bin " << j;
    }
  }
  // Without adapting, it stays.
  KT_exec("%o -a 0", g.gate);
  const std::vector<int32_t> learnt(g.gate->floor->mainHalf, g.gate->floor->mainHalf + floor.size());
  g.run(noise(GateRig::n, 1 << 29, 20));
  EXPECT_EQ(std::vector<int32_t>(g.gate->floor->mainHalf, g.gate->floor->mainHalf + floor.size()), learnt);
}

// The second partition filters the signal's spectrum 513 samples back (one
// tap of 512 reads one sample further, at a gain just below 1).
TEST(Noisegate, DelayedSpectrumLagsTheSignal) {
  GateRig g;
  for (int block = 0; block < 12; ++block) g.run(noise(GateRig::n, 1 << 29, 30 + block));
  const std::size_t end = g.sent.size() - 513;
  const std::vector<long double> x(g.sent.begin() + (end - GateRig::n), g.sent.begin() + end);
  const std::vector<Complex> expected = forward(x);
  const int32_t* y = g.gate->delayedSpectrum->spectrum->mainHalf;
  for (int32_t k = 0; k < GateRig::n; ++k) {
    EXPECT_LE(std::abs(Complex(y[2 * k], y[2 * k + 1]) - expected[k]), 16) << k;
  }
}

TEST(Noisegate, UnconfiguredGateLeavesItsOutputsAlone) {
  Rig rig(64);
  KT_Buffer* out = rig.buffer(std::vector<int32_t>(128, 7));
  KT_Buffer* signal = rig.buffer(64);
  struct Case {
    const char* what;
    bool input, sig;
  } cases[] = {{"no input", false, true}, {"no signal", true, false}, {"neither", false, false}};
  for (const Case& c : cases) {
    auto* gate = rig.make<KT_Fourier_Noisegate>("KT_Fourier_Noisegate -o1 %o -o2 %o", out, out);
    if (c.input) KT_exec("%o -i %o", gate, rig.buffer(128));
    if (c.sig) KT_exec("%o -s %o", gate, signal);
    rig.run();
    EXPECT_EQ(Rig::samples(out), std::vector<int32_t>(128, 7)) << c.what;
  }
}

}  // namespace
