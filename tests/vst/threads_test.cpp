// Instances of the built module created, played and closed on several
// threads at once, as a host that loads projects in parallel does.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <thread>
#include <vector>

#include "plugin/vst/vst2.h"
#include "plugin/app/KT_App_param_table.h"

namespace {

intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

constexpr int32_t kBlock = 256;
constexpr int kBlocks = 4;

// Both output channels of a short sine, with a knob and a switch changed
// before the first block.
std::vector<float> play(AEffect* e) {
  auto dispatch = [e](int32_t op, intptr_t value = 0, float opt = 0.0f) {
    return e->dispatcher(e, op, 0, value, nullptr, opt);
  };
  dispatch(effOpen);
  dispatch(effSetSampleRate, 0, 44100.0f);
  dispatch(effSetBlockSize, kBlock);
  dispatch(effMainsChanged, 1);
  constexpr int32_t level = kt_app::firstIndex(kt_app::group("level"));
  constexpr int32_t speaker = kt_app::firstIndex(kt_app::group("speaker"));
  e->setParameter(e, level, 0.9f);
  e->setParameter(e, speaker, 0.0f);
  std::vector<float> in(kBlock), left(kBlock), right(kBlock), heard;
  float* ins[] = {in.data()};
  float* outs[] = {left.data(), right.data()};
  for (int b = 0; b < kBlocks; ++b) {
    for (int32_t i = 0; i < kBlock; ++i) {
      in[static_cast<size_t>(i)] = 0.6f * std::sin(0.01f * static_cast<float>(b * kBlock + i));
    }
    e->processReplacing(e, ins, outs, kBlock);
    heard.insert(heard.end(), left.begin(), left.end());
    heard.insert(heard.end(), right.begin(), right.end());
  }
  dispatch(effMainsChanged, 0);
  return heard;
}

TEST(Threads, InstancesCreatedAndClosedAtOnceSoundAsOneAlone) {
  void* module = dlopen(VENTRIX_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(module, "VSTPluginMain"));
  ASSERT_NE(entry, nullptr);

  AEffect* alone = entry(&host);
  ASSERT_NE(alone, nullptr);
  const std::vector<float> want = play(alone);
  alone->dispatcher(alone, effClose, 0, 0, nullptr, 0.0f);
  double energy = 0.0;
  for (float s : want) energy += static_cast<double>(s) * s;
  ASSERT_GT(energy, 0.0);

  constexpr int kThreads = 3;
  constexpr int kRounds = 12;
  std::atomic<int> created{0}, refused{0}, different{0};
  std::latch start(kThreads);
  auto work = [&] {
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      AEffect* e = entry(&host);
      if (!e) {
        ++refused;
        continue;
      }
      ++created;
      if (play(e) != want) ++different;
      e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(created.load(), kThreads * kRounds);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(different.load(), 0);
  dlclose(module);
}

// The host's thread changes programs (and reads their names and values)
// while its audio thread processes, as hosts do when the user browses the
// program menu during playback.
TEST(Threads, ProgramsChangeWhileTheAudioThreadProcesses) {
  void* module = dlopen(VENTRIX_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(module, "VSTPluginMain"));
  ASSERT_NE(entry, nullptr);
  AEffect* e = entry(&host);
  ASSERT_NE(e, nullptr);
  auto dispatch = [e](int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, op, index, value, ptr, opt);
  };
  dispatch(effOpen);
  dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
  dispatch(effSetBlockSize, 0, kBlock);
  dispatch(effMainsChanged, 0, 1);
  const int32_t programs = e->numPrograms;
  ASSERT_GT(programs, 1);

  std::atomic<bool> done{false}, finite{true};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> in(kBlock), left(kBlock), right(kBlock);
    float* ins[] = {in.data()};
    float* outs[] = {left.data(), right.data()};
    for (int b = 0; !done.load() || b < 8; ++b) {
      for (int32_t i = 0; i < kBlock; ++i) in[static_cast<size_t>(i)] = 0.7f * std::sin(0.02f * static_cast<float>(b * kBlock + i));
      e->processReplacing(e, ins, outs, kBlock);
      for (float v : left) finite = finite && std::isfinite(v);
      ++blocks;
    }
  });
  int32_t last = 0;
  char name[32];
  // Until the audio thread has run a good while alongside.
  for (int round = 0; round < 300 || blocks.load() < 40; ++round) {
    last = (round * 7 + 1) % programs;
    dispatch(effSetProgram, 0, last);
    dispatch(effGetProgramName, 0, 0, name);
    dispatch(effGetProgramNameIndexed, (round + 3) % programs, 0, name);
    for (int32_t i = 0; i < e->numParams; i += 5) (void)e->getParameter(e, i);
  }
  done = true;
  audio.join();
  EXPECT_GE(blocks.load(), 40);
  EXPECT_TRUE(finite.load());
  EXPECT_EQ(dispatch(effGetProgram), last);

  // The values are the last program's, as a fresh instance has them.
  AEffect* fresh = entry(&host);
  ASSERT_NE(fresh, nullptr);
  fresh->dispatcher(fresh, effSetProgram, 0, last, nullptr, 0.0f);
  for (int32_t i = 0; i < e->numParams; ++i) EXPECT_EQ(e->getParameter(e, i), fresh->getParameter(fresh, i)) << i;
  fresh->dispatcher(fresh, effClose, 0, 0, nullptr, 0.0f);
  dispatch(effMainsChanged, 0, 0);
  dispatch(effClose);
  dlclose(module);
}

}  // namespace
