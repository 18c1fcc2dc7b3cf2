// The application object: signal graph, host blocks, clock, stage switching.
#include "plugin/app/KT_Application.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "KT/KT/audio/KT_Buffer.h"
#include "KT/KT/audio/KT_Effect.h"
#include "KT/KT/audio/KT_Sample.h"
#include "KT/KT/audio/KT_Soundpipe.h"
#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Win.h"
#include "KT/KT_interp.h"
#include "plugin/app/KT_App_commands.h"

namespace {

// Speaker simulation: gain of filter k in dB is d_k - 100.
constexpr unsigned char kSpeakerTable[KT_Application::speakerFilters] = {
    74, 96, 101, 107, 94, 97, 99, 97, 97, 94, 95, 96, 97, 83, 85, 81, 69};
constexpr float kSpeakerStart = 8400.0f;
constexpr long double kSpeakerStep = 0.70721357850070725180L;

// Positions in the effect slot order, where the stage switching's ranges start.
constexpr int kPreHighpassSlot = KT_Application::effectSlotOf(offsetof(KT_Application::Effects, preHighpass));
constexpr int kSpeakerFilterSlot = KT_Application::effectSlotOf(offsetof(KT_Application::Effects, speakerFilter));

constexpr float kFullScale = static_cast<float>(KT_SAMPLE_ONE);
constexpr float kFromFixed = 1.0f / kFullScale;

// Level of a meter from the first envelope sample, 0..1 (-66 dB to -6 dB
// of the 2^31 scale).
float meterLevel(int32_t v) {
  // The +1 wraps like the integer arithmetic it stands for; the magnitude is
  // taken in double so that the most negative word has one.
  int32_t w = static_cast<int32_t>(static_cast<uint32_t>(v) + 1u);
  float g = static_cast<float>(20.0 * std::log10(std::fabs(static_cast<double>(w)) * 0x1p-31));
  float level = static_cast<float>((static_cast<double>(g) + 60.0 + 6.0) * (1.0 / 60.0));
  if (!(level >= 0.0f)) return 0.0f;
  if (level > 1.0f) return 1.0f;
  return level;
}

}  // namespace

const char KT_Application::Param::defaultLabelPair[20] = {'Y', 'e', 's', 0, 0, 0, 0, 0, 0, 0,
                                                         'N', 'o', 0, 0, 0, 0, 0, 0, 0, 0};

KT_Application::KT_Application()
    : bandRecords{{this, 0}, {this, 1}, {this, 2}}, dialog(nullptr, presetFilter, presetDialogTitle, presetExtension) {
  bindRecords();
}

// The plug-in destroys the objects first; an owner that forgot does not leak them.
KT_Application::~KT_Application() {
  bool built = pipe != nullptr;
  for (KT_Wid* w : widgets) built = built || w != nullptr;
  if (built) destroyObjects();
}

bool KT_Application::onEditorThread() const { return editorThread_.load() == std::this_thread::get_id(); }

