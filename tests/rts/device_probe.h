// What the device tests' process callbacks and waits share: the device
// under test, counts of its cycles, and a wait with a time limit.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "KT/KT/Rts/KT_Rts.h"

namespace rts_test {

inline std::atomic<KT_Rts*> g_device{nullptr};
inline std::atomic<int> g_cycles{0};
inline std::atomic<int> g_badCycles{0};

// A process callback: each output carries input 1.
inline void copyInput() {
  KT_Rts* d = g_device.load();
  if (!d) return;
  auto* in = d->inputs.count ? static_cast<KT_Rts::Chan*>(d->inputs.first()->data) : nullptr;
  for (auto* out : d->outputs.items<KT_Rts::Chan>()) {
    if (!in || KT_Rts::copyBuffer(out, in) != KT_OK) g_badCycles.fetch_add(1);
  }
  g_cycles.fetch_add(1);
}

// Polls done until it holds or the limit has passed; its last answer.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace rts_test
