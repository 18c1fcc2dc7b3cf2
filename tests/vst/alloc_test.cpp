// processReplacing allocates, frees and locks nothing and makes no system
// call, with the editor closed and open, and in a host that creates the
// plug-in on the thread that then processes it. Every allocation and
// release function and the mutex calls are replaced here and counted on
// the calling thread while it processes; system calls are counted by a
// seccomp filter on the processing thread.
#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest uses as names.
#include <X11/Xlib.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>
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
thread_local long t_syscalls = 0;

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
// System calls. A seccomp filter on the counting thread traps every call
// it makes except those made from one instruction, in forwardSyscall; the
// SIGSYS handler counts the trapped call and makes it there on the
// thread's behalf, so the thread runs on as before.
extern "C" long kt_forward_syscall(long nr, long a, long b, long c, long d, long e, long f);
extern "C" char kt_forward_syscall_return[];
asm(R"(
  .text
  .globl kt_forward_syscall
  .type kt_forward_syscall, @function
kt_forward_syscall:
  mov %rdi, %rax
  mov %rsi, %rdi
  mov %rdx, %rsi
  mov %rcx, %rdx
  mov %r8, %r10
  mov %r9, %r8
  mov 8(%rsp), %r9
  syscall
  .globl kt_forward_syscall_return
kt_forward_syscall_return:
  ret
  .size kt_forward_syscall, . - kt_forward_syscall
)");

void onSigsys(int, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  greg_t* r = uc->uc_mcontext.gregs;
  if (t_counting) ++t_syscalls;
  const long nr = info->si_syscall;
  switch (nr) {
    case SYS_rt_sigprocmask: {
      // The mask in force after the handler is the one in the context. A
      // trap while SIGSYS is blocked would end the process: it stays open.
      auto* mask = reinterpret_cast<uint64_t*>(&uc->uc_sigmask);
      const auto* set = reinterpret_cast<const uint64_t*>(r[REG_RSI]);
      if (auto* old = reinterpret_cast<uint64_t*>(r[REG_RDX])) *old = *mask;
      if (set) {
        const int how = static_cast<int>(r[REG_RDI]);
        *mask = how == SIG_BLOCK ? *mask | *set : how == SIG_UNBLOCK ? *mask & ~*set : *set;
        *mask &= ~(uint64_t{1} << (SIGSYS - 1));
      }
      r[REG_RAX] = 0;
      return;
    }
    case SYS_clone:
    case SYS_clone3:
    case SYS_fork:
    case SYS_vfork:
      // A new thread cannot start inside this handler; the thread starts none.
      r[REG_RAX] = -EAGAIN;
      return;
    default:
      r[REG_RAX] = kt_forward_syscall(nr, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8], r[REG_R9]);
  }
}

// Puts the calling thread under the filter for the rest of its life; false
// when the system does not let it.
bool countSyscallsOfThisThread() {
  struct sigaction sa {};
  sa.sa_sigaction = &onSigsys;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  if (sigaction(SIGSYS, &sa, nullptr) != 0) return false;
  const uint64_t ip = reinterpret_cast<uint64_t>(&kt_forward_syscall_return[0]);
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 4, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(ip), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer) + 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(ip >> 32), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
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
    long allocations = -1, frees = -1, locks = -1, syscalls = -1;
  };
  // Runs body on a thread of its own whose system calls are counted too,
  // as an audio thread of the host; body sets t_counting around what counts.
  template <class Body>
  static Counts onAudioThread(Body body) {
    Counts c;
    std::thread audio([&] {
      const bool filtered = countSyscallsOfThisThread();
      t_allocations = t_frees = t_locks = t_syscalls = 0;
      // The filter sees a system call made while counting.
      t_counting = true;
      const long parent = syscall(SYS_getppid);
      t_counting = false;
      if (!filtered || t_syscalls != 1 || parent != getppid()) return;
      t_allocations = t_frees = t_locks = t_syscalls = 0;
      body();
      c = {t_allocations, t_frees, t_locks, t_syscalls};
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
          t_counting = true;
          e->processReplacing(e, ins, outs, n);
          e->processReplacing(e, round % 2 ? nullptr : noInput, round % 3 ? noRight : nullptr, n);
          t_counting = false;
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
      t_counting = true;
      if (block % 8 == 0) own->setParameter(own, 4, static_cast<float>(block % 80) / 80.0f);
      own->processReplacing(own, ins, outs, 16);
      t_counting = false;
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
