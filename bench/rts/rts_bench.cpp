// Cost of KT_Rts::copyBuffer per sample ("per_sample", in seconds with an SI
// prefix) for the conversions the back-ends meet in one period: a JACK port
// (float to float), an ALSA interleaved stereo period in and out (32-, 24-
// and 16-bit integers).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KT/KT/Rts/KT_Rts.h"

namespace {

constexpr int32_t kFrames = 256;

void copy(benchmark::State& state, uint32_t fromFormat, uint32_t toFormat) {
  const uint32_t fromStride = fromFormat & 0xFF, toStride = toFormat & 0xFF;
  std::vector<uint8_t> from(static_cast<size_t>(kFrames) * fromStride), to(static_cast<size_t>(kFrames) * toStride);
  // A full-scale sine in whatever the source holds.
  for (int32_t i = 0; i < kFrames; ++i) {
    const double x = 0.9 * std::sin(0.05 * i);
    uint8_t* p = &from[static_cast<size_t>(i) * fromStride];
    if (fromFormat >> 24 & 1) {
      const float f = static_cast<float>(x);
      std::memcpy(p, &f, sizeof f);
    } else {
      const auto v = static_cast<uint32_t>(static_cast<int32_t>(x * 2147483647.0));
      const uint32_t bytes = ((fromFormat >> 8 & 0xFF) + (fromFormat >> 16 & 0xFF)) / 8;
      for (uint32_t b = 0; b < bytes; ++b) p[b] = static_cast<uint8_t>(v >> (8 * (4 - bytes + b)));
    }
  }
  KT_Rts::Chan src("from", fromFormat, kFrames), dst("to", toFormat, kFrames);
  src.data = from.data();
  dst.data = to.data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(KT_Rts::copyBuffer(&dst, &src));
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const uint32_t F32 = KT_Rts::formatFloat32;
BENCHMARK_CAPTURE(copy, jack_float_to_float, F32, F32);
BENCHMARK_CAPTURE(copy, alsa_s32_stereo_in, KT_Rts::formatWord(8, 32), F32);
BENCHMARK_CAPTURE(copy, alsa_s32_stereo_out, F32, KT_Rts::formatWord(8, 32));
BENCHMARK_CAPTURE(copy, alsa_s24_3le_stereo_out, F32, KT_Rts::formatWord(6, 24));
BENCHMARK_CAPTURE(copy, alsa_s16_stereo_out, F32, KT_Rts::formatWord(4, 16));

}  // namespace

BENCHMARK_MAIN();
