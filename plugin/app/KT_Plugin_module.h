// What the instances of one loaded module share.
#pragma once

#include <mutex>

namespace kt_plugin {
// The framework builds and tears down objects through process-wide state
// (the current sound pipe, the object being created): instances created or
// destroyed on different threads take turns. Never taken while processing.
std::mutex& moduleLock();
}  // namespace kt_plugin
