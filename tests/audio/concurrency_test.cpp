// Commands change options while another thread runs the pipe. Run under
// ThreadSanitizer (KT_SANITIZE=thread) to check that this is race-free.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_interp.h"
#include "plugin/app/KT_Application_graph.h"

namespace {

std::vector<int32_t> tone(int n, int phase) {
  std::vector<int32_t> v(n);
  for (int k = 0; k < n; ++k) v[k] = static_cast<int32_t>(0x30000000 * std::sin((phase * n + k) * 0.031));
  return v;
}

// The graph, built and destroyed by the test.
struct Graph : KT_Graph {
  Graph() { buildGraph(); }
  ~Graph() { destroyGraph(); }
  void process(const int32_t* input, int32_t n) {
    std::copy_n(input, n, buf_i->mainHalf);
    processBlock(n);
  }
};

// Tuned bands that clip: the settings both graphs end with.
void tune(Graph& g) {
  for (int b = 0; b < 3; ++b) {
    KT_exec("%o -f %f -q %f", g.fx.bandFilter[b], 800.0 + 100 * b, 0.85);
    KT_exec("KT_Effect_Dist %o -d %f -s %f -k %f -l %i", g.fx.shaper[b], 0.0002, 0.5, 0.01, b & 1);
    KT_exec("KT_Effect_Koef %o -k %f", g.fx.levelGain[b], 20.0);
    KT_exec("%o -f %f -q %f", g.fx.toneFilter[b], 1500.0 - 400 * b, 0.7);
  }
}

void settle(Graph& g) {
  tune(g);
  for (KT_Effect* e : g.pipe->effects.items<KT_Effect>()) KT_exec("KT_Effect %o -on 1", e);
  g.sendClock(48000);
}

std::vector<int32_t> render(Graph& g) {
  const int n = KT_Graph::maxBlock;
  g.process(tone(n, 0).data(), n);  // completes any fade block
  g.pipe->reset();
  std::vector<int32_t> out;
  for (int block = 0; block < 4; ++block) {
    g.process(tone(n, block).data(), n);
    out.insert(out.end(), g.buf_o->mainHalf, g.buf_o->mainHalf + n);
  }
  return out;
}

TEST(Concurrency, OptionChangesWhileThePipeRuns) {
  Graph g;
  g.sendClock(44100);
  tune(g);
  std::vector<KT_Effect*> effects;
  for (KT_Effect* e : g.pipe->effects.items<KT_Effect>()) effects.push_back(e);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    const auto input = tone(KT_Graph::maxBlock, 3);
    while (!stop.load()) {
      g.process(input.data(), 64 + blocks.load() % 449);
      blocks.fetch_add(1);
    }
  });

  const char* modes[] = {"set", "add", "sub", "stn", "adn", "sbn"};
  for (int i = 0; i < 300 || blocks.load() < 50; ++i) {
    const int b = i % 3;
    KT_exec("%o -f %f -q %f", g.fx.bandFilter[b], 300.0 + 7 * i, 0.5 + 0.001 * (i % 300));
    KT_exec("KT_Effect_Dist %o -d %f -s %f -k %f -l %i", g.fx.shaper[b], 0.01 + 0.002 * (i % 100), 0.003 * (i % 300),
            0.0001 * (i % 50), i & 1);
    KT_exec("KT_Effect_Koef %o -k %f -oper %s", g.fx.levelGain[b], 1.0 + i % 40, i % 7 == 0 ? "add" : "mul");
    KT_exec("%o -mode %s", g.fx.toneFilter[b], modes[i % 6]);
    KT_exec("KT_Effect %o -on %i", effects[static_cast<std::size_t>(i) % effects.size()], i % 5 != 0);
    if (i % 50 == 0) g.sendClock(i % 100 == 0 ? 44100 : 48000);
    if (i % 10 == 0) std::this_thread::yield();
  }
  stop.store(true);
  audio.join();
  EXPECT_GE(blocks.load(), 50);

  // After the storm, the same final settings give the same sound as on a
  // graph that never saw concurrent changes.
  for (int b = 0; b < 3; ++b) {
    KT_exec("%o -mode set", g.fx.toneFilter[b]);
    KT_exec("%o -oper mul", g.fx.levelGain[b]);
  }
  settle(g);
  Graph fresh;
  settle(fresh);
  EXPECT_EQ(render(g), render(fresh));
}

}  // namespace