KT_result KT_Application::build() {
  buildThread_ = std::this_thread::get_id();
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

void KT_Application::buildGraph() {
  using namespace kt_app;
  int32_t reply = 0;
  KT_Object* o = nullptr;
  KT_exec("KT_Soundpipe -bl %i -b", &o, static_cast<int>(blockSize), &reply);
  pipe = static_cast<KT_Soundpipe*>(o);

  buf_i = create<KT_Buffer>("KT_Buffer -t %o", "buf_i");
  buf_o = create<KT_Buffer>("KT_Buffer -t %o", "buf_o");
  buf_s = create<KT_Buffer>("KT_Buffer -t %o", "buf_s");
  buf_t = create<KT_Buffer>("KT_Buffer -t %o", "buf_t");
  buf_r1 = create<KT_Buffer>("KT_Buffer -t %o -l %i", "buf_r", static_cast<int>(8 * blockSize));
  buf_r2 = create<KT_Buffer>("KT_Buffer -t %o -l %i", "buf_r", static_cast<int>(8 * blockSize));

  fx.bypassCopy = create<KT_Effect>("KT_Effect_Copy -i %o -o %o", obj(buf_i), obj(buf_o));
  buf_ai = create<KT_Buffer>("KT_Buffer -t %o", "buf_ai");
  fx.inputDetector = create<KT_Effect>("KT_Effect_Ampdet -i %o -o %o -f1 5000 -f2 .5", obj(buf_i), obj(buf_ai));
  fx.preLowpass = create<KT_Effect>("KT_Effect_Lopass -f 1500 -i %o -o %o", obj(buf_i), obj(buf_t));
  fx.preBandCut =
      create<KT_Effect>("KT_Effect_Bapass -f 1500 -q 0.618 -mode sub -i %o -o %o", obj(buf_i), obj(buf_t));
  fx.preHighpass = create<KT_Effect>("KT_Effect_Hipass -f 450 -i %o -o %o", obj(buf_t), obj(buf_i));
  fx.outputClear = create<KT_Effect>("KT_Effect_Zero -o %o", obj(buf_o));

  for (int b = 0; b < bands; ++b) {
    fx.bandFilter[b] = create<KT_Effect>("KT_Effect_Bapass -i %o -o %o", obj(buf_i), obj(buf_t));
    fx.upsampler[b] = create<KT_Effect>("KT_Effect_Oversam -i %o -o %o -k 8", obj(buf_t), obj(buf_r1));
    fx.shaper[b] = create<KT_Effect>("KT_Effect_Dist -i %o -o %o", obj(buf_r1), obj(buf_r1));
    fx.levelGain[b] = create<KT_Effect>("KT_Effect_Koef -i %o -o %o -oper mul", obj(buf_r1), obj(buf_r1));
    fx.aliasLowpass[b] = create<KT_Effect>("KT_Effect_Lopass -f 5000 -i %o -o %o", obj(buf_r1), obj(buf_r2));
    fx.aliasBandCut[b] =
        create<KT_Effect>("KT_Effect_Bapass -f 5000 -q 0.618 -mode sub -i %o -o %o", obj(buf_r1), obj(buf_r2));
    fx.downsampler[b] = create<KT_Effect>("KT_Effect_Copy -i %o -o %o -is 8", obj(buf_r2), obj(buf_t));
    fx.toneFilter[b] = create<KT_Effect>("KT_Effect_Bapass -i %o -o %o", obj(buf_t), obj(buf_t));
    fx.bandMix[b] =
        create<KT_Effect>("KT_Effect_Koef -i %o -o %o -oper mul -k 16. -mode add", obj(buf_t), obj(buf_o));
  }

  float f = kSpeakerStart;
  for (int k = 0; k < speakerFilters; ++k) {
    fx.speakerFilter[k] =
        create<KT_Effect>("KT_Effect_Bapass -i %o -o %o -q 0.84 -f %f", obj(buf_o), obj(buf_t), static_cast<double>(f));
    long double gain = std::exp(kLn10 * (static_cast<long double>(kSpeakerTable[k]) - 100) * 0.05);
    fx.speakerGain[k] = create<KT_Effect>("KT_Effect_Koef -i %o -o %o -mode %s -oper mul -k %f", obj(buf_t),
                                          obj(buf_s), k == 0 ? "set" : "add", static_cast<double>(gain));
    f = static_cast<float>(static_cast<long double>(f) * kSpeakerStep);
  }
  fx.speakerOut = create<KT_Effect>("KT_Effect_Koef -i %o -o %o -oper mul -k .7", obj(buf_s), obj(buf_o));
  buf_ao = create<KT_Buffer>("KT_Buffer -t %o", "buf_ao");
  fx.outputDetector = create<KT_Effect>("KT_Effect_Ampdet -i %o -o %o -f1 5000 -f2 .5", obj(buf_o), obj(buf_ao));
  fx.finalCopy = create<KT_Effect>("KT_Effect_Copy -i %o -o %o", obj(buf_o), obj(buf_o));
  if (pipe) KT_exec("KT_Soundpipe %o -e", obj(pipe), &reply);
}

std::array<KT_Effect**, KT_Application::numEffects> KT_Application::effectSlots() {
  std::array<KT_Effect**, numEffects> slots{};
  std::size_t n = 0;
  auto add = [&](KT_Effect** first, int count) {
    for (int i = 0; i < count; ++i) slots[n++] = first + i;
  };
  add(&fx.bypassCopy, 1);
  add(&fx.finalCopy, 1);
  add(fx.bandFilter, bands);
  add(fx.upsampler, bands);
  add(fx.shaper, bands);
  add(fx.levelGain, bands);
  add(fx.bandMix, bands);
  add(fx.aliasLowpass, bands);
  add(fx.aliasBandCut, bands);
  add(fx.toneFilter, bands);
  add(fx.downsampler, bands);
  add(&fx.preHighpass, 1);
  add(&fx.inputDetector, 1);
  add(&fx.outputDetector, 1);
  add(&fx.preLowpass, 1);
  add(&fx.preBandCut, 1);
  add(&fx.outputClear, 1);
  add(fx.speakerFilter, speakerFilters);
  add(fx.speakerGain, speakerFilters);
  add(&fx.speakerOut, 1);
  return slots;
}

void KT_Application::applyAll() {
  for (Param* p : params) p->notify(p->notifyDat());
}

KT_result KT_Application::destroyObjects() {
  using kt_app::obj;
  // Effects from the last slot back to the first, then the buffers, the pipe last.
  auto slots = effectSlots();
  for (auto e = slots.rbegin(); e != slots.rend(); ++e) {
    if (**e) KT_exec("%o -delete", obj(**e));
    **e = nullptr;
  }
  KT_Buffer** buffers[] = {&buf_ao, &buf_ai, &buf_s, &buf_o, &buf_t, &buf_r2, &buf_r1, &buf_i};
  for (KT_Buffer** b : buffers) {
    if (*b) KT_exec("%o -delete", obj(*b));
    *b = nullptr;
  }
  if (pipe) KT_exec("%o -delete", obj(pipe));
  pipe = nullptr;
  for (int i = numWidgets - 1; i >= 0; --i) {
    if (widgets[i]) {
      KT_exec("%o -delete", obj(widgets[i]));
      widgets[i] = nullptr;
    } else {
      std::printf("NULL WIDGET\n");
    }
  }
  for (Param* p : params) p->widget = nullptr;
  pending_.store(0);
  return KT_OK;
}

void KT_Application::distributeClock() {
  if (!pipe) return;
  // Saturated so that an absurd host rate cannot overflow the 8x clock.
  int64_t eight = static_cast<int64_t>(clock) * 8;
  int eightClock = eight > INT32_MAX ? INT32_MAX : eight < INT32_MIN ? INT32_MIN : static_cast<int>(eight);
  for (KT_Effect* e : pipe->effects.items<KT_Effect>()) {
    bool fast = false;
    for (int b = 0; b < bands; ++b) fast = fast || e == fx.aliasLowpass[b] || e == fx.aliasBandCut[b];
    KT_exec("KT_Effect %o -clock %i", kt_app::obj(e), fast ? eightClock : static_cast<int>(clock));
  }
}

void KT_Application::process(float** inputs, float** outputs, int32_t frames) {
  if (pipe && buf_i && buf_o && buf_r1 && buf_r2) {
    const float* in = inputs ? inputs[0] : nullptr;
    float* out0 = outputs ? outputs[0] : nullptr;
    float* out1 = outputs ? outputs[1] : nullptr;
    int32_t* samplesIn = buf_i->mainHalf;
    const int32_t* samplesOut = buf_o->mainHalf;
    for (int32_t index = 0; index < frames;) {
      int32_t n = frames - index;
      if (n > blockSize) n = blockSize;
      for (int32_t i = 0; i < n; ++i) {
        float x = in ? in[index + i] : 0.0f;
        if (x > 1.0f) {
          x = 1.0f;
        } else if (!(x >= -1.0f)) {
          x = -1.0f;
        }
        samplesIn[i] = static_cast<int32_t>(x * kFullScale);
      }
      pipe->setBlockLength(n);
      buf_r1->setRequestedLength(8 * n);
      buf_r2->setRequestedLength(8 * n);
      pipe->process();
      for (int32_t i = 0; i < n; ++i) {
        float y = static_cast<float>(samplesOut[i]) * kFromFixed;
        if (out0) out0[index + i] = y;
        if (out1) out1[index + i] = y;
      }
      index += n;
    }
  } else if (outputs) {
    for (int32_t i = 0; i < frames; ++i) {
      if (outputs[0]) outputs[0][i] = 0.0f;
      if (outputs[1]) outputs[1][i] = 0.0f;
    }
  }

  if (meterPhase == 0) {
    KT_Wid* meter = widgets[W_METER];
    if (meter && buf_ai && buf_ao) {
      float levelIn = meterLevel(buf_ai->mainHalf[0]);
      float levelOut = meterLevel(buf_ao->mainHalf[0]);
      auto* pal = static_cast<KT_Wid_Pal*>(meter);
      KT_Wid_Pal::m_ln(pal, KT_value::ofObject(&inputLine));
      pal->level(levelIn, false);
      KT_Wid_Pal::m_ln(pal, KT_value::ofObject(&outputLine));
      pal->level(levelOut, false);
    }
    meterPhase = 1;
  } else {
    meterPhase = 0;
  }
}

void KT_Application::updateSwitches() {
  widgetChanged(PENDING_SWITCHES);
  kt_app::sendCoalesced(switchRequests_, [this] { sendSwitches(); });
}

void KT_Application::sendLevelGain(int b) {
  kt_app::sendCoalesced(levelRequests_[b], [this, b] { sendLevelGainNow(b); });
}

void KT_Application::sendSwitches() {
  using kt_app::obj;
  int d = distortionState.on() ? 1 : 0;
  int p = speaker.on() ? 1 : 0;
  auto slots = effectSlots();
  for (int i = kPreHighpassSlot; i < numEffects; ++i) {
    if (*slots[i]) KT_exec("KT_Effect %o -on %i", obj(*slots[i]), d);
  }
  if (fx.bypassCopy) KT_exec("KT_Effect %o -on %i", obj(fx.bypassCopy), d ? 0 : 1);
  for (int b = 0; b < bands; ++b) {
    int on = d && state[b].on() ? 1 : 0;
    KT_Effect* chain[] = {fx.bandFilter[b],   fx.upsampler[b],    fx.shaper[b],
                          fx.levelGain[b],    fx.bandMix[b],      fx.aliasLowpass[b],
                          fx.aliasBandCut[b], fx.downsampler[b],  fx.toneFilter[b]};
    for (KT_Effect* e : chain) {
      if (e) KT_exec("%o -on %i", obj(e), on);
    }
  }
  for (int i = kSpeakerFilterSlot; i < numEffects; ++i) {
    if (*slots[i]) KT_exec("%o -on %i", obj(*slots[i]), p);
  }
}

void KT_Application::widgetChanged(int32_t pendingBit) {
  pending_.fetch_or(uint64_t{1} << pendingBit);
  if (onEditorThread()) flushWidgetUpdates();
}

void KT_Application::flushWidgetUpdates() {
  // The editor thread changes on attach and detach; exchange keeps a flush
  // that overlaps such a change from running twice at once.
  if (!onEditorThread() || flushing_.exchange(true)) return;
  for (uint64_t bits; (bits = pending_.exchange(0)) != 0;) {
    for (int32_t i = 0; i < numParams; ++i) {
      if (bits & (uint64_t{1} << i)) params[i]->show();
    }
    if (bits & (uint64_t{1} << PENDING_SWITCHES)) showSwitches();
  }
  flushing_.store(false);
}

void KT_Application::attachWindow(KT_Win* win) {
  editorThread_.store(std::this_thread::get_id());
  flushWidgetUpdates();
  dialog.window = win;
  window = win;
  for (KT_Wid* w : widgets) {
    if (w) KT_exec("KT_Wid %o -win %o", kt_app::obj(w), static_cast<void*>(win));
  }
}

void KT_Application::detachWindow() {
  for (KT_Wid* w : widgets) {
    if (w) KT_exec("KT_Wid %o -win 0", kt_app::obj(w));
  }
  // The window's own thread may end with the editor; the detached widgets
  // go back to the thread that built them.
  editorThread_.store(buildThread_);
}
