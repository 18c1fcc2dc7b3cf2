// Counts what the calling thread allocates, frees and locks while counting
// is on: the process's allocation functions and mutex calls are replaced
// (alloc_hooks.cpp), so a loaded module's own calls are seen too. System
// calls are counted on a thread put under a seccomp filter.
#pragma once

namespace alloc_hooks {

struct Counts {
  long allocations = 0;
  long frees = 0;
  long locks = 0;
  long syscalls = 0;
};

// Counting on this thread, from zero.
void start();
// Off and on again, keeping what was counted.
void pause();
void resume();
// What was counted so far.
Counts counted();
// Off; what was counted.
Counts stop();
// Puts the calling thread under a filter that counts its system calls for
// the rest of its life (made on its behalf, so it runs on as before); false
// when the system does not let it.
bool countSyscallsOfThisThread();

}  // namespace alloc_hooks
