// The editor as a VST 3 view: the controller's editor inside the host's
// window (an X11 window id on Linux, an HWND on Windows), at the size of the
// editor's scale (the host's content scale, or the user's choice, which is
// asked of the host through the frame's resizeView). It has no thread of its own: the host's run loop (Linux: a
// timer and the X connection's descriptor) or a timer of the host's message
// loop (Windows) gives it its turns on the host's user-interface thread,
// where the editor's edits are passed on to the host.
#pragma once

#include <cstdint>

#include "plugin/vst3/KT_Vst3_object.h"

class KT_Main_Vst3_Controller;

class KT_Main_Vst3_View final : public kt_vst3::Object<vst3::IPlugView, vst3::IEventHandler, vst3::ITimerHandler,
                                                         vst3::IPlugViewContentScaleSupport> {
 public:
  explicit KT_Main_Vst3_View(KT_Main_Vst3_Controller* controller);

  // IPlugView
  vst3::tresult KT_VST3_CALL isPlatformTypeSupported(vst3::FIDString type) override;
  vst3::tresult KT_VST3_CALL attached(void* parent, vst3::FIDString type) override;
  vst3::tresult KT_VST3_CALL removed() override;
  vst3::tresult KT_VST3_CALL onWheel(float distance) override;
  vst3::tresult KT_VST3_CALL onKeyDown(vst3::char16 key, vst3::int16 keyCode, vst3::int16 modifiers) override;
  vst3::tresult KT_VST3_CALL onKeyUp(vst3::char16 key, vst3::int16 keyCode, vst3::int16 modifiers) override;
  vst3::tresult KT_VST3_CALL getSize(vst3::ViewRect* size) override;
  vst3::tresult KT_VST3_CALL onSize(vst3::ViewRect* newSize) override;
  vst3::tresult KT_VST3_CALL onFocus(vst3::TBool state) override;
  vst3::tresult KT_VST3_CALL setFrame(vst3::IPlugFrame* frame) override;
  vst3::tresult KT_VST3_CALL canResize() override;
  vst3::tresult KT_VST3_CALL checkSizeConstraint(vst3::ViewRect* rect) override;

  // IPlugViewContentScaleSupport: the display's scale, as the host sees it.
  vst3::tresult KT_VST3_CALL setContentScaleFactor(float factor) override;

  // IEventHandler and ITimerHandler: a turn of the editor.
  void KT_VST3_CALL onFDIsSet(vst3::FileDescriptor fd) override;
  void KT_VST3_CALL onTimer() override;

  // The controller ends the view's use of the editor (it is going away).
  void detach() { removed(); }

  // The platform's window type, as hosts name it.
  static const char* platformType();

 private:
  ~KT_Main_Vst3_View() override;

  vst3::ViewRect rect() const;
  // The editor's new size, through the host's frame.
  static bool askFrame(void* self, int32_t width, int32_t height);
  // Stops the turns and closes the editor.
  void detachEditor();
  // The platform's part: turns from the host while attached.
  bool startTurns();
  void stopTurns();

  kt_vst3::Ref<KT_Main_Vst3_Controller> controller_;
  // The host's frame, as long as the host says (not counted: the frame
  // may hold the view).
  vst3::IPlugFrame* frame_ = nullptr;
  bool attached_ = false;
  bool inTurn_ = false;
  // Linux: the run loop the turns come from while attached.
  kt_vst3::Ref<vst3::IRunLoop> runLoop_;
  // Windows: the child window whose timer gives the turns.
  std::uintptr_t timerWindow_ = 0;
};
