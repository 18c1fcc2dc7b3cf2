// The Linux part of our test host: a frame that gives the view the host's
// run loop, and the loop itself, which serves the descriptors and timers
// the view registers on the calling thread.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tests/vst3/host/host.h"

namespace vst3host {

class Frame final : public Object<IPlugFrame, IRunLoop> {
 public:
  using Clock = std::chrono::steady_clock;

  tresult KT_VST3_CALL resizeView(IPlugView*, ViewRect* r) override {
    if (r) resizes.push_back(*r);
    return resizeAnswer;
  }
  // What resizeView answers.
  tresult resizeAnswer = kResultOk;
  tresult KT_VST3_CALL registerEventHandler(IEventHandler* handler, FileDescriptor fd) override {
    if (!handler || fd < 0) return kInvalidArgument;
    handler->addRef();
    fds.push_back({handler, fd});
    return kResultOk;
  }
  tresult KT_VST3_CALL unregisterEventHandler(IEventHandler* handler) override {
    return drop(fds, [handler](const Watch& w) { return w.handler == handler; });
  }
  tresult KT_VST3_CALL registerTimer(ITimerHandler* handler, TimerInterval ms) override {
    if (!handler) return kInvalidArgument;
    handler->addRef();
    timers.push_back({handler, std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms)});
    return kResultOk;
  }
  tresult KT_VST3_CALL unregisterTimer(ITimerHandler* handler) override {
    return drop(timers, [handler](const Timer& t) { return t.handler == handler; });
  }

  // Serves what is registered until pred holds or ms have passed; whether
  // pred held.
  template <class Pred>
  bool runUntil(Pred pred, int ms = 3000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (Clock::now() >= end) return false;
      turn(10);
    }
    return true;
  }
  void runFor(int ms) {
    runUntil([] { return false; }, ms);
  }
  // One wait of at most ms for a descriptor or a timer, and what is due.
  void turn(int ms) {
    std::vector<pollfd> p;
    for (const Watch& w : fds) p.push_back({w.fd, POLLIN, 0});
    auto due = Clock::now() + std::chrono::milliseconds(ms);
    for (const Timer& t : timers) due = std::min(due, t.next);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    poll(p.data(), p.size(), static_cast<int>(std::max<long long>(0, wait)));
    for (std::size_t i = 0; i < p.size() && i < fds.size(); ++i) {
      if (p[i].revents & POLLIN) {
        ++fdCalls;
        fds[i].handler->onFDIsSet(fds[i].fd);
      }
    }
    for (std::size_t i = 0; i < timers.size(); ++i) {
      if (Clock::now() < timers[i].next) continue;
      timers[i].next = Clock::now() + timers[i].every;
      ++timerCalls;
      timers[i].handler->onTimer();
    }
  }

  struct Watch {
    IEventHandler* handler;
    FileDescriptor fd;
  };
  struct Timer {
    ITimerHandler* handler;
    Clock::duration every;
    Clock::time_point next;
  };
  std::vector<Watch> fds;
  std::vector<Timer> timers;
  std::vector<ViewRect> resizes;
  int fdCalls = 0, timerCalls = 0;

 private:
  template <class V, class Match>
  static tresult drop(V& v, Match match) {
    auto it = std::find_if(v.begin(), v.end(), match);
    if (it == v.end()) return kResultFalse;
    it->handler->release();
    v.erase(it);
    return kResultOk;
  }
};

}  // namespace vst3host
