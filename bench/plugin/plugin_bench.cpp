// The whole plug-in through processReplacing, as a host drives it. The
// "rtf" counter is the real-time factor: seconds of audio per second of
// processing on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "plugin/vst/KT_Main_Vst.h"
#include "resources/ventrix_resources.h"

namespace {

intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

void processReplacing(benchmark::State& state) {
  static const bool resources = (ventrix_install_resources(), true);
  (void)resources;
  const auto rate = static_cast<float>(state.range(0));
  const auto block = static_cast<int32_t>(state.range(1));
  AEffect* e = (new KT_Main_Vst(&host))->getAeffect();
  e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, rate);
  e->dispatcher(e, effSetBlockSize, 0, block, nullptr, 0.0f);
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

  std::vector<float> in(static_cast<size_t>(block)), left(in.size()), right(in.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.7f * std::sin(0.031f * static_cast<float>(i));
  float* ins[] = {in.data()};
  float* outs[] = {left.data(), right.data()};
  for (auto _ : state) {
    e->processReplacing(e, ins, outs, block);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  const double audioSeconds = static_cast<double>(state.iterations()) * block / rate;
  state.counters["rtf"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

BENCHMARK(processReplacing)
    ->ArgNames({"rate", "block"})
    ->ArgsProduct({{44100, 48000}, {64, 512, 1300}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
