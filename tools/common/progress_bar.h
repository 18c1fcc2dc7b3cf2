// A progress bar on standard error for the command-line tools, cleared
// again when it goes.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kt_tools {

class ProgressBar {
 public:
  explicit ProgressBar(bool on) : on_(on) {}
  ~ProgressBar() {
    if (on_ && shown_ >= 0) std::fputs("\r\033[K", stderr);
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void show(int64_t done, int64_t total) {
    if (!on_ || total <= 0) return;
    int percent = static_cast<int>(done * 100 / total);
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int width = 40;
    int filled = percent * width / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", width - filled, "",
                 percent);
    std::fflush(stderr);
  }

 private:
  bool on_;
  int shown_ = -1;
};

}  // namespace kt_tools
