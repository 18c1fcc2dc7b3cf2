// Spectral noise gate: spectral subtraction turned into an FIR filter.
//
//   "KT_Fourier_Noisegate -i %o -s %o -o1 -o2 -a 1"
// "s" is the time signal whose spectrum sets the gains; "i" a spectrum of
// L = 2N words (for instance a KT_Fourier_Transform's "w"), which fixes the
// gate's size N: L must be a power of two from 4 to 2048. Each block the
// gate learns a noise floor per bin (while "a" is 1: it follows the
// magnitude with weight 0.1), derives the gains (m - floor) / m, turns them
// into an impulse response, and filters the input spectrum with it in two
// halves: "o1" with the filter of the previous block, "o2" with the new one
// (2N words each; a query of either creates it when none is set). "w"
// replies with the floor buffer (N/2 + 1 words). Buffers are read and
// written in their main halves, so the gate switches without a crossfade.
//
// The gate runs its inner delay and transforms itself; they are in no
// pipe's chain. It owns the outputs it created, not those given to it.
#pragma once

#include <cstdint>

#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/audio/effects/KT_Fourier_Transform.h"

class KT_API KT_Fourier_Noisegate : public KT_Effect {
 public:
  static constexpr int32_t unityGain = 2097151;  // 1.0 in the gains spectrum
  // Largest N: the unscaled impulse of unity gains, N * 2097151, must fit a word.
  static constexpr int32_t maxSize = 1024;
  static constexpr int32_t delaySamples = 512;

  KT_Relaxed<KT_Buffer*> input{nullptr};
  KT_Buffer* delayed = nullptr;  // owned: the signal, delayed
  KT_Relaxed<KT_Buffer*> signal{nullptr};
  KT_Buffer* floor = nullptr;  // owned: N/2 + 1 words
  KT_Buffer* gains = nullptr;  // owned: 2N words
  KT_Relaxed<KT_Buffer*> o1{nullptr};
  KT_Relaxed<KT_Buffer*> o2{nullptr};
  KT_Fourier_Transform* analysis = nullptr;
  KT_Fourier_Transform* delayedSpectrum = nullptr;
  KT_Fourier_Transform* impulse = nullptr;
  KT_Fourier_Transform* firstPart = nullptr;
  KT_Fourier_Transform* secondPart = nullptr;
  KT_Effect* delay = nullptr;
  KT_Relaxed<uint8_t> adapt{0};
  KT_Relaxed<int32_t> size{0};  // N once "i" has set it up, else 0

  KT_Fourier_Noisegate();
  ~KT_Fourier_Noisegate() override;

  void process() override;
  void reset() override;

  // Sets the size from a spectrum length L; false (with a diagnostic,
  // nothing changed) when L is no power of two in range.
  bool setInputLength(int32_t length);

  static KT_value m_i(KT_Object*, KT_value);
  static KT_value m_o1(KT_Object*, KT_value);
  static KT_value m_o2(KT_Object*, KT_value);
  static KT_value m_s(KT_Object*, KT_value);
  static KT_value m_a(KT_Object*, KT_value);
  static KT_value m_w(KT_Object*, KT_value);

 private:
  KT_Buffer* made_[2] = {};  // outputs the gate created and owns
  KT_value output(int index, KT_value v);
  // Writes `out` = Y conj(Q) k + X conj(P) k for every element, X = `x`.
  void filter(const int32_t* x, int32_t* out, int32_t n) const;
};

extern const KT_Descriptor KT_Fourier_Noisegate_descriptor[];
