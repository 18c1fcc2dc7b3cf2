// A set of flags, one per parameter (and then some), that threads set and
// take without a lock. Its width follows the count it is made for, so no
// parameter ever falls outside a mask.
#pragma once

#include <array>
#include <bit>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>

namespace kt_app {

template <std::size_t N>
class AtomicBits {
 public:
  static constexpr std::size_t kWords = (N + 63) / 64;

  void set(std::size_t i) {
    if (i < N) words_[i / 64].fetch_or(uint64_t{1} << (i % 64), std::memory_order_acq_rel);
  }
  bool any() const {
    for (const auto& w : words_) {
      if (w.load(std::memory_order_acquire) != 0) return true;
    }
    return false;
  }
  // Takes every flag set so far and clears them.
  std::bitset<N> take() {
    std::bitset<N> out;
    for (std::size_t k = 0; k < kWords; ++k) {
      for (uint64_t w = words_[k].exchange(0, std::memory_order_acq_rel); w != 0; w &= w - 1) {
        out.set(k * 64 + static_cast<std::size_t>(std::countr_zero(w)));
      }
    }
    return out;
  }
  void clear() {
    for (auto& w : words_) w.store(0, std::memory_order_release);
  }

 private:
  std::array<std::atomic<uint64_t>, kWords> words_{};
};

}  // namespace kt_app
