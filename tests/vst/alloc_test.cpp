// processReplacing allocates, frees and locks nothing, with the editor
// closed and open. Every allocation and release function and the mutex
// calls are replaced here and counted on the calling thread while it
// processes.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "plugin/vst/vst2.h"
#include "plugin/app/KT_App_param_table.h"
#include "support/test_display.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
thread_local long t_frees = 0;
thread_local long t_locks = 0;

inline void countAllocation() {
  if (t_counting) ++t_allocations;
}
// free(nullptr) releases nothing and is not counted.
inline void countFree(void* p) {
  if (t_counting && p) ++t_frees;
}
inline void countLock() {
  if (t_counting) ++t_locks;
}

using LockFn = int (*)(pthread_mutex_t*);
using TimedLockFn = int (*)(pthread_mutex_t*, const struct timespec*);
using ClockLockFn = int (*)(pthread_mutex_t*, clockid_t, const struct timespec*);
LockFn g_lock, g_trylock;
TimedLockFn g_timedlock;
ClockLockFn g_clocklock;

__attribute__((constructor(101))) void resolveLocks() {
  g_lock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  g_trylock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
  g_timedlock = reinterpret_cast<TimedLockFn>(dlsym(RTLD_NEXT, "pthread_mutex_timedlock"));
  g_clocklock = reinterpret_cast<ClockLockFn>(dlsym(RTLD_NEXT, "pthread_mutex_clocklock"));
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  countAllocation();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
  countAllocation();
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
  countAllocation();
  return __libc_realloc(p, n);
}
void free(void* p) {
  countFree(p);
  __libc_free(p);
}
void* memalign(size_t a, size_t n) {
  countAllocation();
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  countAllocation();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  countAllocation();
  void* p = __libc_memalign(a, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m) {
  countLock();
  return g_lock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  countLock();
  return g_trylock(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
  countLock();
  return g_timedlock(m, t);
}
int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t c, const struct timespec* t) {
  countLock();
  return g_clocklock(m, c, t);
}
}

void* operator new(size_t n) {
  countAllocation();
  if (void* p = __libc_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  countAllocation();
  return __libc_malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(size_t n, std::align_val_t a) {
  countAllocation();
  if (void* p = __libc_memalign(static_cast<size_t>(a), n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept {
  countFree(p);
  __libc_free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { operator delete(p); }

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
    long allocations = -1, frees = -1, locks = -1;
  };
  // Processes host blocks of several sizes, changing a knob and switching
  // stages on and off (each switch crossfades) between them as a host's
  // user-interface would, some blocks with a missing input or output.
  // Counts only inside processing.
  Counts processAndCount() {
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
    t_allocations = t_frees = t_locks = 0;
    for (int round = 0; round < 20; ++round) {
      int block = 0;
      for (int32_t n : sizes) {
        e->setParameter(e, level, static_cast<float>(round % 10) / 10.0f);
        const int32_t s = switches[static_cast<size_t>(block++) % std::size(switches)];
        e->setParameter(e, s, e->getParameter(e, s) < 0.5f ? 1.0f : 0.0f);
        t_counting = true;
        e->processReplacing(e, ins, outs, n);
        e->processReplacing(e, round % 2 ? nullptr : noInput, round % 3 ? noRight : nullptr, n);
        t_counting = false;
      }
    }
    return {t_allocations, t_frees, t_locks};
  }
  static void expectNone(const Counts& c) {
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.frees, 0);
    EXPECT_EQ(c.locks, 0);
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
  t_allocations = t_frees = t_locks = 0;
  t_counting = true;
  AEffect* other = entry(&host);
  const long allocationsBeforeClose = t_allocations;
  if (other) other->dispatcher(other, effClose, 0, 0, nullptr, 0.0f);
  std::mutex m;
  m.lock();
  m.unlock();
  t_counting = false;
  ASSERT_NE(other, nullptr);
  EXPECT_GT(allocationsBeforeClose, 0);
  // Closing releases at least what creating took.
  EXPECT_GE(t_frees, allocationsBeforeClose);
  EXPECT_GT(t_locks, 0);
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

}  // namespace
