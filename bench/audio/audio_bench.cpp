// Kernel costs per sample ("per_sample", in seconds with an SI prefix), and
// the real-time factor of the plug-in's whole graph at 48 kHz in 512-sample
// blocks ("realtime", audio seconds processed per second; shown as a rate).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "KT/KT_interp.h"
#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/audio/kernels/KT_Kernels.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "plugin/app/KT_Application.h"
#include "plugin/app/KT_Plugin.h"
#include "tools/ventrix/bench.h"
#if KT_BENCH_HAVE_RESOURCES
#include "resources/ventrix_resources.h"
#endif
#include "plugin/app/KT_Application_graph.h"
#include "tests/app/app_access.h"

namespace {

// One effect in its own pipe over buffers of n samples.
class Single {
 public:
  KT_Soundpipe* pipe = nullptr;
  KT_Buffer *in = nullptr, *in2 = nullptr, *out = nullptr;
  KT_Object* effect = nullptr;
  std::vector<int32_t> signal;

  Single(int32_t n, int32_t outLength, const char* command, int32_t amplitude) {
    KT_Object* o = nullptr;
    KT_exec("KT_Soundpipe -bl %i", &o, n);
    pipe = static_cast<KT_Soundpipe*>(o);
    KT_exec("KT_Buffer", &o);
    in = static_cast<KT_Buffer*>(o);
    KT_exec("KT_Buffer", &o);
    in2 = static_cast<KT_Buffer*>(o);
    KT_exec("KT_Buffer -l %i", &o, outLength);
    out = static_cast<KT_Buffer*>(o);
    KT_exec(command, &effect, in, out, in2);
    KT_exec("%o -e", pipe, nullptr);
    std::mt19937 g(1);
    std::uniform_int_distribution<int32_t> d(-amplitude, amplitude);
    signal.resize(static_cast<std::size_t>(n));
    for (auto& x : signal) x = d(g);
    for (int32_t k = 0; k < n; ++k) in->mainHalf[k] = in2->mainHalf[k] = signal[static_cast<std::size_t>(k)];
  }
  ~Single() {
    for (KT_Object* x : {effect, static_cast<KT_Object*>(out), static_cast<KT_Object*>(in2),
                         static_cast<KT_Object*>(in), static_cast<KT_Object*>(pipe)}) {
      KT_exec("%o -delete", x);
    }
  }
};

void run_single(benchmark::State& state, const char* command, int32_t outFactor, int32_t amplitude) {
  const int32_t n = 512;
  Single s(n, n * outFactor, command, amplitude);
  for (auto _ : state) {
    // In-place effects would drive the buffer to a fixed point; refresh it.
    if (s.out == s.in) std::copy(s.signal.begin(), s.signal.end(), s.in->mainHalf);
    s.pipe->process();
    benchmark::ClobberMemory();
  }
  const double samples = static_cast<double>(n) * outFactor;
  state.counters["per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The machine is shared: with --benchmark_repetitions the best run is the
// figure least disturbed by other load. Statistics apply to every counter, so
// both ends are kept: the best per_sample is the "min", the best realtime the "max".
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

#define KERNEL(name, command, factor, amplitude)                                         \
  void BM_##name(benchmark::State& state) { run_single(state, command, factor, amplitude); } \
  BENCHMARK(BM_##name)->ComputeStatistics("min", minimum)

constexpr int32_t kHalf = 0x20000000;
constexpr int32_t kHot = 0x7FFFFFFF;

KERNEL(Zero, "KT_Effect_Zero -o %o", 1, kHalf);
KERNEL(Lopass_set, "KT_Effect_Lopass -clock 48000 -f 1500 -i %o -o %o", 1, kHalf);
KERNEL(Lopass_sub, "KT_Effect_Lopass -clock 48000 -f 1500 -mode sub -i %o -o %o", 1, kHalf);
KERNEL(Hipass, "KT_Effect_Hipass -clock 48000 -f 450 -i %o -o %o", 1, kHalf);
KERNEL(Bapass_set, "KT_Effect_Bapass -clock 48000 -f 1500 -q 0.618 -i %o -o %o", 1, kHalf);
KERNEL(Bapass_sub, "KT_Effect_Bapass -clock 48000 -f 1500 -q 0.618 -mode sub -i %o -o %o", 1, kHalf);
KERNEL(Copy, "KT_Effect_Copy -i %o -o %o", 1, kHalf);
KERNEL(Copy_add, "KT_Effect_Copy -mode add -i %o -o %o", 1, kHalf);
KERNEL(Oper_add, "KT_Effect_Oper -oper add -i1 %o -o %o -i2 %o", 1, kHot);
KERNEL(Oper_mul, "KT_Effect_Oper -oper mul -i1 %o -o %o -i2 %o", 1, kHalf);
KERNEL(Oper_div, "KT_Effect_Oper -oper div -i1 %o -o %o -i2 %o", 1, kHalf);
KERNEL(Koef_mul, "KT_Effect_Koef -oper mul -k 16. -i %o -o %o", 1, kHalf);
KERNEL(Koef_mul_add, "KT_Effect_Koef -oper mul -k 16. -mode add -i %o -o %o", 1, kHalf);
KERNEL(Koef_div, "KT_Effect_Koef -oper div -k 3. -i %o -o %o", 1, kHalf);
KERNEL(Ampdet, "KT_Effect_Ampdet -clock 48000 -f1 5000 -f2 .5 -i %o -o %o", 1, kHalf);
KERNEL(Dist_linear, "KT_Effect_Dist -clock 384000 -d 1.9 -s 0.5 -k 0.01 -i %o -o %o", 1, 0x1000000);
KERNEL(Dist_clipping, "KT_Effect_Dist -clock 384000 -d 0.0001 -s 0.5 -k 0.01 -l 1 -i %o -o %o", 1, kHalf);
// Without bias adaptation (k = 0) the samples are independent of each other.
KERNEL(Dist_clipping_fixed_bias, "KT_Effect_Dist -clock 384000 -d 0.0001 -s 0.5 -k 0 -l 1 -i %o -o %o", 1, kHalf);
KERNEL(Oversam_per_output, "KT_Effect_Oversam -i %o -o %o -k 8", 8, kHalf);
KERNEL(Gtzero, "KT_Effect_Gtzero -l 268435456 -i %o -o %o", 1, kHalf);
KERNEL(Freqmul, "KT_Effect_Freqmul -clock 48000 -k 2 -i %o -o %o", 1, kHalf);
KERNEL(Nefreqmul, "KT_Effect_Nefreqmul -clock 48000 -k 2 -i %o -o %o", 1, kHalf);

// A delay line of one group with range(0) taps and feedback; its tap program
// is compiled before every block.
void BM_Deline(benchmark::State& state) {
  const int32_t n = 512;
  Single s(n, n, "KT_Effect_Deline -clock 48000 -i %o", kHalf);
  KT_Object* reply = nullptr;  // "-g" and "-d" reply with what they create
  KT_exec("%o -g -go %o -ga 1. -gf 0.3", s.effect, &reply, s.out);
  for (int64_t t = 0; t < state.range(0); ++t) {
    KT_exec("%o -d -dt %i -da %f", s.effect, &reply, static_cast<int>(97 + 331 * t), 0.5 / static_cast<double>(t + 1));
  }
  for (auto _ : state) {
    s.pipe->process();
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Deline)->Arg(2)->Arg(32)->ComputeStatistics("min", minimum);

// The fade of a buffer shared by a switching effect and a later reader.
void BM_Crossfade(benchmark::State& state) {
  const int32_t n = 512;
  Single s(n, n, "KT_Effect_Copy -i %o -o %o -mode add", kHalf);
  KT_Object* reader = nullptr;
  KT_exec("KT_Soundpipe %o -b", s.pipe, nullptr);
  KT_exec("KT_Effect_Copy -i %o -o %o", &reader, s.out, s.in2);
  KT_exec("KT_Soundpipe %o -e", s.pipe, nullptr);
  int on = 0;
  for (auto _ : state) {
    state.PauseTiming();  // the command is not the fade's cost
    KT_exec("KT_Effect %o -on %i", s.effect, on);  // every block is a fade block
    on ^= 1;
    state.ResumeTiming();
    s.pipe->process();
  }
  KT_exec("%o -delete", reader);
  state.counters["per_sample"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Crossfade)->ComputeStatistics("min", minimum);

// Every form of the recurrent kernels on the plug-in's lane counts: 3 (the
// bands), 17 (the speaker bank) and 1. "per_sample" is per lane and sample.
template <class Lane>
void run_form(benchmark::State& state, const KT_KernelVariant<Lane>& form, Lane proto) {
  const auto count = static_cast<int32_t>(state.range(0));
  const int32_t n = 512;
  std::mt19937 g(3);
  std::vector<std::vector<int32_t>> in(static_cast<std::size_t>(count)), out(in.size());
  std::vector<Lane> lanes(in.size(), proto);
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i].resize(n);
    out[i].resize(n);
    for (int32_t& x : in[i]) x = static_cast<int32_t>(g()) >> 2;
    lanes[i].in = in[i].data();
    lanes[i].out = out[i].data();
  }
  for (auto _ : state) {
    form.run(lanes.data(), count, n);
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] = benchmark::Counter(static_cast<double>(n) * count,
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class Variant, class Lane>
void register_forms(const char* kernel, const Variant* forms, int32_t count, Lane proto) {
  for (int32_t v = 0; v < count; ++v) {
    if (!forms[v].runnable()) continue;
    const Variant* form = &forms[v];
    benchmark::RegisterBenchmark((std::string(kernel) + "/" + form->name).c_str(),
                                 [form, proto](benchmark::State& st) { run_form(st, *form, proto); })
        ->Arg(1)
        ->Arg(3)
        ->Arg(17)
        ->ComputeStatistics("min", minimum);
  }
}

// Settings of the plug-in's defaults: an 8x-rate band cut, an 8x-rate
// low-pass, a clipping shaper with a wide knee and slow bias.
const int registered = [] {
  register_forms("Form_Bapass", KT_bapass_variants, KT_bapass_variant_count,
                 KT_BapassLane{nullptr, nullptr, KT_MODE_SUB, 15549270, 30858098, 15429049, {0, 0, 0, 0}});
  register_forms("Form_Lopass", KT_lopass_variants, KT_lopass_variant_count,
                 KT_LopassLane{nullptr, nullptr, KT_MODE_SET, 336018578u, 0});
  register_forms("Form_Dist", KT_dist_variants, KT_dist_variant_count,
                 KT_DistLane{nullptr, nullptr, {0, 33825, 2684354, 1}, false, 0});
  return 0;
}();

// The whole graph: 8 buffers, 70 effects, 48 kHz, 512-sample blocks.
void run_graph(benchmark::State& state, KT_Graph& g) {
  const int32_t n = KT_Graph::maxBlock;
  std::vector<int32_t> input(static_cast<std::size_t>(n) * 16);
  for (std::size_t k = 0; k < input.size(); ++k) {
    input[k] = static_cast<int32_t>(0x30000000 * (std::sin(k * 2 * std::numbers::pi * 220 / 48000) + 0.3 * std::sin(k * 0.9)) / 1.3);
  }
  std::size_t block = 0;
  for (auto _ : state) {
    std::copy_n(input.data() + (block++ % 16) * n, n, g.buf_i->mainHalf);
    g.processBlock(n);
    benchmark::ClobberMemory();
  }
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(n) / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["effects"] = static_cast<double>(g.pipe->effects.count);
}

// Exactly the build commands: band filters untuned (they pass silence).
void BM_Graph_AsBuilt(benchmark::State& state) {
  KT_Graph g;
  g.buildGraph();
  g.sendClock(48000);
  run_graph(state, g);
  g.destroyGraph();
}
BENCHMARK(BM_Graph_AsBuilt)->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum);
// The application with its parameter defaults applied: the shapers clip hard.
void BM_Graph_Defaults(benchmark::State& state) {
#if KT_BENCH_HAVE_RESOURCES
  ventrix_install_resources();  // the editor's pictures, which build reads
#endif
  KT_Application app;
  app.build();
  app.clock = 48000;
  app.distributeClock();
  run_graph(state, KT_ApplicationTestAccess(app).graph());
  app.destroyObjects();
}
BENCHMARK(BM_Graph_Defaults)->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum);

// The bound: the defaults' shapers' recurrence alone, one step waiting for
// the last ("per_step"; KT_Plugin::shaperChain), the clock it runs at
// ("cycles" a step, from ventrix::coreClock) and the real-time factor at
// 48 kHz that eight steps a frame would allow with nothing else to do.
void BM_ShaperChain(benchmark::State& state) {
#if KT_BENCH_HAVE_RESOURCES
  ventrix_install_resources();
#endif
  KT_Plugin plugin;
  const int64_t steps = 1 << 16;
  KT_Isa form = KT_ISA_PLAIN;
  for (auto _ : state) form = plugin.shaperChain(steps);
  state.SetLabel(KT_isa_names[form]);
  state.counters["per_step"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bound"] =
      benchmark::Counter(static_cast<double>(steps) / (8.0 * 48000.0), benchmark::Counter::kIsIterationInvariantRate);
  static const double clock = ventrix::coreClock();
  state.counters["cycles"] = benchmark::Counter(static_cast<double>(steps) / clock,
                                                benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ShaperChain)->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum);

}  // namespace

BENCHMARK_MAIN();
