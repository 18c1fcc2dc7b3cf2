// The view on Windows: the host's message loop runs the editor's window;
// a timer of its child window gives the view its turns there.
#include <windows.h>

#include "plugin/app/KT_Plugin_Editor.h"
#include "plugin/vst3/KT_Main_Vst3_Controller.h"
#include "plugin/vst3/KT_Main_Vst3_View.h"

using namespace vst3;

namespace {
constexpr UINT kTurnMs = 16;
// Apart from the framework window's own timers.
constexpr UINT_PTR kTurnTimer = 0x5633;
constexpr const char* kViewProperty = "KT_Main_Vst3_View";

void CALLBACK turn(HWND hwnd, UINT, UINT_PTR, DWORD) {
  if (auto* view = static_cast<KT_Main_Vst3_View*>(GetPropA(hwnd, kViewProperty))) view->onTimer();
}
}  // namespace

const char* KT_Main_Vst3_View::platformType() { return kPlatformTypeHWND; }

bool KT_Main_Vst3_View::startTurns() {
  HWND child = reinterpret_cast<HWND>(controller_->editor()->window()->child());
  if (!child || !SetPropA(child, kViewProperty, this)) return false;
  if (!SetTimer(child, kTurnTimer, kTurnMs, &turn)) {
    RemovePropA(child, kViewProperty);
    return false;
  }
  timerWindow_ = reinterpret_cast<std::uintptr_t>(child);
  return true;
}

void KT_Main_Vst3_View::stopTurns() {
  HWND child = reinterpret_cast<HWND>(timerWindow_);
  timerWindow_ = 0;
  // The host may have destroyed its window, and the child with it, already.
  if (!child || !IsWindow(child)) return;
  KillTimer(child, kTurnTimer);
  RemovePropA(child, kViewProperty);
}
