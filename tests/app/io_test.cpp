// Host floats into sample words and back, block at a time: every vector
// form against the one-sample conversions, word for word, on the values
// where a vector's operations could differ from the scalar ones.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "KT/KT/audio/pipe/KT_Sample.h"
#include "../audio/simd_levels.h"
#include "plugin/app/KT_Application_io.h"

namespace {

constexpr int32_t kGuard = 4;
constexpr int32_t kCanary = 0x5A5A5A5A;

std::vector<float> awkward_floats() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v = {0.0f, -0.0f, 1.0f, -1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f),
                          std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f), inf, -inf,
                          std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                          std::bit_cast<float>(0x7F800001u),  // signalling NaN
                          std::bit_cast<float>(0xFFC00123u), std::numeric_limits<float>::denorm_min(),
                          -std::numeric_limits<float>::denorm_min(), std::bit_cast<float>(0x007FFFFFu),
                          std::bit_cast<float>(0x807FFFFFu), std::numeric_limits<float>::min(),
                          -std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 0x1p-30f, -0x1p-30f,
                          0x1.8p-31f, 0.5f, -0.5f, 1.5f, -2.0f};
  std::mt19937 r(5);
  std::uniform_real_distribution<float> u(-1.25f, 1.25f);
  for (int i = 0; i < 40; ++i) v.push_back(u(r));
  return v;
}

std::vector<int32_t> awkward_words() {
  std::vector<int32_t> v = {0, 1, -1, KT_SAMPLE_ONE, -KT_SAMPLE_ONE, INT32_MAX, INT32_MIN, INT32_MAX - 63,
                            (1 << 24) + 1, -((1 << 24) + 1), 0x3FFFFFFF, 0x40000001, 0x7FFFFFC0, 0x7FFFFFBF};
  std::mt19937 r(9);
  for (int i = 0; i < 40; ++i) v.push_back(static_cast<int32_t>(r()));
  return v;
}

TEST(HostConversion, EveryFormConvertsInputLikeTheSampleConversion) {
  const std::vector<float> values = awkward_floats();
  for (int32_t level : simdLevels()) {
    SimdLimit limit(level);
    // Every length up to a few vectors, from every value onwards, so that
    // each value meets each position of a vector and the scalar tail.
    for (int32_t n = 0; n <= 25; ++n) {
      for (std::size_t from = 0; from + static_cast<std::size_t>(n) <= values.size(); from += 3) {
        std::vector<int32_t> out(static_cast<std::size_t>(n + 2 * kGuard), kCanary);
        KT_samples_from_floats(values.data() + from, out.data() + kGuard, n);
        for (int32_t i = 0; i < n; ++i) {
          const float x = values[from + static_cast<std::size_t>(i)];
          ASSERT_EQ(out[static_cast<std::size_t>(kGuard + i)], KT_sample_from_float(x))
              << "level " << level << " n " << n << " value " << x << " (bits " << std::bit_cast<uint32_t>(x) << ")";
        }
        for (int32_t g = 0; g < kGuard; ++g) {
          ASSERT_EQ(out[static_cast<std::size_t>(g)], kCanary);
          ASSERT_EQ(out[static_cast<std::size_t>(kGuard + n + g)], kCanary) << "written past n = " << n;
        }
      }
    }
  }
  // The scalar conversion itself, at the limits that matter.
  EXPECT_EQ(KT_sample_from_float(std::numeric_limits<float>::quiet_NaN()), -KT_SAMPLE_ONE);
  EXPECT_EQ(KT_sample_from_float(2.0f), KT_SAMPLE_ONE);
  EXPECT_EQ(KT_sample_from_float(-std::numeric_limits<float>::infinity()), -KT_SAMPLE_ONE);
}

TEST(HostConversion, NoInputChannelReadsSilence) {
  std::vector<int32_t> out(19, kCanary);
  KT_samples_from_floats(nullptr, out.data(), 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0);
  EXPECT_EQ(out[17], kCanary);
}

TEST(HostConversion, EveryFormConvertsOutputLikeTheSampleConversion) {
  const std::vector<int32_t> words = awkward_words();
  const float canary = std::bit_cast<float>(0x7FC0BEEFu);
  for (int32_t level : simdLevels()) {
    SimdLimit limit(level);
    for (int32_t n = 0; n <= 25; ++n) {
      for (std::size_t from = 0; from + static_cast<std::size_t>(n) <= words.size(); from += 5) {
        // Both channels, then each one alone.
        for (int channels = 0; channels < 3; ++channels) {
          std::vector<float> a(static_cast<std::size_t>(n + 2 * kGuard), canary), b = a;
          float* out0 = channels == 2 ? nullptr : a.data() + kGuard;
          float* out1 = channels == 1 ? nullptr : b.data() + kGuard;
          KT_floats_from_samples(words.data() + from, out0, out1, n);
          for (int32_t i = 0; i < n + 2 * kGuard; ++i) {
            const bool inside = i >= kGuard && i < kGuard + n;
            const uint32_t want = std::bit_cast<uint32_t>(
                inside ? KT_sample_to_float(words[from + static_cast<std::size_t>(i - kGuard)]) : canary);
            const std::size_t at = static_cast<std::size_t>(i);
            ASSERT_EQ(std::bit_cast<uint32_t>(a[at]), out0 ? want : std::bit_cast<uint32_t>(canary))
                << "level " << level << " n " << n << " at " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(b[at]), out1 ? want : std::bit_cast<uint32_t>(canary))
                << "level " << level << " n " << n << " at " << i;
          }
        }
      }
    }
  }
}

}  // namespace
