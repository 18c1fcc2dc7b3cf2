// processReplacing allocates, frees and locks nothing and makes no system
// call, with the editor closed and open, and in a host that creates the
// plug-in on the thread that then processes it. Every allocation and
// release function and the mutex calls are replaced here and counted on
// the calling thread while it processes; system calls are counted by a
// seccomp filter on the processing thread.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/vst/vst2.h"
#include "plugin/app/KT_App_param_table.h"
#include "support/test_display.h"
#include "tests/support/alloc_hooks.h"


namespace {

intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

class AllocationFree : public ::testing::Test {
 protected:
  void SetUp() override {
    module = dlopen(VENTRIX_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(module, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    e = entry(&host);
    ASSERT_NE(e, nullptr);
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(effSetBlockSize, 0, 1300);
    dispatch(effMainsChanged, 0, 1);
    in.resize(4096);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.8f * std::sin(0.03f * static_cast<float>(i));
    left.resize(in.size());
    right.resize(in.size());
  }
  void TearDown() override {
    if (e) {
      dispatch(effMainsChanged, 0, 0);
      dispatch(effClose);
    }
    if (display) {
      XDestroyWindow(display, parent);
      XCloseDisplay(display);
    }
    if (module) dlclose(module);
  }
  intptr_t dispatch(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, op, index, value, ptr, opt);
  }

  struct Counts {
    long allocations = -1, frees = -1, locks = -1, syscalls = -1;
  };
  // Runs body on a thread of its own whose system calls are counted too,
  // as an audio thread of the host; body resumes and pauses the counting around what counts.
  template <class Body>
  static Counts onAudioThread(Body body) {
    Counts c;
    std::thread audio([&] {
      const bool filtered = alloc_hooks::countSyscallsOfThisThread();
      // The filter sees a system call made while counting.
      alloc_hooks::start();
      const long parent = syscall(SYS_getppid);
      const alloc_hooks::Counts probe = alloc_hooks::stop();
      if (!filtered || probe.syscalls != 1 || parent != getppid()) return;
      alloc_hooks::start();
      alloc_hooks::pause();
      body();
      const alloc_hooks::Counts got = alloc_hooks::stop();
      c = {got.allocations, got.frees, got.locks, got.syscalls};
    });
    audio.join();
    return c;
  }
  // Processes host blocks of several sizes, changing a knob and switching
  // stages on and off (each switch crossfades) between them as a host's
  // user-interface would, some blocks with a missing input or output.
  // Counts only inside processing.
  Counts processAndCount() {
    return onAudioThread([this] {
      float* ins[] = {in.data()};
      float* outs[] = {left.data(), right.data()};
      float* noInput[] = {nullptr};
      float* noRight[] = {left.data(), nullptr};
      const int32_t sizes[] = {64, 512, 1300, 1, 4096, 0, 777};
      // Distortion, the first band's state, the speaker.
      constexpr int32_t switches[] = {kt_app::firstIndex(kt_app::group("distort")),
                                      kt_app::firstIndex(kt_app::group("state")),
                                      kt_app::firstIndex(kt_app::group("speaker"))};
      constexpr int32_t level = kt_app::firstIndex(kt_app::group("level"));
      for (int round = 0; round < 20; ++round) {
        int block = 0;
        for (int32_t n : sizes) {
          e->setParameter(e, level, static_cast<float>(round % 10) / 10.0f);
          const int32_t s = switches[static_cast<size_t>(block++) % std::size(switches)];
          e->setParameter(e, s, e->getParameter(e, s) < 0.5f ? 1.0f : 0.0f);
          alloc_hooks::resume();
          e->processReplacing(e, ins, outs, n);
          e->processReplacing(e, round % 2 ? nullptr : noInput, round % 3 ? noRight : nullptr, n);
          alloc_hooks::pause();
        }
      }
    });
  }
  static void expectNone(const Counts& c) {
    ASSERT_GE(c.syscalls, 0) << "no seccomp filter on this system: system calls cannot be counted";
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.frees, 0);
    EXPECT_EQ(c.locks, 0);
    EXPECT_EQ(c.syscalls, 0);
  }

