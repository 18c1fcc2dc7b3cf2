// The frequency multipliers against a model that keeps the written signal
// on an unbounded tape instead of a ring, and against their figures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Freqmul.h"
#include "oracle.h"
#include "rig.h"

namespace {

// ---- Reference model -------------------------------------------------------

// Positions count every word ever written; position 0 is never written, and
// positions not yet written (or behind 0) read the cleared ring. Valid while
// fewer words are written than the ring holds.
struct RefMultiplier {
  bool smooth = false;  // Nefreqmul
  int k = 2;
  int clock = 44100;
  double rand = 0.6, stab = 0.7;
  std::vector<int32_t> tape = std::vector<int32_t>(1, 0);
  int64_t write = 0, start = 0, read = 0;
  int32_t previous = -1;
  double average = 0.0;

  int32_t at(int64_t p) const { return p >= 0 && p < static_cast<int64_t>(tape.size()) ? tape[p] : 0; }
  void put(int64_t p, int32_t v) {
    if (p >= static_cast<int64_t>(tape.size())) tape.resize(p + 1, 0);
    tape[p] = v;
  }
  static int32_t truncated(long double v) {
    if (v >= 2147483647.0L) return INT32_MAX;
    if (v <= -2147483648.0L) return INT32_MIN;
    return static_cast<int32_t>(std::trunc(v));
  }

  std::vector<int32_t> block(const std::vector<int32_t>& x) {
    const double lagSamples = clock * static_cast<double>(0.02f);
    for (int32_t v : x) {
      ++write;
      const bool crossing = previous < 0 && v >= 0;
      const int64_t length = write - start;
      bool stands = crossing;
      const double rise = static_cast<float>(oracle::low32(int64_t{v} - previous));
      if (smooth && crossing && average > 0.1) {
        const double ratio = rise / average;
        stands = (ratio <= 1.0 && ratio >= rand) || length > lagSamples;
      }
      if (stands) {
        const int64_t h = write;
        if (!smooth) {
          for (int copy = 1; copy < k; ++copy) {
            for (int64_t i = 0; i < length; ++i) put(write++, at(start + i));
          }
        } else {
          const long double offset = static_cast<long double>(v) + previous;
          for (int j = 0; j <= k - 2; ++j) {
            for (int64_t i = 0; i < length; ++i) {
              const long double forward = at(start + i), reversed = offset - at(h - 1 - i);
              long double value = forward;
              if (j % 2 == 0 && j == k - 2) {
                value = (i * forward + (length - i) * reversed) / length;
              } else if (j % 2 == 0) {
                value = reversed - offset * i / length;
              }
              put(write++, truncated(value));
            }
          }
          average = (1.0 - stab) * rise + stab * average;
        }
        start = write;
      }
      put(write, v);
      previous = v;
    }
    const int64_t n = static_cast<int64_t>(x.size());
    const int64_t lag = smooth ? static_cast<int64_t>(lagSamples * k) : static_cast<int64_t>(lagSamples + n * k);
    std::vector<int32_t> out;
    for (int64_t m = 0; m < n; ++m) out.push_back(at(read - lag + m * k));
    read += n * k;
    return out;
  }
};

// A rough periodic signal: a sine whose period drifts, with some noise.
std::vector<int32_t> wobble(int n, std::mt19937& g, double& phase) {
  std::normal_distribution<double> noise(0.0, 0.01);
  std::vector<int32_t> v(n);
  for (int t = 0; t < n; ++t) {
    phase += 2 * M_PI / (30.0 + 10.0 * std::sin(phase * 0.01));
    v[t] = static_cast<int32_t>((0.6 * std::sin(phase) + noise(g)) * KT_SAMPLE_ONE);
  }
  return v;
}

struct Multiplier {
  const char* cls;
  bool smooth;
  int k;
};

TEST(Freqmul, MatchesTheTapeModel) {
  const Multiplier setups[] = {
      {"KT_Effect_Freqmul", false, 1}, {"KT_Effect_Freqmul", false, 2},   {"KT_Effect_Freqmul", false, 3},
      {"KT_Effect_Nefreqmul", true, 1}, {"KT_Effect_Nefreqmul", true, 2}, {"KT_Effect_Nefreqmul", true, 3},
      {"KT_Effect_Nefreqmul", true, 4},
  };
  constexpr int capacity = 64;
  for (const Multiplier& s : setups) {
    SCOPED_TRACE(std::string(s.cls) + " k " + std::to_string(s.k));
    std::mt19937 g(s.k);
    Rig rig(capacity);
    KT_Buffer* in = rig.buffer();
    KT_Buffer* out = rig.buffer();
    rig.make((std::string(s.cls) + " -clock 44100 -k %i -i %o -o %o").c_str(), s.k, in, out);
    RefMultiplier ref;
    ref.smooth = s.smooth;
    ref.k = s.k;
    double phase = 0.3;
    int64_t samples = 0;
    // Stay clear of the ring's wrap, which the tape does not model.
    while (ref.write + capacity * s.k * 2 < (s.smooth ? 32768 : 16384) - 2048) {
      const int n = 1 + static_cast<int>(g() % capacity);
      KT_exec("%o -bl %i", rig.pipe, n);
      const std::vector<int32_t> x = wobble(n, g, phase);
      Rig::fill(in, x);
      rig.run();
      ASSERT_EQ(Rig::samples(out), ref.block(x)) << "after " << samples << " samples";
      samples += n;
    }
    EXPECT_GT(samples, 2000);
  }
}

// ---- Figures ---------------------------------------------------------------------

TEST(Freqmul, FactorOneIsAPlainDelay) {
  // 0.02 as a float is just below 0.02, so clock * lag truncates one lower;
  // the write position runs one sample ahead of the read.
  struct Case {
    const char* cls;
    int clock;
    int delay;
  } cases[] = {
      {"KT_Effect_Freqmul", 44100, 881 + 64 + 1},
      {"KT_Effect_Freqmul", 48000, 959 + 64 + 1},
      {"KT_Effect_Nefreqmul", 44100, 881 + 1},
      {"KT_Effect_Nefreqmul", 48000, 959 + 1},
  };
  constexpr int n = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.clock));
    std::mt19937 g(c.clock);
    Rig rig(n);
    KT_Buffer* in = rig.buffer();
    KT_Buffer* out = rig.buffer();
    rig.make((std::string(c.cls) + " -k 1 -clock %i -i %o -o %o").c_str(), c.clock, in, out);
    std::vector<int32_t> x, y;
    for (int block = 0; block < 24; ++block) {
      std::vector<int32_t> v(n);
      for (int32_t& s : v) s = static_cast<int32_t>(g()) / 2;
      Rig::fill(in, v);
      rig.run();
      x.insert(x.end(), v.begin(), v.end());
      for (int32_t s : Rig::samples(out)) y.push_back(s);
    }
    for (int t = 0; t < static_cast<int>(y.size()); ++t) ASSERT_EQ(y[t], t >= c.delay ? x[t - c.delay] : 0) << t;
  }
}

