// Reference transforms and test signals for the Fourier tests: the plain
// DFT in long double, straight from its definition.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace spectra {

using Complex = std::complex<long double>;
constexpr long double pi = 3.141592653589793238462643383279502884L;

// X[k] = scale * sum x[m] e^(+2 pi i k m / N), the exponent the framework's
// transforms use, for every `step`-th k (the others stay 0).
inline std::vector<Complex> dft(const std::vector<Complex>& x, long double scale, std::size_t step = 1) {
  const std::size_t n = x.size();
  std::vector<Complex> turn(n);
  for (std::size_t j = 0; j < n; ++j) {
    const long double angle = 2 * pi * static_cast<long double>(j) / n;
    turn[j] = Complex(std::cos(angle), std::sin(angle));
  }
  std::vector<Complex> out(n);
  for (std::size_t k = 0; k < n; k += step) {
    Complex sum = 0;
    for (std::size_t m = 0; m < n; ++m) sum += x[m] * turn[(k * m) % n];
    out[k] = sum * scale;
  }
  return out;
}

// Uniform integers in [-amplitude, amplitude], the same for a seed.
inline std::vector<int32_t> noise(std::size_t n, int32_t amplitude, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int32_t> d(-amplitude, amplitude);
  std::vector<int32_t> v(n);
  for (int32_t& x : v) x = d(gen);
  return v;
}

}  // namespace spectra
