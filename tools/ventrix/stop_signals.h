// The signals that stop a long operation of the tool: Ctrl-C, Ctrl-\, kill,
// a closed terminal and a reader that went away. While a StopSignals lives
// they only set a flag, which the work looks at between steps; blocking
// calls are not restarted after them, so a wait on a FIFO ends too. A
// signal ignored when the tool started (nohup, a background job) stays
// ignored.
#pragma once

#include <csignal>
#include <iterator>

namespace ventrix {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
  struct sigaction previous_[std::size(kSignals)] = {};
};

// One of the signals came while a StopSignals lived.
bool stopRequested();

}  // namespace ventrix
