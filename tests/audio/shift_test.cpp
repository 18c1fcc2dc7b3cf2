#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Shift.h"
#include "rig.h"

namespace {

constexpr int32_t kBlock = 512;

// A shifter between an input and an output buffer of the rig's block length.
struct ShiftRig {
  Rig rig{kBlock};
  KT_Buffer* in = rig.buffer();
  KT_Buffer* out = rig.buffer();
  KT_Effect_Shifter* fx;

  ShiftRig(const char* cls, int32_t clock) {
    fx = rig.make<KT_Effect_Shifter>((std::string(cls) + " -i %o -o %o -clock %i").c_str(), in, out, clock);
  }

  // Feeds x[0..] block by block and returns every output sample.
  std::vector<int32_t> run(const std::vector<int32_t>& x) {
    std::vector<int32_t> y;
    for (std::size_t at = 0; at < x.size(); at += kBlock) {
      std::copy(x.begin() + at, x.begin() + at + kBlock, in->mainHalf);
      rig.run();
      y.insert(y.end(), out->mainHalf, out->mainHalf + kBlock);
    }
    return y;
  }
};

// A ramp whose samples keep their low 14 bits clear, so that both ways of
// interpolating are exact: x[n] = 65536 n.
std::vector<int32_t> ramp(int n) {
  std::vector<int32_t> x(n);
  for (int k = 0; k < n; ++k) x[k] = 65536 * k;
  return x;
}

TEST(Shifter, WindowFollowsTheClock) {
  struct Case {
    int32_t clock;
    uint32_t window;
  } cases[] = {{48000, 8388608}, {44100, 7707033}, {96000, 16777216}, {8000, 1398101}, {0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(KT_Effect_Shifter::windowFor(c.clock), c.window) << c.clock;
    ShiftRig r("KT_Effect_Nshift", c.clock);
    EXPECT_EQ(r.fx->window.load(), c.window) << c.clock;
  }
  Rig rig;
  auto* fresh = rig.make<KT_Effect_Shifter>("KT_Effect_Shift");
  EXPECT_EQ(fresh->window.load(), 8388608u);  // 512 samples before any clock
}

// With no shift the first tap has weight 0 and the second, one window back,
// weight 1: the output is the input delayed by the window.
TEST(Shifter, NoShiftDelaysByOneWindow) {
  struct Case {
    const char* cls;
    int32_t clock;
    int64_t delay;     // in 1/16384 sample
    const char* mode;  // ignored: the result is always written as it is
  } cases[] = {{"KT_Effect_Nshift", 48000, 512 * 16384, "set"},
               {"KT_Effect_Shift", 48000, 512 * 16384, "sbn"},
               {"KT_Effect_Nshift", 44100, 7707033, "add"},  // 470.4 samples, interpolated
               {"KT_Effect_Shift", 44100, 7707033, "set"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " at " + std::to_string(c.clock));
    ShiftRig r(c.cls, c.clock);
    KT_exec("%o -mode %s", r.fx, c.mode);
    const std::vector<int32_t> y = r.run(ramp(4 * kBlock));
    for (int k = 2 * kBlock; k < 4 * kBlock; ++k) {
      // 65536 (k - delay / 16384), exact for this ramp.
      const int64_t expected = 65536 * static_cast<int64_t>(k) - 4 * c.delay;
      ASSERT_EQ(y[k], expected) << "sample " << k;
    }
  }
}

TEST(Shifter, ReadsInterpolateBetweenNeighbours) {
  std::vector<int32_t> ring(KT_Effect_Shifter::ringLength, 0);
  // w = 8190: the sample written 1 ago is at 8191, 2 ago wraps to 0.
  ring[8190] = 3 << 20;
  ring[8191] = 1 << 20;
  ring[0] = -(1 << 20);
  struct Case {
    int64_t delay;
    int32_t shift64, nshift;
  } cases[] = {
      {0, 3 << 20, 3 << 20},
      {16384, 1 << 20, 1 << 20},
      {16384 + 4096, 1 << 19, 1 << 19},         // a quarter of the way from 1 to -1
      {-4096, 3 << 20 | 1 << 19, 3 << 20 | 1 << 19},  // before the newest: extrapolated
      {8192LL * 16384 + 16384, 1 << 20, 1 << 20},   // a whole ring further is the same place
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KT_shift_read(ring.data(), 8190, c.delay), c.shift64) << c.delay;
    EXPECT_EQ(KT_nshift_read(ring.data(), 8190, c.delay), c.nshift) << c.delay;
  }
  // Nshift drops the low 14 bits before weighting, Shift after.
  ring[8190] = (3 << 20) + 16383;
  ring[8191] = (1 << 20) + 16383;
  EXPECT_EQ(KT_shift_read(ring.data(), 8190, 8192), (2 << 20) + 16383);
  EXPECT_EQ(KT_nshift_read(ring.data(), 8190, 8192), 2 << 20);
}

TEST(Shifter, OptionsTruncateAndShiftRefusesARatioOfZero) {
  Rig rig;
  KT_Object* shift = rig.make("KT_Effect_Shift");
  KT_Object* nshift = rig.make("KT_Effect_Nshift");
  for (KT_Object* o : {shift, nshift}) {
    EXPECT_EQ(query_int(o, "%o -s -8192.7 -s"), -8192);
    EXPECT_EQ(query_int(o, "%o -p 100.9 -p"), 100);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(query_int(shift, "%o -s 16384 -s"), -8192);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("spcpp: s 16384 refused"), std::string::npos) << said;
  EXPECT_EQ(query_int(shift, "%o -s 16384.5 -s"), -8192);
  EXPECT_EQ(query_int(shift, "%o -s 16383 -s"), 16383);
  // Nshift has no divisor: the pitch simply stops.
  EXPECT_EQ(query_int(nshift, "%o -s 16384 -s"), 16384);
}

TEST(Shifter, PhaseReturnsIntoTheWindowAndStaysThere) {
  const int32_t window = 8388608;
  struct Case {
    const char* cls;
    int32_t shift, phase;
  } cases[] = {{"KT_Effect_Nshift", 8192, 0},        {"KT_Effect_Shift", -16384, 0},
               {"KT_Effect_Shift", 100, 3 * window}, {"KT_Effect_Nshift", -5000, -2 * window},
               {"KT_Effect_Shift", 16383, window}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " -s " + std::to_string(c.shift) + " -p " + std::to_string(c.phase));
    ShiftRig r(c.cls, 48000);
    KT_exec("%o -s %i -p %i", r.fx, c.shift, c.phase);
    r.run(std::vector<int32_t>(kBlock, 1 << 28));
    const int32_t p = r.fx->phase.load();
    EXPECT_GE(p, 0);
    EXPECT_LT(p, window);
  }
}

