// The calling thread's identity, for the checks that route work to the
// editor thread. Cheap on any thread, the host's audio thread included: no
// allocation, no lock, no system call (on Windows the runtime's own thread
// id allocates a record the first time a thread it did not start asks).
#pragma once

#include <cstdint>

#include "KT/KT_export.h"

using KT_ThreadId = std::uintptr_t;  // 0 stands for no thread

KT_API KT_ThreadId KT_thread_self();
