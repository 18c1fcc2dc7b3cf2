// Costs of the shifters, generators, Fourier transform and noise gate: per
// sample of a 512-sample block ("per_sample", seconds with an SI prefix).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "KT/KT_interp.h"
#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"

namespace {

constexpr int32_t kBlock = 512;

// A pipe of 512-sample blocks with a noise input, an output buffer and the
// effects that `build` creates from them.
class Bench {
 public:
  KT_Soundpipe* pipe = nullptr;
  KT_Buffer* in = nullptr;
  KT_Buffer* out = nullptr;

  template <class Build>
  explicit Bench(Build build) {
    KT_Object* o = nullptr;
    KT_exec("KT_Soundpipe -bl %i", &o, kBlock);
    pipe = static_cast<KT_Soundpipe*>(o);
    in = make("KT_Buffer");
    out = make("KT_Buffer");
    build(*this);
    KT_exec("%o -e", pipe, nullptr);
    std::mt19937 g(1);
    std::uniform_int_distribution<int32_t> d(-(1 << 29), 1 << 29);
    for (int32_t k = 0; k < kBlock; ++k) in->mainHalf[k] = d(g);
  }
  ~Bench() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) KT_exec("%o -delete", *it);
    KT_exec("%o -delete", pipe);
  }

  template <class T = KT_Buffer, class... A>
  T* make(const char* command, A... args) {
    KT_Object* o = nullptr;
    KT_exec(command, &o, args...);
    made_.push_back(o);
    return static_cast<T*>(o);
  }

 private:
  std::vector<KT_Object*> made_;
};

template <class Build>
void run(benchmark::State& state, Build build) {
  Bench b(build);
  for (auto _ : state) {
    b.pipe->process();
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] =
      benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_Shift(benchmark::State& state) {
  run(state, [](Bench& b) { b.make<KT_Object>("KT_Effect_Shift -i %o -o %o -s -16384 -clock 48000", b.in, b.out); });
}
void BM_Nshift(benchmark::State& state) {
  run(state, [](Bench& b) { b.make<KT_Object>("KT_Effect_Nshift -i %o -o %o -s -16384 -clock 48000", b.in, b.out); });
}
void BM_GenerWhite(benchmark::State& state) {
  run(state, [](Bench& b) { b.make<KT_Object>("KT_Gener_White -o %o", b.out); });
}
void BM_GenerExp(benchmark::State& state) {
  run(state, [](Bench& b) { b.make<KT_Object>("KT_Gener_Exp -o %o -time 1 -clock 48000", b.out); });
}
// Forward with the window over the newest N samples, once per block.
void BM_FourierForward(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  run(state, [s](Bench& b) { b.make<KT_Object>("KT_Fourier_Transform -i %o -win sin -s %i", b.in, s); });
}
// Backward of the spectrum of a forward transform of the same size.
void BM_FourierBackward(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  run(state, [s](Bench& b) {
    KT_Object* forward = b.make<KT_Object>("KT_Fourier_Transform -i %o -s %i", b.in, s);
    KT_Object* spectrum = nullptr;
    KT_exec("%o -w", forward, &spectrum);
    b.make<KT_Object>("KT_Fourier_Transform -i %o -d backward -s %i", spectrum, s);
  });
}
// A gate of size N (N = 2^(s+1)) fed by a forward transform of the input,
// adapting its floor, both outputs.
void BM_Noisegate(benchmark::State& state) {
  const auto s = static_cast<int32_t>(state.range(0));
  run(state, [s](Bench& b) {
    KT_Object* forward = b.make<KT_Object>("KT_Fourier_Transform -i %o -s %i", b.in, s);
    KT_Object* spectrum = nullptr;
    KT_exec("%o -w", forward, &spectrum);
    KT_Object* gate = b.make<KT_Object>("KT_Fourier_Noisegate -i %o -s %o -a 1", spectrum, b.in);
    KT_Object* o1 = nullptr;
    KT_Object* o2 = nullptr;
    KT_exec("%o -o1 -o2", gate, &o1, &o2);
  });
}

}  // namespace

BENCHMARK(BM_Shift)->ComputeStatistics("min", minimum);
BENCHMARK(BM_Nshift)->ComputeStatistics("min", minimum);
BENCHMARK(BM_GenerWhite)->ComputeStatistics("min", minimum);
BENCHMARK(BM_GenerExp)->ComputeStatistics("min", minimum);
BENCHMARK(BM_FourierForward)->Arg(5)->Arg(9)->Arg(11)->ComputeStatistics("min", minimum);
BENCHMARK(BM_FourierBackward)->Arg(5)->Arg(9)->Arg(11)->ComputeStatistics("min", minimum);
BENCHMARK(BM_Noisegate)->Arg(5)->Arg(9)->ComputeStatistics("min", minimum);

BENCHMARK_MAIN();