TEST(Freqmul, RepeatsEachPeriodKTimesAsOften) {
  constexpr int n = 64, period = 60;
  std::vector<int32_t> shape(period);
  for (int t = 0; t < period; ++t) shape[t] = static_cast<int32_t>(0.5 * std::sin(2 * M_PI * (t + 0.5) / period) * KT_SAMPLE_ONE);
  for (int k : {2, 3}) {
    SCOPED_TRACE(k);
    Rig rig(n);
    KT_Buffer* in = rig.buffer();
    KT_Buffer* out = rig.buffer();
    rig.make("KT_Effect_Freqmul -clock 44100 -k %i -i %o -o %o", k, in, out);
    std::vector<int32_t> y;
    for (int block = 0, t = 0; block < 60; ++block) {
      std::vector<int32_t> v(n);
      for (int32_t& s : v) s = shape[t++ % period];
      Rig::fill(in, v);
      rig.run();
      for (int32_t s : Rig::samples(out)) y.push_back(s);
    }
    // Late in the run the output is the input period taken every k-th
    // sample: period / k samples long.
    const int from = static_cast<int>(y.size()) - 4 * period;
    auto matches = [&](int phase) {
      for (int t = from; t < static_cast<int>(y.size()); ++t) {
        if (y[t] != shape[(phase + (t - from) * k) % period]) return false;
      }
      return true;
    };
    int phases = 0;
    for (int p = 0; p < period; ++p) phases += matches(p);
    EXPECT_EQ(phases, 1);
  }
}

TEST(Nefreqmul, AcceptsCrossingsWhoseRiseResemblesTheAverage) {
  struct Crossing {
    int32_t rise;
    int halfPeriod;  // samples on each side of the crossing
    bool stands;
  } crossings[] = {
      {1000, 10, true},   // the average is 0 after reset: any crossing stands
      {300, 10, true},    // ratio 1.0
      {400, 10, false},   // above the average
      {150, 10, false},   // ratio 0.5, below rand
      {200, 10, true},    // ratio 2/3
      {10000, 1000, true},  // too steep, but the period is longer than the lag
      {3000, 10, true},
  };
  constexpr int capacity = 1024;
  Rig rig(capacity);
  KT_Buffer* in = rig.buffer();
  KT_Buffer* out = rig.buffer();
  auto* e = rig.make<KT_Effect_Nefreqmul>("KT_Effect_Nefreqmul -k 1 -clock 44100 -i %o -o %o", in, out);
  double average = 0.0;
  auto feed = [&](const std::vector<int32_t>& v) {
    KT_exec("%o -bl %i", rig.pipe, static_cast<int>(v.size()));
    Rig::fill(in, v);
    rig.run();
  };
  auto cross = [&](const Crossing& c) {
    feed(std::vector<int32_t>(c.halfPeriod, -c.rise / 2));
    const uint32_t startBefore = e->periodStart;
    feed({c.rise - c.rise / 2});  // the crossing itself
    EXPECT_EQ(e->periodStart == e->writePosition, c.stands);
    if (c.stands) {
      average = 0.3 * c.rise + 0.7 * average;
    } else {
      EXPECT_EQ(e->periodStart, startBefore);
    }
    EXPECT_DOUBLE_EQ(e->averageSlope, average);
    feed(std::vector<int32_t>(c.halfPeriod - 1, c.rise / 2));
  };
  for (const Crossing& c : crossings) {
    SCOPED_TRACE(c.rise);
    cross(c);
  }
  // Switching off resets the average: a crossing far below it stands again.
  KT_exec("%o -on 0", e);
  rig.run();
  KT_exec("%o -on 1", e);
  average = 0.0;
  cross({400, 10, true});
}

