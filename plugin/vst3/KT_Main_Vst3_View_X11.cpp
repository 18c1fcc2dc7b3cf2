// The view on Linux: its turns come from the host's run loop, which it asks
// its frame for (or, with hosts that give it there, the host context): a
// timer for painting and the widgets' updates, and the X connection's
// descriptor for input.
#include "KT/KT_cfuncs.h"
#include "plugin/app/KT_Plugin_Editor.h"
#include "plugin/vst3/KT_Main_Vst3_Controller.h"
#include "plugin/vst3/KT_Main_Vst3_View.h"

using namespace vst3;

namespace {
// About sixty turns a second, as the editor turns on its own elsewhere.
constexpr TimerInterval kTurnMs = 16;
}  // namespace

const char* KT_Main_Vst3_View::platformType() { return kPlatformTypeX11EmbedWindowID; }

bool KT_Main_Vst3_View::startTurns() {
  runLoop_ = kt_vst3::queryRef<IRunLoop>(frame_);
  if (!runLoop_) runLoop_ = kt_vst3::queryRef<IRunLoop>(controller_->hostContext());
  if (!runLoop_) {
    KT_message_box("Ventrix", "The host gives the editor no run loop (Linux::IRunLoop), so it cannot be shown.",
                   KT_MESSAGE_ERROR);
    return false;
  }
  const int fd = controller_->editor()->fd();
  if (fd >= 0 && runLoop_->registerEventHandler(this, fd) != kResultOk) {
    runLoop_.reset();
    KT_message_box("Ventrix", "The host's run loop does not watch the editor's display connection.",
                   KT_MESSAGE_ERROR);
    return false;
  }
  if (runLoop_->registerTimer(this, kTurnMs) != kResultOk) {
    runLoop_->unregisterEventHandler(this);
    runLoop_.reset();
    KT_message_box("Ventrix", "The host's run loop gives the editor no timer.", KT_MESSAGE_ERROR);
    return false;
  }
  return true;
}

void KT_Main_Vst3_View::stopTurns() {
  if (!runLoop_) return;
  runLoop_->unregisterTimer(this);
  runLoop_->unregisterEventHandler(this);
  runLoop_.reset();
}
