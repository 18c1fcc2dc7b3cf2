// Fixed-point complex FFT of size N = 2^(s+1), once per block.
//
//   "KT_Fourier_Transform -i %o -s 9 [-win sin]"          forward
//   "KT_Fourier_Transform -i %o -s 9 -d backward"         backward
// Forward: the N most recent input samples (a ring keeps them, whatever the
// block length), optionally sin^2-windowed, give (1/N) sum x[m] e^(+2 pi i
// k m / N). Backward: N complex values (interleaved re, im words of the
// input) give sum X[m] e^(+2 pi i k m / N), unscaled. Both use the positive
// exponent, so a forward then a backward transform returns the block time-
// reversed. "w" replies with the spectrum buffer (2N words, interleaved).
// The output mode is not honoured. s runs from 0 to 15.
#pragma once

#include <cstdint>
#include <vector>

#include "KT/KT/audio/pipe/KT_Effect.h"

class KT_API KT_Fourier_Transform : public KT_Effect {
 public:
  static constexpr int32_t maxExponent = 15;  // N = 65536; the kernels count in 16 bits
  static constexpr int32_t twiddleCount = 2048;

  // cos and sin of k pi / 2048 times 2^31 - 1, truncated.
  struct Twiddle {
    int32_t c, s;
  };
  // The table, filled once by the first transform constructed.
  static const Twiddle* twiddles();

  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Buffer* ring = nullptr;      // owned, N samples; its position is the write position
  KT_Buffer* spectrum = nullptr;  // owned, 2N words
  KT_Relaxed<int32_t> s{-1};      // -1 until set (also its reply)
  KT_Relaxed<uint8_t> backward{0};
  KT_Relaxed<int32_t> window{0};  // 0 none, 1 sin^2

  KT_Fourier_Transform();
  ~KT_Fourier_Transform() override;

  // N, or 0 before a size is set.
  int32_t size() const;
  // N when the ring and the spectrum hold a transform of that size, else 0.
  int32_t readySize() const;
  // Sizes the ring and the spectrum for exponent e; false (with a
  // diagnostic, nothing changed) when e is out of range or memory is short.
  bool setExponent(int32_t e);

  void process() override;
  // One transform of `in` into `out` (2N words): forward, n new samples
  // through the ring; backward, 2N words. The caller keeps both in bounds.
  void transform(const int32_t* in, int32_t n, int32_t* out);

  static KT_value m_w(KT_Object*, KT_value);
  static KT_value m_d(KT_Object*, KT_value);
  static KT_value m_win(KT_Object*, KT_value);
  static KT_value m_s(KT_Object*, KT_value);

 private:
  std::vector<uint32_t> reversed_;  // bit reversal over s + 1 bits
  std::vector<double> shape_;       // sin^2 (i pi / N)
};

// In-place radix-2 kernels on N = 2^(s+1) interleaved complex words in
// bit-reversed order; the result is in natural order. The forward kernel
// halves at every stage.
void KT_fft_forward(int32_t* data, int32_t s);
void KT_fft_backward(int32_t* data, int32_t s);

extern const KT_Descriptor KT_Fourier_Transform_descriptor[];