  void* module = nullptr;
  AEffect* e = nullptr;
  Display* display = nullptr;
  Window parent = 0;
  std::vector<float> in, left, right;
};

// The counters see what the module itself allocates and locks.
TEST_F(AllocationFree, CountersSeeTheModule) {
  auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(module, "VSTPluginMain"));
  alloc_hooks::start();
  AEffect* other = entry(&host);
  const long allocationsBeforeClose = alloc_hooks::counted().allocations;
  if (other) other->dispatcher(other, effClose, 0, 0, nullptr, 0.0f);
  std::mutex m;
  m.lock();
  m.unlock();
  const alloc_hooks::Counts c = alloc_hooks::stop();
  ASSERT_NE(other, nullptr);
  EXPECT_GT(allocationsBeforeClose, 0);
  // Closing releases at least what creating took.
  EXPECT_GE(c.frees, allocationsBeforeClose);
  EXPECT_GT(c.locks, 0);
}

TEST_F(AllocationFree, EditorClosed) {
  expectNone(processAndCount());
  for (float s : left) ASSERT_TRUE(std::isfinite(s));
}

TEST_F(AllocationFree, EditorOpen) {
  display = open_test_display();
  if (!display) GTEST_SKIP() << "no X display";
  parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);
  ASSERT_EQ(dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
  const Counts counts = processAndCount();
  dispatch(effEditIdle);
  dispatch(effEditClose);
  expectNone(counts);
}

// Some hosts create the plug-in on the thread that processes it, and
// automate from there and from their user-interface thread at once. That
// thread then builds the editor's widgets too, but must not do their work:
// the values reach the graph, the widgets wait for the editor.
TEST_F(AllocationFree, HostThatCreatesAndProcessesOnOneThread) {
  auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(module, "VSTPluginMain"));
  std::atomic<AEffect*> playing{nullptr};
  std::atomic<bool> audioDone{false}, uiDone{false};
  std::vector<float> out;
  std::thread ui([&] {
    // The host's user-interface thread: knobs, a switch, texts and the
    // closed editor's idle while the other plays.
    while (!playing.load() && !audioDone.load()) std::this_thread::yield();
    if (AEffect* p = playing.load()) {
      char text[64];
      for (int i = 0; !audioDone.load(); ++i) {
        p->setParameter(p, 7 + i % 9, static_cast<float>(i % 13) / 13.0f);
        if (i % 16 == 0) p->setParameter(p, 2, static_cast<float>((i / 16) % 2));
        p->dispatcher(p, effGetParamDisplay, i % 32, 0, text, 0.0f);
        p->dispatcher(p, effEditIdle, 0, 0, nullptr, 0.0f);
      }
    }
    uiDone = true;
  });
  const Counts counts = onAudioThread([&] {
    AEffect* own = entry(&host);
    if (!own) {
      audioDone = true;
      return;
    }
    auto call = [own](int32_t op, intptr_t value = 0, float opt = 0.0f) {
      return own->dispatcher(own, op, 0, value, nullptr, opt);
    };
    call(effOpen);
    call(effSetSampleRate, 0, 48000.0f);
    call(effSetBlockSize, 16);
    call(effMainsChanged, 1);
    playing = own;
    // Two seconds in blocks of 16 samples, a knob automated between blocks.
    std::vector<float> x(16), l(16), r(16);
    float* ins[] = {x.data()};
    float* outs[] = {l.data(), r.data()};
    for (int block = 0; block < 6000; ++block) {
      for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = 0.7f * std::sin(0.05f * static_cast<float>(static_cast<std::size_t>(block) * x.size() + i));
      }
      alloc_hooks::resume();
      if (block % 8 == 0) own->setParameter(own, 4, static_cast<float>(block % 80) / 80.0f);
      own->processReplacing(own, ins, outs, 16);
      alloc_hooks::pause();
      out.push_back(l[0]);
    }
    audioDone = true;
    while (!uiDone.load()) std::this_thread::yield();
    call(effMainsChanged, 0);
    call(effClose);
  });
  audioDone = true;
  ui.join();
  ASSERT_EQ(out.size(), 6000u);
  for (float y : out) ASSERT_TRUE(std::isfinite(y));
  expectNone(counts);
}

}  // namespace
