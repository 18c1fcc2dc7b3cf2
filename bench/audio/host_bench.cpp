// The plug-in as the host drives it: float blocks in and out of
// KT_Application::process, at the block sizes hosts use ("realtime", audio
// seconds per second at 48 kHz), and the float conversions alone at every
// SIMD level the processor offers ("per_sample").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "KT/KT/audio/kernels/KT_Simd.h"
#include "plugin/app/KT_Application.h"
#include "plugin/app/KT_Application_io.h"
#if KT_BENCH_HAVE_RESOURCES
#include "resources/ventrix_resources.h"
#endif

namespace {

double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

std::vector<float> riff(std::size_t frames) {
  std::vector<float> x(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    x[k] = static_cast<float>(0.6 * std::sin(k * 2 * std::numbers::pi * 110 / 48000) * std::exp(-1e-4 * (k % 19200)));
  }
  return x;
}

// The application at its defaults, fed host blocks of range(0) frames.
void BM_Host_Process(benchmark::State& state) {
#if KT_BENCH_HAVE_RESOURCES
  ventrix_install_resources();
#endif
  const auto frames = static_cast<int32_t>(state.range(0));
  KT_Application app;
  app.build();
  app.clock = 48000;
  app.distributeClock();
  const std::vector<float> input = riff(48000);
  std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
  std::vector<float> in(left.size());
  float* outputs[2] = {left.data(), right.data()};
  std::size_t at = 0;
  for (auto _ : state) {
    for (int32_t k = 0; k < frames; ++k) in[static_cast<std::size_t>(k)] = input[(at + static_cast<std::size_t>(k)) % input.size()];
    at += static_cast<std::size_t>(frames);
    float* inputs[2] = {in.data(), in.data()};
    app.process(inputs, outputs, frames);
    benchmark::ClobberMemory();
  }
  state.counters["realtime"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
  app.destroyObjects();
}
BENCHMARK(BM_Host_Process)->Arg(32)->Arg(256)->Arg(4096)->ComputeStatistics("max", maximum);

// range(0): the SIMD level; range(1): 0 converts in, 1 converts out to two
// channels, 2 converts in a fade into the denormal range.
void BM_Host_Conversion(benchmark::State& state) {
  KT_simd_limit(static_cast<int32_t>(state.range(0)));
  if (KT_simd_level() != state.range(0)) {
    KT_simd_limit(KT_SIMD_BEST);
    state.SkipWithError("level not offered by this processor");
    return;
  }
  const int32_t n = 512;
  std::vector<float> x = riff(n);
  if (state.range(1) == 2) {
    for (int32_t k = 0; k < n; ++k) x[static_cast<std::size_t>(k)] *= 1e-38f * static_cast<float>(n - k) / n;
  }
  std::vector<int32_t> words(n);
  std::vector<float> a(n), b(n);
  KT_samples_from_floats(x.data(), words.data(), n);
  for (auto _ : state) {
    if (state.range(1) != 1) {
      KT_samples_from_floats(x.data(), words.data(), n);
    } else {
      KT_floats_from_samples(words.data(), a.data(), b.data(), n);
    }
    benchmark::ClobberMemory();
  }
  KT_simd_limit(KT_SIMD_BEST);
  state.counters["per_sample"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Host_Conversion)
    ->ArgsProduct({{KT_SIMD_SSE2, KT_SIMD_AVX2}, {0, 1, 2}})
    ->ComputeStatistics("min", minimum);

}  // namespace

BENCHMARK_MAIN();
