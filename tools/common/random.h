// splitmix64: the same sequence on every platform, for the tools and tests
// that drive the plug-in with random settings and compare builds.
#pragma once

#include <cstdint>

namespace kt_tools {

struct SplitMix64 {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // [0, 1) in steps of 2^-24: exact in a float, the same as a double.
  float unit() { return static_cast<float>(next() >> 40) * 0x1p-24f; }
  // 0 .. n-1, in the type of n (n > 0).
  template <class T>
  T below(T n) {
    return static_cast<T>(next() % static_cast<uint64_t>(n));
  }
};

}  // namespace kt_tools
