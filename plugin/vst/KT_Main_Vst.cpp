#include "plugin/vst/KT_Main_Vst.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT/gui/KT_Dlg_File.h"
#include "KT/KT/gui/KT_Win_System.h"
#include "KT/KT_cfuncs.h"
#include "plugin/app/KT_Plugin_module.h"
#include "plugin/vst/KT_Main_Vst_Editor.h"
#include "plugin/vst/ventrix_ext.h"

namespace {
// Clears a field of size bytes and writes at most size - 1 characters of
// text into it: longer texts are cut.
void writeField(char* field, std::size_t size, const char* text) {
  std::memset(field, 0, size);
  if (text) std::memcpy(field, text, strnlen(text, size - 1));
}

// Text of a parameter record, cut to the host's 8-byte parameter field.
template <class Write>
void writeParamField(char* field, Write write) {
  char text[256] = {};
  write(text, sizeof text);
  writeField(field, vst2::kMaxParamStrLen, text);
}

// Message boxes raised while a tool's request runs go to its reply, not
// to the desktop.
char g_requestMessage[256];
int quietSink(const char*, const char* text, int) {
  if (!g_requestMessage[0]) writeField(g_requestMessage, sizeof g_requestMessage, text);
  return 1;
}
}  // namespace

KT_Main_Vst::KT_Main_Vst(audioMasterCallback host) : AudioEffectX(host, kPrograms, kParams) {
  if (application.hasChunk()) programsAreChunks(true);
  setNumInputs(kInputs);
  setNumOutputs(kOutputs);
  setUniqueID(kUniqueId);
  setEditor(new KT_Main_Vst_Editor(this));
  // The host is called without the lock: it may create another instance.
  sizeWindow(bridge()->editor.width(), bridge()->editor.height());
}

KT_Main_Vst::~KT_Main_Vst() {
  // A host may end the plug-in with its editor still open: the widgets leave
  // the window before they go.
  if (KT_Main_Vst_Editor* e = bridge()) {
    if (e->isOpen()) e->close();
  }
}

KT_Main_Vst_Editor* KT_Main_Vst::bridge() const { return static_cast<KT_Main_Vst_Editor*>(editor); }

void KT_Main_Vst::open() { plugin.reset(); }

// A host may close the plug-in from inside a loop that runs under one of
// the editor's handlers, a file dialog's among them: the dialog ends, and
// the object goes once those handlers have returned.
void KT_Main_Vst::release() {
  if (KT_Main_Vst_Editor* e = bridge(); e && e->window) KT_Dlg_File::endFor(e->window);
  KT_Win_System::afterEvents([](void* self) { delete static_cast<KT_Main_Vst*>(self); }, this);
}

// Hosts change the rate between suspend and resume: no filter state of the
// old rate may survive into the new one.
void KT_Main_Vst::resume() {
  AudioEffectX::resume();
  plugin.reset();
}

void KT_Main_Vst::setSampleRate(float rate) {
  // 0, negative, NaN and rates beyond the clock's range leave the clock
  // as it was.
  plugin.setSampleRate(rate);
}

void KT_Main_Vst::processReplacing(float** inputs, float** outputs, int32_t sampleFrames) {
  application.process(inputs, outputs, sampleFrames);
}

KT_Application::Param* KT_Main_Vst::param(int32_t index) const {
  if (index < 0 || index >= kParams) return nullptr;
  return application.params[index];
}

void KT_Main_Vst::setParameter(int32_t index, float value) {
  if (KT_Application::Param* p = param(index)) p->setNormalized(value);
}

float KT_Main_Vst::getParameter(int32_t index) {
  const KT_Application::Param* p = param(index);
  return p ? p->normalized() : 0.0f;
}

void KT_Main_Vst::getProgramName(char* name) {
  writeField(name, vst2::kMaxProgNameLen, KT_Plugin::programName(plugin.program()));
}

// Hosts send the program they restore before the values they saved, and
// some send the program shown again: that one changes nothing, so a
// session's values (of any program, changed or not) survive.
void KT_Main_Vst::setProgram(int32_t program) {
  if (program == plugin.program()) return;
  plugin.setProgram(program);
  shownProgram_ = program;
}

void KT_Main_Vst::getParameterLabel(int32_t index, char* label) {
  const KT_Application::Param* p = param(index);
  writeParamField(label, [p](char* t, std::size_t n) {
    if (p) p->writeHostLabel(t, n);
  });
}

void KT_Main_Vst::getParameterDisplay(int32_t index, char* text) {
  const KT_Application::Param* p = param(index);
  writeParamField(text, [p](char* t, std::size_t n) {
    if (p) p->writeHostDisplay(t, n);
  });
}

void KT_Main_Vst::getParameterName(int32_t index, char* text) {
  const KT_Application::Param* p = param(index);
  writeParamField(text, [p](char* t, std::size_t n) {
    if (p) p->writeHostName(t, n);
  });
}

bool KT_Main_Vst::string2parameter(int32_t index, char* text) {
  float value = 0.0f;
  if (!param(index) || !text || !KT_Plugin::parseText(index, text, value)) return false;
  plugin.setPlain(index, value);
  return true;
}

int32_t KT_Main_Vst::getChunk(void** data, bool) {
  KT_value reply = application.saveChunk();
  if (reply.type != KT_TYPE_OBJECT || reply.extra < 0 || !reply.value) {
    *data = nullptr;
    return 0;
  }
  *data = reinterpret_cast<void*>(reply.value);
  return reply.extra;
}

int32_t KT_Main_Vst::setChunk(void* data, int32_t byteSize, bool) {
  application.loadChunk(KT_value(reinterpret_cast<uintptr_t>(data), KT_TYPE_QUERY, byteSize));
  return byteSize;
}

