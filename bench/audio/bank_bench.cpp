// The plug-in's speaker bank (17 band-pass filters on one input, each with
// a gain into one sum) as the pipe runs it, at each SIMD level of its one
// pass: "sse2" is the plain group path, filters in lanes and one pass per
// gain. "per_sample" is per input sample of the whole bank.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "KT/KT_interp.h"
#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/effects/KT_Effect_Arith.h"
#include "KT/KT/audio/effects/KT_Effect_Bapass.h"
#include "KT/KT/audio/kernels/KT_Simd.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "plugin/app/KT_Application_graph.h"

namespace {

double minimum(const std::vector<double>& v) {
  double m = v.empty() ? 0 : v[0];
  for (double x : v) m = x < m ? x : m;
  return m;
}

KT_Object* make(const char* command, auto... args) {
  KT_Object* o = nullptr;
  KT_exec(command, &o, args...);
  return o;
}

void BM_SpeakerBank(benchmark::State& state) {
  const auto level = static_cast<int32_t>(state.range(0));
  const auto n = static_cast<int32_t>(state.range(1));
  KT_simd_limit(level);
  if (KT_simd_level() != level) {
    KT_simd_limit(KT_SIMD_BEST);
    state.SkipWithError("not on this processor");
    return;
  }
  // The bank's settings as the plug-in builds them at 48 kHz.
  KT_Graph g;
  g.buildGraph();
  g.sendClock(48000);
  std::vector<KT_Object*> objects;
  auto* pipe = static_cast<KT_Soundpipe*>(make("KT_Soundpipe -bl %i", n));
  auto* x = static_cast<KT_Buffer*>(make("KT_Buffer"));
  auto* t = static_cast<KT_Buffer*>(make("KT_Buffer"));
  auto* s = static_cast<KT_Buffer*>(make("KT_Buffer"));
  for (int k = 0; k < KT_Graph::speakerFilters; ++k) {
    const auto* f = static_cast<const KT_Effect_Bapass*>(g.fx.speakerFilter[k]);
    objects.push_back(make("KT_Effect_Bapass -clock 48000 -f %f -q %f -i %o -o %o", f->frequency, f->q, x, t));
    auto* gain = static_cast<KT_Effect_Koef*>(make("KT_Effect_Koef -oper mul -mode %s -i %o -o %o", k ? "add" : "set", t, s));
    gain->k.store(static_cast<const KT_Effect_Koef*>(g.fx.speakerGain[k])->k.load());
    objects.push_back(gain);
  }
  KT_exec("%o -e", pipe, nullptr);
  g.destroyGraph();
  // A signal of the level the bands leave in buf_o.
  std::mt19937 r(5);
  for (int32_t k = 0; k < n; ++k) x->mainHalf[k] = static_cast<int32_t>(r()) >> 3;
  for (auto _ : state) {
    pipe->process();
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) KT_exec("%o -delete", *it);
  for (KT_Object* o : {static_cast<KT_Object*>(s), static_cast<KT_Object*>(t), static_cast<KT_Object*>(x),
                       static_cast<KT_Object*>(pipe)}) {
    KT_exec("%o -delete", o);
  }
  KT_simd_limit(KT_SIMD_BEST);
}
BENCHMARK(BM_SpeakerBank)
    ->ArgsProduct({{KT_SIMD_SSE2, KT_SIMD_AVX2, KT_SIMD_AVX512}, {32, 256, 4096}})
    ->ComputeStatistics("min", minimum);

}  // namespace
