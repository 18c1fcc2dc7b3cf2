// The application object: signal graph, host blocks, clock, stage switching.
#include "plugin/app/KT_Application.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/audio/pipe/KT_Sample.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Win.h"
#include "KT/KT_interp.h"
#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_Application_io.h"

namespace {

// Level of a meter from the first envelope sample, 0..1 (-66 dB to -6 dB
// of the 2^31 scale), raised by gainDb.
float meterLevel(int32_t v, double gainDb = 0.0) {
  // The +1 wraps like the integer arithmetic it stands for; the magnitude is
  // taken in double so that the most negative word has one.
  int32_t w = static_cast<int32_t>(static_cast<uint32_t>(v) + 1u);
  float g = static_cast<float>(20.0 * std::log10(std::fabs(static_cast<double>(w)) * 0x1p-31));
  float level = static_cast<float>((static_cast<double>(g) + gainDb + 60.0 + 6.0) * (1.0 / 60.0));
  if (!(level >= 0.0f)) return 0.0f;
  if (level > 1.0f) return 1.0f;
  return level;
}

}  // namespace

const char KT_Application::Param::defaultLabelPair[20] = {'Y', 'e', 's', 0, 0, 0, 0, 0, 0, 0,
                                                         'N', 'o', 0, 0, 0, 0, 0, 0, 0, 0};

KT_Application::KT_Application()
    : bandRecords{{this, 0}, {this, 1}, {this, 2}},
      dialog(nullptr, presetFilter, presetDialogTitle, presetExtension),
      session_(*this, programPreset(0)) {
  bindRecords();
  bindActions();
}

// The plug-in destroys the objects first; an owner that forgot does not leak them.
KT_Application::~KT_Application() {
  bool built = pipe != nullptr;
  for (KT_Wid* w : widgets) built = built || w != nullptr;
  if (built) destroyObjects();
}

bool KT_Application::onEditorThread() const { return editorThread_.load() == KT_thread_self(); }

KT_result KT_Application::build() {
  buildThread_ = KT_thread_self();
  editorThread_.store(buildThread_);
  width = editorWidth;
  height = editorHeight;
  numInputs = 1;
  buildGraph();
  buildWidgets();
  setupParams();
  applyAll();
  return KT_OK;
}

void KT_Application::applyAll() {
  for (Param* p : params) p->changed();
}

KT_result KT_Application::destroyObjects() {
  using kt_app::obj;
  destroyGraph();
  for (int i = numWidgets - 1; i >= 0; --i) {
    if (widgets[i]) {
      KT_exec("%o -delete", obj(widgets[i]));
      widgets[i] = nullptr;
    } else {
      KT_say("NULL WIDGET");
    }
  }
  for (Param* p : params) p->widget = nullptr;
  pending_.clear();
  return KT_OK;
}

void KT_Application::resetGraph() {
  // A host that processes where it builds resumes there as well, and may
  // automate there before its first block: until a block tells which
  // thread processes, the resuming thread counts as that one.
  audioThread_.store(KT_thread_self(), std::memory_order_relaxed);
  if (pipe) pipe->reset();
  output_.reset();
}

const KT_Form_counts* KT_Application::formCounts() const { return pipe ? &pipe->counts : nullptr; }

void KT_Application::clearFormCounts() {
  if (pipe) pipe->counts.clear();
}

void KT_Application::distributeClock() {
  sendClock(clock);
  output_.setRate(clock);
}

void KT_Application::process(float** inputs, float** outputs, int32_t frames) {
  const KT_ThreadId self = KT_thread_self();
  if (audioThread_.load(std::memory_order_relaxed) != self) audioThread_.store(self, std::memory_order_relaxed);
  // Values whose commands a busy thread left for later reach the graph here.
  applyDue();
  if (pipe && buf_i && buf_o && buf_r1 && buf_r2) {
    const float* in = inputs ? inputs[0] : nullptr;
    float* out0 = outputs ? outputs[0] : nullptr;
    float* out1 = outputs ? outputs[1] : nullptr;
    int32_t* samplesIn = buf_i->mainHalf;
    const int32_t* samplesOut = buf_o->mainHalf;
    for (int32_t index = 0; index < frames;) {
      int32_t n = frames - index;
      if (n > blockSize) n = blockSize;
      // The outputs may be the input's memory: the dry part is kept first.
      const bool dry = output_.begin() && in;
      if (dry) std::memcpy(dry_, in + index, sizeof(float) * static_cast<std::size_t>(n));
      KT_samples_from_floats(in ? in + index : nullptr, samplesIn, n);
      processBlock(n);
      float* o0 = out0 ? out0 + index : nullptr;
      float* o1 = out1 ? out1 + index : nullptr;
      KT_floats_from_samples(samplesOut, o0, o1, n);
      output_.process(dry ? dry_ : nullptr, o0, o1, n);
      index += n;
    }
  } else if (outputs) {
    for (int32_t i = 0; i < frames; ++i) {
      if (outputs[0]) outputs[0][i] = 0.0f;
      if (outputs[1]) outputs[1][i] = 0.0f;
    }
  }

  if (meterPhase == 0) {
    if (widgets[W_METER] && buf_ai && buf_ao) {
      float levelIn = meterLevel(buf_ai->mainHalf[0]);
      const float gain = output_.gain();
      float levelOut = meterLevel(buf_ao->mainHalf[0], gain == 1.0f ? 0.0 : 20.0 * std::log10(static_cast<double>(gain)));
      meterIn_.store(levelIn, std::memory_order_relaxed);
      meterOut_.store(levelOut, std::memory_order_relaxed);
      setMeter(levelIn, levelOut);
    }
    meterPhase = 1;
  } else {
    meterPhase = 0;
  }
}