TEST(Shifter, WithoutAWindowTheOutputIsSilent) {
  for (const char* cls : {"KT_Effect_Nshift", "KT_Effect_Shift"}) {
    ShiftRig r(cls, 0);
    KT_exec("%o -s -16384", r.fx);
    EXPECT_EQ(r.run(ramp(2 * kBlock)), std::vector<int32_t>(2 * kBlock, 0)) << cls;
  }
}

TEST(Shifter, ResetClearsBothRingsAndKeepsThePhase) {
  ShiftRig r("KT_Effect_Shift", 48000);
  KT_exec("%o -s 1000", r.fx);
  r.run(ramp(kBlock));
  const int32_t phase = r.fx->phase.load();
  ASSERT_NE(phase, 0);
  KT_exec("%o -on 0", r.fx);
  r.run(ramp(kBlock));  // the fade-out block, then reset
  EXPECT_EQ(std::count(r.fx->inputRing, r.fx->inputRing + KT_Effect_Shifter::ringLength, 0), KT_Effect_Shifter::ringLength);
  EXPECT_EQ(std::count(r.fx->outputRing, r.fx->outputRing + KT_Effect_Shifter::ringLength, 0), KT_Effect_Shifter::ringLength);
  EXPECT_EQ(r.fx->phase.load(), phase + kBlock * 1000);
}

// Magnitude of the component of y at `cycles` per sample, averaged over
// chunks of `chunk` samples in [from, to): the taps jump once a window, so
// only short stretches hold one phase.
double component(const std::vector<int32_t>& y, int from, int to, double cycles, int chunk) {
  double sum = 0;
  int chunks = 0;
  for (int a = from; a + chunk <= to; a += chunk, ++chunks) {
    long double re = 0, im = 0;
    for (int k = a; k < a + chunk; ++k) {
      re += y[k] * std::cos(2 * M_PI * cycles * k);
      im += y[k] * std::sin(2 * M_PI * cycles * k);
    }
    sum += static_cast<double>(2 * std::sqrt(re * re + im * im) / chunk);
  }
  return sum / chunks;
}

// Mean shortfall of the peaks of successive periods from `amplitude`.
double dips(const std::vector<int32_t>& y, int from, int to, int period, double amplitude) {
  double sum = 0;
  int periods = 0;
  for (int a = from; a + period <= to; a += period, ++periods) {
    double peak = 0;
    for (int k = a; k < a + period; ++k) peak = std::max(peak, std::abs(static_cast<double>(y[k])));
    sum += std::max(0.0, 1.0 - peak / amplitude);
  }
  return sum / periods;
}

// An octave up and an octave down on a 500 Hz sine at 48 kHz.
TEST(Shifter, OctavesMoveTheFrequencyAndShiftEvensTheLevel) {
  const double cycles = 1.0 / 96;
  const double amplitude = 0.25 * KT_SAMPLE_ONE;
  std::vector<int32_t> x(40 * kBlock);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<int32_t>(amplitude * std::sin(2 * M_PI * cycles * k));
  const int from = 8 * kBlock, to = 40 * kBlock;
  struct Case {
    int32_t shift;
    double ratio;
  } cases[] = {{-16384, 2.0}, {8192, 0.5}};
  for (const Case& c : cases) {
    double dipsOf[2];
    for (int i = 0; i < 2; ++i) {
      const char* cls = i == 0 ? "KT_Effect_Nshift" : "KT_Effect_Shift";
      SCOPED_TRACE(std::string(cls) + " -s " + std::to_string(c.shift));
      ShiftRig r(cls, 48000);
      KT_exec("%o -s %i", r.fx, c.shift);
      const std::vector<int32_t> y = r.run(x);
      const int period = static_cast<int>(96 / c.ratio);
      const double moved = component(y, from, to, c.ratio * cycles, 2 * period);
      EXPECT_GT(moved, 0.5 * amplitude);
      EXPECT_LT(component(y, from, to, cycles, 2 * period), 0.2 * moved);
      dipsOf[i] = dips(y, from, to, period, amplitude);
    }
    // The plain mix of two taps loses a fifth of the level on average; the
    // corrected one keeps most of it.
    EXPECT_LT(dipsOf[1], 0.6 * dipsOf[0]);
  }
}

}  // namespace