bool KT_Main_Vst::getProgramNameIndexed(int32_t, int32_t index, char* text) {
  if (index < 0 || index >= kPrograms) return false;
  writeField(text, vst2::kMaxProgNameLen, KT_Plugin::programName(index));
  return true;
}

bool KT_Main_Vst::getEffectName(char* name) {
  writeField(name, vst2::kMaxEffectNameLen, KT_Application::productName);
  return true;
}

bool KT_Main_Vst::getVendorString(char* text) {
  writeField(text, vst2::kMaxVendorStrLen, KT_Application::vendorString);
  return true;
}

bool KT_Main_Vst::getProductString(char* text) {
  writeField(text, vst2::kMaxProductStrLen, KT_Application::productString);
  return true;
}

void KT_Main_Vst::reportEdits(bool closing) {
  plugin.takeEdits(
      [this](int32_t i, KT_Plugin::EditKind kind, float x) {
        switch (kind) {
          case KT_Plugin::EditKind::Begin: beginEdit(i); break;
          case KT_Plugin::EditKind::Value: automate(i, x); break;
          case KT_Plugin::EditKind::End: endEdit(i); break;
        }
      },
      closing);
  // A program chosen in the editor: the host's program menu follows.
  if (plugin.program() != shownProgram_) {
    shownProgram_ = plugin.program();
    callHost(audioMasterUpdateDisplay);
  }
}

int32_t KT_Main_Vst::canDo(char* text) {
  static constexpr const char* kCan[] = {"1in2out", "plugAsChannelInsert", "plugAsSend"};
  for (const char* c : kCan) {
    if (std::strcmp(text, c) == 0) return 1;
  }
  return 0;
}

bool KT_Main_Vst::getParameterProperties(int32_t index, VstParameterProperties* props) {
  const KT_Application::Param* p = param(index);
  if (!p) return false;
  std::memset(props, 0, sizeof *props);
  // Hosts that show more than 8 characters get the whole name with its band.
  std::snprintf(props->label, sizeof props->label, "%s", KT_Plugin::param(index).name);
  getParameterName(index, props->shortLabel);
  if (p->kind == KT_Application::KIND_SWITCH) {
    // Hosts draw a toggle and step its automation instead of ramping it.
    props->flags |= kVstParameterIsSwitch;
  }
  return true;
}

intptr_t KT_Main_Vst::presetRequest(intptr_t request, void* ptr) {
  auto* r = static_cast<ventrix_ext::PresetRequest*>(ptr);
  writeField(r->message, sizeof r->message, nullptr);
  if (!r->path) return 0;
  // A preset request swaps the process-wide message sink.
  std::lock_guard<std::mutex> guard(kt_plugin::moduleLock());
  g_requestMessage[0] = 0;
  KT_MessageSink previous = KT_set_message_sink(&quietSink);
  const char* message = request == ventrix_ext::kLoadPreset ? application.loadPresetFile(r->path)
                                                            : application.savePresetFile(r->path);
  KT_set_message_sink(previous);
  reportEdits();
  if (!message && request == ventrix_ext::kLoadPreset) {
    // What a preset of a newer build left out is a note, not a failure.
    writeField(r->message, sizeof r->message, application.presetNote());
    return 1;
  }
  if (!message && !g_requestMessage[0]) return 1;
  writeField(r->message, sizeof r->message, message ? message : g_requestMessage);
  return 0;
}

intptr_t KT_Main_Vst::formsRequest(ventrix_ext::FormsRequest& r) {
  static_assert(KT_UNITS <= ventrix_ext::FormsRequest::kMaxUnits && KT_ISAS <= ventrix_ext::FormsRequest::kMaxForms);
  const KT_Plugin::FormCounts counts = plugin.formCounts();
  plugin.clearFormCounts();
  r.units = KT_UNITS;
  r.forms = KT_ISAS;
  for (int32_t f = 0; f < KT_ISAS; ++f) writeField(r.formNames[f], sizeof r.formNames[f], KT_isa_names[f]);
  for (int32_t u = 0; u < KT_UNITS; ++u) {
    ventrix_ext::FormsRequest::Unit& out = r.unit[u];
    writeField(out.name, sizeof out.name, KT_unit_names[u]);
    out.isPass = KT_unit_is_pass(u) ? 1 : 0;
    for (int32_t f = 0; f < KT_ISAS; ++f) out.samples[f] = counts.samples[u][f];
    out.without = counts.without[u];
    out.carried = counts.carried[u];
  }
  return 1;
}

intptr_t KT_Main_Vst::vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) {
  // Hosts on Windows that scale their plug-ins' editors say by how much
  // this way: index 'PreS', value 'AeCs', the factor in opt.
  if (index == vst2::kContentScaleIndex && value == vst2::kContentScaleValue) {
    if (KT_Main_Vst_Editor* e = bridge()) e->setHostScale(opt);
    return 1;
  }
  if (index != ventrix_ext::kIndex || !ptr) return 0;
  switch (value) {
    case ventrix_ext::kLoadPreset:
    case ventrix_ext::kSavePreset:
      return presetRequest(value, ptr);
    case ventrix_ext::kSnapshot:
      return bridge() && bridge()->snapshot(*static_cast<ventrix_ext::SnapshotRequest*>(ptr)) ? 1 : 0;
    case ventrix_ext::kForms:
      return formsRequest(*static_cast<ventrix_ext::FormsRequest*>(ptr));
    case ventrix_ext::kChain: {
      auto& r = *static_cast<ventrix_ext::ChainRequest*>(ptr);
      if (r.steps < 1) return 0;
      writeField(r.form, sizeof r.form, KT_isa_names[plugin.shaperChain(r.steps)]);
      return 1;
    }
    default:
      return 0;
  }
}
