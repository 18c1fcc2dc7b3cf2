// Small helpers for issuing the application's commands.
#pragma once

#include <atomic>
#include <cstdint>

#include "KT/KT_interp.h"
#include "KT/KT_object.h"

namespace kt_app {

// ln 10 in extended precision: powers of ten are exp(ln 10 * x).
constexpr long double kLn10 = 2.302585092994045684017991454684364208L;

// An object as the interpreter's "%o" argument.
inline void* obj(KT_Object* o) { return static_cast<void*>(o); }

// Runs a creating command; the new object (or null when the command could
// not create it) comes back as T.
template <class T, class... Args>
T* create(const char* command, Args... args) {
  KT_Object* created = nullptr;
  KT_exec(command, &created, args...);
  return static_cast<T*>(created);
}

// Runs send once per burst of requests: the first requester runs it, and
// runs it again as long as others asked in the meantime, so one thread at a
// time sends and the last pass reads the newest values. No lock and no
// allocation: the audio thread may be a requester.
template <class Send>
void sendCoalesced(std::atomic<uint32_t>& requests, Send send) {
  if (requests.fetch_add(1, std::memory_order_acq_rel) != 0) return;
  uint32_t seen = 0;
  do {
    seen = requests.load(std::memory_order_acquire);
    send();
  } while (requests.fetch_sub(seen, std::memory_order_acq_rel) != seen);
}

}  // namespace kt_app
