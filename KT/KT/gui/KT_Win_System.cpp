#include "KT/KT/gui/KT_Win_System.h"

void KT_Win_System::setTick(Tick fn, void* context) {
  std::lock_guard<std::mutex> guard(tickLock_);
  tick_ = fn;
  tickCtx_ = context;
}

void KT_Win_System::runTick() {
  Tick fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> guard(tickLock_);
    fn = tick_;
    ctx = tickCtx_;
  }
  if (fn) fn(ctx);
}