void KT_Application::setMeter(float levelIn, float levelOut) {
  auto* pal = static_cast<KT_Wid_Pal*>(widgets[W_METER]);
  if (!pal) return;
  KT_Wid_Pal::m_ln(pal, KT_value::ofObject(&inputLine));
  pal->level(levelIn, false);
  KT_Wid_Pal::m_ln(pal, KT_value::ofObject(&outputLine));
  pal->level(levelOut, false);
}

void KT_Application::meterLevels(float& levelIn, float& levelOut) const {
  levelIn = meterIn_.load(std::memory_order_relaxed);
  levelOut = meterOut_.load(std::memory_order_relaxed);
}

void KT_Application::showMeterLevels(float levelIn, float levelOut) { setMeter(levelIn, levelOut); }

void KT_Application::updateSwitches() {
  widgetChanged(PENDING_SWITCHES);
  switches_.request([this] { sendSwitches(); });
}

void KT_Application::sendLevelGain(int b) {
  levelGains_[b].request([this, b] { sendLevelGainNow(b); });
}

void KT_Application::sendSwitches() {
  const bool d = params[P_DISTORTION]->on();
  const bool p = params[P_SPEAKER]->on();
  for (KT_Effect* e : distortionStages()) {
    if (e) e->setOn(d);
  }
  if (fx.bypassCopy) fx.bypassCopy->setOn(!d);
  // While any band is soloed only the soloed bands sound.
  bool solo = false;
  for (int b = 0; b < bands; ++b) solo = solo || params[P_SOLO + b]->on();
  for (int b = 0; b < bands; ++b) {
    const bool on = d && params[P_STATE + b]->on() && (!solo || params[P_SOLO + b]->on());
    for (KT_Effect* e : bandStages(b)) {
      if (e) e->setOn(on);
    }
  }
  for (KT_Effect* e : speakerStages()) {
    if (e) e->setOn(p);
  }
}

void KT_Application::widgetChanged(int32_t pendingBit) {
  pending_.set(static_cast<std::size_t>(pendingBit));
  if (onEditorThread() && audioThread_.load(std::memory_order_relaxed) != KT_thread_self()) flushWidgetUpdates();
}

void KT_Application::flushWidgetUpdates() {
  // The editor thread changes on attach and detach; exchange keeps a flush
  // that overlaps such a change from running twice at once.
  if (!onEditorThread() || flushing_.exchange(true)) return;
  // One pass: changes that arrive meanwhile wait for the next call, so a
  // stream of automation never holds the editor thread.
  const auto bits = pending_.take();
  bool values = false;
  for (int32_t i = 0; i < numParams; ++i) {
    if (!bits[static_cast<std::size_t>(i)]) continue;
    params[i]->show();
    values = true;
  }
  if (bits[PENDING_SWITCHES]) showSwitches();
  // The preset's changed mark follows every value.
  if (bits[PENDING_SESSION] || values) showSession();
  flushing_.store(false);
}

void KT_Application::widgetEdit(void* context, KT_Wid* widget, bool begin) {
  auto* app = static_cast<KT_Application*>(context);
  const int32_t index = app->paramOfWidget(widget);
  // A gesture is a step of the history: the word before, the word after.
  if (begin) app->session_.begin(index);
  app->markEdit(index, begin ? EDIT_BEGIN : EDIT_END);
  if (!begin) {
    app->session_.end(index);
    app->widgetChanged(PENDING_SESSION);
  }
}

// The history's shortcuts: Ctrl-Z undoes, Ctrl-Shift-Z and Ctrl-Y redo.
bool KT_Application::key(void* context, int32_t key, uint32_t modifiers) {
  auto* app = static_cast<KT_Application*>(context);
  if (!(modifiers & KT_Win::KEY_CONTROL)) return false;
  const bool shift = (modifiers & KT_Win::KEY_SHIFT) != 0;
  if (key == 'z' && !shift) return app->undo(), true;
  if ((key == 'z' && shift) || (key == 'y' && !shift)) return app->redo(), true;
  return false;
}

void KT_Application::attachWindow(KT_Win* win) {
  editorThread_.store(KT_thread_self());
  flushWidgetUpdates();
  dialog.window = win;
  window = win;
  if (win) {
    win->setEditListener(&widgetEdit, this);
    win->setKeyListener(&key, this);
  }
  for (KT_Wid* w : widgets) {
    if (w) KT_exec("KT_Wid %o -win %o", kt_app::obj(w), static_cast<void*>(win));
  }
}

void KT_Application::detachWindow() {
  if (window && window->popup() == &presetMenu_) window->closePopup();
  for (KT_Wid* w : widgets) {
    if (w) KT_exec("KT_Wid %o -win 0", kt_app::obj(w));
  }
  if (window) {
    window->setEditListener(nullptr, nullptr);
    window->setKeyListener(nullptr, nullptr);
  }
  // The window's own thread may end with the editor; the detached widgets
  // go back to the thread that built them.
  editorThread_.store(buildThread_);
}
