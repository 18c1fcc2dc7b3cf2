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
#include "tests/app/app_cases.h"
#include "tests/app/app_access.h"
#include "plugin/app/KT_Application_graph.h"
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

// The output fixture's inputs and parameter sets, 48 kHz, blocks of 256
// ("realtime"): range(0) picks the case (the label names it). The cost
// should not depend on the input's level, and the parameter sets should
// stay near the defaults' speed.
void BM_Host_Cases(benchmark::State& state) {
#if KT_BENCH_HAVE_RESOURCES
  ventrix_install_resources();
#endif
  using app_cases::Signal;
  struct Case {
    const char* name;
    Signal signal;
    uint32_t seed;      // of the random set, 0 for none
    int hardClip;       // 1, 2 with asymmetry, 0 for none
  };
  static const Case table[] = {{"defaults", Signal::Pluck, 0, 0},   {"silence", Signal::Silence, 0, 0},
                               {"tiny", Signal::Tiny, 0, 0},         {"fullscale", Signal::FullScale, 0, 0},
                               {"loud", Signal::Loud, 0, 0},         {"random1", Signal::Pluck, 1, 0},
                               {"random2", Signal::Pluck, 2, 0},     {"random3", Signal::Pluck, 3, 0},
                               {"random4", Signal::Pluck, 4, 0},     {"random5", Signal::Pluck, 5, 0},
                               {"random6", Signal::Pluck, 6, 0},     {"random7", Signal::Pluck, 7, 0},
                               {"random8", Signal::Pluck, 8, 0},     {"hardclip", Signal::Loud, 0, 1},
                               {"hardclip-asym", Signal::Loud, 0, 2}};
  const Case& c = table[state.range(0)];
  constexpr int32_t frames = 256;
  KT_Application app;
  app.build();
  app.clock = 48000;
  app.distributeClock();
  if (c.seed) app_cases::randomParameters(app, c.seed * 7919u);
  if (c.hardClip) app_cases::hardClip(app, c.hardClip == 2);
  const std::vector<float> input = app_cases::signal(c.signal, 48000, 3);
  std::vector<float> left(frames), right(frames);
  float* outputs[2] = {left.data(), right.data()};
  std::size_t at = 0;
  for (auto _ : state) {
    float* inputs[1] = {const_cast<float*>(input.data()) + at};
    at = (at + frames) % (input.size() - frames);
    app.process(inputs, outputs, frames);
    benchmark::ClobberMemory();
  }
  // The label says which bands and speaker the set left on, so that a slow
  // case can be told from one that simply has less to do.
  KT_Graph& g = KT_ApplicationTestAccess(app).graph();
  std::string label = std::string(c.name) + " bands ";
  for (int b = 0; b < 3; ++b) label += g.fx.shaper[b]->on.load() ? '1' : '-';
  label += g.fx.speakerOut->on.load() ? " speaker" : "";
  state.SetLabel(label);
  state.counters["realtime"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
  app.destroyObjects();
}
BENCHMARK(BM_Host_Cases)->DenseRange(0, 14)->ComputeStatistics("max", maximum);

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
