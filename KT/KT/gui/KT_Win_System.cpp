#include "KT/KT/gui/KT_Win_System.h"

void KT_Win_System::setTick(Tick fn, void* context) {
  std::lock_guard<std::mutex> guard(m_tickLock);
  m_tick = fn;
  m_tickCtx = context;
}

void KT_Win_System::runTick() {
  Tick fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> guard(m_tickLock);
    fn = m_tick;
    ctx = m_tickCtx;
  }
  if (fn) fn(ctx);
}
