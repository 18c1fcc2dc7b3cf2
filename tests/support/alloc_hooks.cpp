#include "tests/support/alloc_hooks.h"

#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
thread_local bool t_counting = false;
thread_local alloc_hooks::Counts t_counts;

inline void countAllocation() {
  if (t_counting) ++t_counts.allocations;
}
// free(nullptr) releases nothing and is not counted.
inline void countFree(void* p) {
  if (t_counting && p) ++t_counts.frees;
}
inline void countLock() {
  if (t_counting) ++t_counts.locks;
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
  if (t_counting) ++t_counts.syscalls;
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

}  // namespace

bool alloc_hooks::countSyscallsOfThisThread() {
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


namespace alloc_hooks {
void start() {
  t_counts = {};
  t_counting = true;
}
void pause() { t_counting = false; }
void resume() { t_counting = true; }
Counts counted() { return t_counts; }
Counts stop() {
  t_counting = false;
  return t_counts;
}
}  // namespace alloc_hooks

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
