// Small helpers for issuing the application's commands.
#pragma once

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

}  // namespace kt_app
