#include "plugin/vst3/KT_Main_Vst3_View.h"

#include <cstring>

#include "plugin/app/KT_Plugin_Editor.h"
#include "plugin/vst3/KT_Main_Vst3_Controller.h"

using namespace vst3;

KT_Main_Vst3_View::KT_Main_Vst3_View(KT_Main_Vst3_Controller* controller)
    : controller_(controller) {}

KT_Main_Vst3_View::~KT_Main_Vst3_View() {
  // A host that lets go of a view still attached.
  if (attached_) detachEditor();
}

ViewRect KT_Main_Vst3_View::rect() const {
  const KT_Plugin_Editor* e = controller_->editor();
  return ViewRect{0, 0, e ? e->width() : 0, e ? e->height() : 0};
}

tresult KT_Main_Vst3_View::isPlatformTypeSupported(FIDString type) {
  return type && std::strcmp(type, platformType()) == 0 ? kResultTrue : kResultFalse;
}

tresult KT_Main_Vst3_View::attached(void* parent, FIDString type) {
  if (!parent) return kInvalidArgument;
  if (isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
  // One view shows the editor at a time.
  if (attached_ || controller_->attachedView()) return kResultFalse;
  KT_Plugin_Editor* e = controller_->editor();
  // The editor tells the user itself why it cannot open (no display, a bad
  // window); the host then shows no editor.
  if (!e || !e->open(reinterpret_cast<KT_WinHandle>(parent), true)) return kResultFalse;
  e->setSizeRequest(&askFrame, this);
  attached_ = true;
  controller_->viewAttached(this);
  if (!startTurns()) {
    removed();
    return kResultFalse;
  }
  return kResultOk;
}

tresult KT_Main_Vst3_View::removed() {
  // The run loop may hold the last references to the view: it stays until
  // this returns.
  kt_vst3::Ref<KT_Main_Vst3_View> keep(this);
  if (!attached_) return kResultFalse;
  detachEditor();
  return kResultOk;
}

void KT_Main_Vst3_View::detachEditor() {
  stopTurns();
  if (KT_Plugin_Editor* e = controller_->editor()) {
    e->setSizeRequest(nullptr, nullptr);
    e->close();
  }
  attached_ = false;
  // A drag cut short by the removal ends for the host too.
  controller_->reportEdits(true);
  controller_->viewRemoved(this);
}

// The editor's window takes its own input.
tresult KT_Main_Vst3_View::onWheel(float) { return kResultFalse; }
tresult KT_Main_Vst3_View::onKeyDown(char16, int16, int16) { return kResultFalse; }
tresult KT_Main_Vst3_View::onKeyUp(char16, int16, int16) { return kResultFalse; }

tresult KT_Main_Vst3_View::getSize(ViewRect* size) {
  if (!size) return kInvalidArgument;
  *size = rect();
  return kResultOk;
}

bool KT_Main_Vst3_View::askFrame(void* self, int32_t width, int32_t height) {
  auto* v = static_cast<KT_Main_Vst3_View*>(self);
  if (!v->frame_) return false;
  ViewRect r{0, 0, width, height};
  return v->frame_->resizeView(v, &r) == kResultTrue;
}

tresult KT_Main_Vst3_View::setContentScaleFactor(float factor) {
  KT_Plugin_Editor* e = controller_->editor();
  if (!e || !(factor > 0.0f)) return kResultFalse;
  // Closed, the size follows at once; open, the frame is asked for it.
  e->setHostScale(factor);
  return kResultTrue;
}

// The editor keeps its size whatever the host's window is (canResize says
// so); the host's window may be larger.
tresult KT_Main_Vst3_View::onSize(ViewRect* newSize) { return newSize ? kResultOk : kInvalidArgument; }

tresult KT_Main_Vst3_View::onFocus(TBool) { return kResultOk; }

tresult KT_Main_Vst3_View::setFrame(IPlugFrame* frame) {
  frame_ = frame;
  return kResultOk;
}

tresult KT_Main_Vst3_View::canResize() { return kResultFalse; }

tresult KT_Main_Vst3_View::checkSizeConstraint(ViewRect* r) {
  if (!r) return kInvalidArgument;
  const ViewRect fixed = rect();
  r->right = r->left + fixed.right;
  r->bottom = r->top + fixed.bottom;
  return kResultTrue;
}

void KT_Main_Vst3_View::onFDIsSet(FileDescriptor) { onTimer(); }

void KT_Main_Vst3_View::onTimer() {
  // A preset dialog runs inside a turn; the host's loop may turn meanwhile.
  if (!attached_ || inTurn_) return;
  kt_vst3::Ref<KT_Main_Vst3_View> keep(this);  // the host may let go of it meanwhile
  inTurn_ = true;
  controller_->showMeterLevels();
  if (KT_Plugin_Editor* e = controller_->editor()) e->pump();
  controller_->reportEdits();
  inTurn_ = false;
}
