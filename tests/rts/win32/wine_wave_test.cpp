// The wave back-end on Wine's own wave driver, which plays to and records
// from ALSA's null device (the test's environment points ALSA at it).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "KT/KT/Rts/KT_Rts_Win32.h"

namespace {

using namespace std::chrono_literals;

std::atomic<KT_Rts_Win32*> g_device{nullptr};
std::atomic<int> g_cycles{0};
std::atomic<int> g_misplaced{0};

// Copies the inputs through and checks where every channel points: into
// the device's block, never at an output buffer still queued.
void copyThrough() {
  KT_Rts_Win32* d = g_device.load();
  if (!d) return;
  const uint8_t* begin = d->outputBuffers[0];
  const uint8_t* end = begin + d->blockSize();
  auto* left = static_cast<KT_Rts::Chan*>(d->inputs.first()->data);
  auto* right = static_cast<KT_Rts::Chan*>(d->inputs.first()->next->data);
  int k = 0;
  for (auto* out : d->outputs.items<KT_Rts::Chan>()) {
    KT_Rts::Chan* from = k++ % 2 ? right : left;
    if (out->data < begin || out->data >= end || from->data < begin || from->data >= end) ++g_misplaced;
    KT_Rts::copyBuffer(out, from);
  }
  const uint8_t* data = static_cast<KT_Rts::Chan*>(d->outputs.first()->data)->data;
  for (const WAVEHDR& h : d->outputHeaders) {
    if (reinterpret_cast<const uint8_t*>(h.lpData) == data && (h.dwFlags & WHDR_INQUEUE)) ++g_misplaced;
  }
  ++g_cycles;
}

TEST(WineWaveDevice, RunsAndClosesOnWinesDriver) {
  ASSERT_EQ(KT_Rts_Win32::classInit(&copyThrough), KT_OK);
  auto* d = static_cast<KT_Rts_Win32*>(KT_Rts_Win32::devices.first()->data);
  ASSERT_EQ(d->init(), KT_OK);
  KT_Rts::Mode* m = d->findMode(48000, 480, 16, 2);
  ASSERT_NE(m, nullptr) << "Wine's wave driver opened no 48 kHz 16-bit stereo device";
  g_device = d;
  ASSERT_EQ(d->mode(m), KT_OK);
  for (auto end = std::chrono::steady_clock::now() + 5s; g_cycles < 20 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(g_cycles.load(), 20);
  const auto closing = std::chrono::steady_clock::now();
  EXPECT_EQ(d->free(), KT_OK);
  // The drain came, rather than the 10 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s);
  const int cycles = g_cycles.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(g_cycles.load(), cycles) << "called back after free";
  EXPECT_EQ(g_misplaced.load(), 0);
  EXPECT_EQ(d->blockSize(), 0u);

  // Opened again in another mode.
  KT_Rts::Mode* other = d->findMode(44100, 441, 16, 2);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(d->mode(other), KT_OK);
  for (auto end = std::chrono::steady_clock::now() + 5s; g_cycles < cycles + 5 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(g_cycles.load(), cycles + 5);
  EXPECT_EQ(d->free(), KT_OK);
  g_device = nullptr;
  KT_Rts_Win32::classExit();
}

}  // namespace