TEST(Nefreqmul, WritesInSetAddsInAddAndLeavesTheOutputOtherwise) {
  constexpr int n = 32;
  std::mt19937 g(5);
  std::vector<int32_t> d(n);
  for (int32_t& s : d) s = static_cast<int32_t>(g());
  auto run = [&](const char* cls, const char* mode) {
    Rig rig(n);
    double phase = 0.0;
    std::mt19937 signal(9);
    KT_Buffer* in = rig.buffer();
    KT_Buffer* out = rig.buffer();
    rig.make((std::string(cls) + " -k 2 -clock 1000 -i %o -o %o -mode %s").c_str(), in, out, mode);
    std::vector<int32_t> y;
    for (int block = 0; block < 6; ++block) {
      Rig::fill(in, wobble(n, signal, phase));
      Rig::fill(out, d);
      rig.run();
      for (int32_t s : Rig::samples(out)) y.push_back(s);
    }
    return y;
  };
  for (const char* cls : {"KT_Effect_Nefreqmul", "KT_Effect_Freqmul"}) {
    const std::vector<int32_t> v = run(cls, "set");
    int nonzero = 0;
    for (int32_t s : v) nonzero += s != 0;
    EXPECT_GT(nonzero, n) << cls;  // the lag has passed: the signal is heard
    for (int m = 1; m < KT_MODES; ++m) {
      const bool honours = std::string(cls) == "KT_Effect_Nefreqmul";
      const std::vector<int32_t> y = run(cls, KT_Effect::modeNames[m]);
      for (std::size_t t = 0; t < y.size(); ++t) {
        int32_t want = v[t];
        if (honours) want = m == KT_MODE_ADD ? oracle::low32(int64_t{d[t % n]} + v[t]) : d[t % n];
        ASSERT_EQ(y[t], want) << cls << " " << KT_Effect::modeNames[m] << " " << t;
      }
    }
  }
}

// ---- Options ---------------------------------------------------------------------

TEST(Freqmul, FactorsOutsideTheRingAreRefused) {
  struct Case {
    const char* cls;
    const char* k;
    int32_t after;
    bool refused;
  } cases[] = {
      {"KT_Effect_Freqmul", "0", 2, true},          {"KT_Effect_Freqmul", "-3", 2, true},
      {"KT_Effect_Freqmul", "0.9", 2, true},        {"KT_Effect_Freqmul", "8193", 2, true},
      {"KT_Effect_Freqmul", "-1e10", 2, true},      {"KT_Effect_Freqmul", "3.9", 3, false},
      {"KT_Effect_Freqmul", "8192", 8192, false},   {"KT_Effect_Nefreqmul", "0", 2, true},
      {"KT_Effect_Nefreqmul", "16385", 2, true},    {"KT_Effect_Nefreqmul", "16384", 16384, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " -k " + c.k);
    Rig rig(256);
    KT_Buffer* in = rig.buffer();
    KT_Buffer* out = rig.buffer();
    KT_Object* e = rig.make((std::string(c.cls) + " -clock 44100 -i %o -o %o").c_str(), in, out);
    const std::string said = printed([&] { KT_exec((std::string("%o -k ") + c.k).c_str(), e); });
    EXPECT_EQ(said.find(std::string("spcpp: ") + c.cls + " -k: ") != std::string::npos, c.refused) << said;
    EXPECT_EQ(query_int(e, "%o -k"), c.after);
    // The largest factors run within the ring too.
    std::vector<int32_t> x(256);
    for (int t = 0; t < 256; ++t) x[t] = t % 16 < 8 ? -1000 : 1000;
    Rig::fill(in, x);
    rig.run(2);
  }
}

TEST(Nefreqmul, RandAndStabAreReals) {
  Rig rig;
  KT_Object* e = rig.make("KT_Effect_Nefreqmul");
  EXPECT_FLOAT_EQ(query_real(e, "%o -rand"), 0.6f);
  EXPECT_FLOAT_EQ(query_real(e, "%o -stab"), 0.7f);
  EXPECT_FLOAT_EQ(query_real(e, "%o -rand 1 -rand"), 1.0f);
  EXPECT_FLOAT_EQ(query_real(e, "%o -stab 0.25 -stab"), 0.25f);
  EXPECT_EQ(query_int(e, "%o -k"), 2);
}

}  // namespace
