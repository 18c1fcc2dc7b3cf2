// Settings of the delay line, the sign gates and the frequency multipliers
// change while another thread runs their pipe. Run under ThreadSanitizer
// (KT_SANITIZE=thread) to check that this is race-free. The delay line's
// structure (g, d without a value, gc) is built before the pipe runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Deline.h"
#include "rig.h"

namespace {

TEST(Concurrency, EffectSettingsChangeWhileThePipeRuns) {
  constexpr int n = 256;
  Rig rig(n);
  std::vector<int32_t> tone(n);
  for (int k = 0; k < n; ++k) tone[k] = static_cast<int32_t>(0x20000000 * std::sin(k * 0.07));
  KT_Buffer* in = rig.buffer(tone);
  KT_Buffer* a = rig.buffer();
  KT_Buffer* b = rig.buffer();
  auto* line = rig.make<KT_Effect_Deline>("KT_Effect_Deline -clock 48000 -i %o", in);
  KT_Object* reply = nullptr;
  KT_exec("%o -g -go %o -d -d", line, &reply, a, &reply, &reply);
  void* firstTap = line->currentGroup->currentTap;
  KT_Object* gate = rig.make("KT_Effect_Gtzero -i %o -o %o", in, b);
  KT_Object* mul = rig.make("KT_Effect_Freqmul -clock 48000 -i %o -o %o", in, b);
  KT_Object* smooth = rig.make("KT_Effect_Nefreqmul -clock 48000 -mode add -i %o -o %o", in, b);

  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    while (!stop.load()) {
      rig.pipe->process();
      blocks.fetch_add(1);
    }
  });
  const char* modes[] = {"set", "add", "sub", "stn", "adn", "sbn"};
  for (int i = 0; i < 300 || blocks.load() < 50; ++i) {
    KT_exec("%o -ga %f -gf %f -go %o", line, 0.1 * (i % 10), 0.05 * (i % 7), i % 2 ? a : b);
    KT_exec("%o -dt %i -da %f", line, i % 3000, 0.01 * (i % 50));
    KT_exec("%o -d %o -dt %f -mode %s", line, firstTap, 0.001 * (i % 40), modes[i % 6]);
    KT_exec("%o -l %i", gate, (i % 9) << 24);
    KT_exec("%o -k %i", mul, 1 + i % 4);
    KT_exec("%o -k %i -rand %f -stab %f", smooth, 1 + i % 3, 0.5 + 0.001 * i, 0.3 + 0.001 * i);
    KT_exec("KT_Effect %o -on %i", i % 2 ? static_cast<KT_Object*>(line) : smooth, i % 5 != 0);
    if (i % 50 == 0) KT_exec("KT_Effect %o -clock %i", line, i % 100 == 0 ? 44100 : 48000);
    if (i % 10 == 0) std::this_thread::yield();
  }
  stop.store(true);
  audio.join();
  EXPECT_GE(blocks.load(), 50);
}

}  // namespace
