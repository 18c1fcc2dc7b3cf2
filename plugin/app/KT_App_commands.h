// Small helpers for issuing the application's commands.
#pragma once

#include <atomic>
#include <cstdint>

#include "KT/KT_interp.h"
#include "KT/KT_object.h"
#include "KT/KT_scanner.h"

namespace kt_app {

// ln 10 in extended precision: powers of ten are exp(ln 10 * x).
constexpr long double kLn10 = 2.302585092994045684017991454684364208L;

// A value as a command's "%f" hands it to an option: rounded to double,
// then to single precision (NaN quieted, beyond the range infinite), so
// that a typed call and a script's option set the same words.
inline float asOption(long double v) { return KT_to_float(static_cast<double>(v)); }

// An object as the interpreter's "%o" argument.
inline void* obj(KT_Object* o) { return static_cast<void*>(o); }

// Runs a creating command; the new object (or null when the command could
// not create it) comes back as T.
template <class T, class... Args>
T* create(const char* command, Args... args) {
  KT_Object* created = nullptr;
  KT_exec(command, &created, args...);
  return dynamic_cast<T*>(created);
}

// A job that several threads may ask for, sent by one thread at a time with
// a bounded amount of work for every caller: request() marks it due and
// sends it unless another thread is sending, in which case that sender's
// next pass sends it. A sender makes at most two passes, so a steady stream
// of requests from other threads never keeps a call going; a request that
// arrives during the last pass stays due for the next request or drain().
// No lock and no allocation: the audio thread may be a requester.
class Coalesced {
 public:
  template <class Send>
  void request(Send send) {
    due_.store(true, std::memory_order_release);
    drain(send);
  }
  // Sends the job if it is due and no other thread is sending it.
  template <class Send>
  void drain(Send send) {
    for (int pass = 0; pass < 2 && due_.load(std::memory_order_acquire); ++pass) {
      if (busy_.exchange(true, std::memory_order_acq_rel)) return;
      if (due_.exchange(false, std::memory_order_acq_rel)) send();
      busy_.store(false, std::memory_order_release);
    }
  }
  bool due() const { return due_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> due_{false};
  std::atomic<bool> busy_{false};
};

}  // namespace kt_app
