// Counts what the calling thread allocates, frees and locks while counting
// is on: the allocation functions and the mutex calls of the process are
// replaced (alloc_hooks.cpp), so a module's own calls are seen too.
#pragma once

namespace alloc_hooks {

struct Counts {
  long allocations = 0;
  long frees = 0;
  long locks = 0;
};

// Starts counting on this thread from zero.
void start();
// Stops counting and gives what was counted.
Counts stop();

}  // namespace alloc_hooks
