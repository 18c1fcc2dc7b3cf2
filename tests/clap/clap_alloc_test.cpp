// process, reset and an active flush allocate, free and lock nothing, with
// parameter events of every kind in the blocks: the CLAP plug-in applies
// them on the audio thread itself.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "plugin/app/KT_App_param_table.h"
#include "tests/support/alloc_hooks.h"
#include "tests/clap/clap_host.h"

namespace {

using clap_test::Host;
using clap_test::InputEvents;
using clap_test::Instance;
using clap_test::Module;
using clap_test::OutputEvents;

constexpr uint32_t kParams = static_cast<uint32_t>(kt_app::kParamCount);

TEST(ClapAllocation, CountersSeeTheModule) {
  Module module(VENTRIX_CLAP);
  ASSERT_TRUE(module.ok()) << module.why();
  Host host;
  alloc_hooks::start();
  auto* p = new Instance(module, host);
  std::mutex m;
  m.lock();
  m.unlock();
  const alloc_hooks::Counts c = alloc_hooks::stop();
  ASSERT_TRUE(p->ok());
  delete p;
  EXPECT_GT(c.allocations, 0);
  EXPECT_GT(c.locks, 0);
}

TEST(ClapAllocation, ProcessingWithParameterEvents) {
  Module module(VENTRIX_CLAP);
  ASSERT_TRUE(module.ok()) << module.why();
  Host host;
  Instance p(module, host);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p.activate(48000, 4096));
  std::vector<clap_id> ids(kParams);
  for (uint32_t i = 0; i < kParams; ++i) ids[i] = p.paramId(i);

  // Every parameter moved (switches toggled, so stages cross-fade), some
  // events twice at one time, some after the block, in blocks of several
  // sizes, one with no input.
  const uint32_t sizes[] = {64, 512, 1300, 1, 4096, 0, 777};
  std::vector<InputEvents> blocks;
  for (int round = 0; round < 4; ++round) {
    for (uint32_t n : sizes) {
      InputEvents e;
      for (uint32_t i = 0; i < kParams; ++i) {
        const uint32_t time = n ? i * n / kParams : 0;
        const float x = static_cast<float>((round + static_cast<int>(i)) % 2);
        e.value(time, ids[i], clap_test::plainOfNormalized(static_cast<int32_t>(i), 0.25f + 0.5f * x));
        if (i % 5 == 0) e.value(time, ids[i], clap_test::plainOfNormalized(static_cast<int32_t>(i), x));
      }
      e.value(n + 10, ids[0], 1.0);
      blocks.push_back(std::move(e));
    }
  }
  std::vector<float> in(4096), left(4096), right(4096);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.8f * std::sin(0.03f * static_cast<float>(i));
  OutputEvents out;
  out.events.reserve(1024);  // the host's list, not the plug-in's, may grow

  std::size_t b = 0;
  alloc_hooks::start();
  for (int round = 0; round < 4; ++round) {
    for (uint32_t n : sizes) {
      p.process(round % 2 ? in.data() : nullptr, left.data(), right.data(), n, &blocks[b++], &out);
    }
    Host::AudioThread audio;
    p.plugin->reset(p.plugin);
  }
  const alloc_hooks::Counts c = alloc_hooks::stop();
  EXPECT_EQ(c.allocations, 0);
  EXPECT_EQ(c.frees, 0);
  EXPECT_EQ(c.locks, 0);
  for (float s : left) ASSERT_TRUE(std::isfinite(s));
}

}  // namespace
