#include "tests/clap/alloc_hooks.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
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

inline void allocation() {
  if (t_counting) ++t_counts.allocations;
}
inline void release(void* p) {
  if (t_counting && p) ++t_counts.frees;
}
inline void lock() {
  if (t_counting) ++t_counts.locks;
}

using LockFn = int (*)(pthread_mutex_t*);
using TimedLockFn = int (*)(pthread_mutex_t*, const struct timespec*);
LockFn g_lock, g_trylock;
TimedLockFn g_timedlock;

__attribute__((constructor(101))) void resolveLocks() {
  g_lock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  g_trylock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
  g_timedlock = reinterpret_cast<TimedLockFn>(dlsym(RTLD_NEXT, "pthread_mutex_timedlock"));
}
}  // namespace

namespace alloc_hooks {
void start() {
  t_counts = {};
  t_counting = true;
}
Counts stop() {
  t_counting = false;
  return t_counts;
}
}  // namespace alloc_hooks

extern "C" {
void* malloc(size_t n) {
  allocation();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
  allocation();
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
  allocation();
  return __libc_realloc(p, n);
}
void free(void* p) {
  release(p);
  __libc_free(p);
}
void* memalign(size_t a, size_t n) {
  allocation();
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  allocation();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  allocation();
  void* p = __libc_memalign(a, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
int pthread_mutex_lock(pthread_mutex_t* m) {
  lock();
  return g_lock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  lock();
  return g_trylock(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
  lock();
  return g_timedlock(m, t);
}
}

void* operator new(size_t n) {
  allocation();
  if (void* p = __libc_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  allocation();
  return __libc_malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(size_t n, std::align_val_t a) {
  allocation();
  if (void* p = __libc_memalign(static_cast<size_t>(a), n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept {
  release(p);
  __libc_free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { operator delete(p); }
