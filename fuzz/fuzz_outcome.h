// How a fuzz target tells the corpus replay that it refused its input (a
// command or line that failed, a preset it would not load). The libFuzzer
// build never reads it.
#pragma once

#include <string>
#include <utility>

inline std::string kt_fuzz_refusal;  // why the last input was refused; empty: it was taken

// Keeps the first reason given for the current input.
inline void kt_fuzz_refuse(std::string why) {
  if (kt_fuzz_refusal.empty()) kt_fuzz_refusal = why.empty() ? "refused" : std::move(why);
}
