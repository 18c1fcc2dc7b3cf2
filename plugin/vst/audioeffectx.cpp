#include "plugin/vst/audioeffectx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
AudioEffect* objectOf(AEffect* e) { return e ? static_cast<AudioEffect*>(e->object) : nullptr; }

// Opcodes whose ptr is a text buffer the plug-in writes into.
bool writesText(int32_t opcode) {
  switch (opcode) {
    case effGetProgramName:
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
    case effGetProgramNameIndexed:
    case effGetEffectName:
    case effGetVendorString:
    case effGetProductString:
      return true;
    default:
      return false;
  }
}

// Every one of the count channels is there.
bool allChannels(float** channels, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!channels || !channels[i]) return false;
  }
  return true;
}
}  // namespace

AudioEffect::AudioEffect(audioMasterCallback master, int32_t programs, int32_t params)
    : audioMaster(master), numPrograms(programs), numParams(params) {
  cEffect.magic = vst2::kEffectMagic;
  cEffect.dispatcher = &dispatchEntry;
  cEffect.process = &processEntry;
  cEffect.setParameter = &setParameterEntry;
  cEffect.getParameter = &getParameterEntry;
  cEffect.numPrograms = programs;
  cEffect.numParams = params;
  cEffect.numInputs = 1;
  cEffect.numOutputs = 2;
  cEffect.flags = effFlagsCanReplacing;
  cEffect.ioRatio = 1.0f;
  cEffect.object = this;
  cEffect.uniqueID = vst2::fourcc("NoEf");
  cEffect.version = 1;
  cEffect.processReplacing = &processReplacingEntry;
  cEffect.processDoubleReplacing = &processDoubleReplacingEntry;
  setNumInputs(cEffect.numInputs);
  setNumOutputs(cEffect.numOutputs);
}

void AudioEffect::setNumInputs(int32_t inputs) {
  cEffect.numInputs = inputs;
  inputsIn_.resize(static_cast<size_t>(std::max(inputs, 0)));
}

void AudioEffect::setNumOutputs(int32_t outputs) {
  cEffect.numOutputs = outputs;
  outputsIn_.resize(static_cast<size_t>(std::max(outputs, 0)));
}

AudioEffect::~AudioEffect() {
  delete editor;
  editor = nullptr;
}

void AudioEffect::canProcessReplacing(bool state) {
  if (state) cEffect.flags |= effFlagsCanReplacing;
  else cEffect.flags &= ~effFlagsCanReplacing;
}

void AudioEffect::canDoubleReplacing(bool state) {
  if (state) cEffect.flags |= effFlagsCanDoubleReplacing;
  else cEffect.flags &= ~effFlagsCanDoubleReplacing;
}

void AudioEffect::programsAreChunks(bool state) {
  if (state) cEffect.flags |= effFlagsProgramChunks;
  else cEffect.flags &= ~effFlagsProgramChunks;
}

void AudioEffect::setEditor(AEffEditor* newEditor) {
  editor = newEditor;
  if (editor) cEffect.flags |= effFlagsHasEditor;
  else cEffect.flags &= ~effFlagsHasEditor;
}

intptr_t AudioEffect::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return audioMaster ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

int32_t AudioEffect::getMasterVersion() {
  intptr_t version = callHost(audioMasterVersion);
  return version ? static_cast<int32_t>(version) : 1;
}

intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  switch (opcode) {
    case effOpen:
      open();
      return 0;
    case effClose:
      close();
      release();
      return 1;
    case effSetProgram:
      // A negative program is as unknown to us as one past the end.
      if (value >= 0 && value < numPrograms) setProgram(static_cast<int32_t>(value));
      return 0;
    case effGetProgram:
      return getProgram();
    case effSetProgramName:
      if (ptr) setProgramName(static_cast<char*>(ptr));
      return 0;
    case effGetProgramName:
      getProgramName(static_cast<char*>(ptr));
      return 0;
    case effGetParamLabel:
      getParameterLabel(index, static_cast<char*>(ptr));
      return 0;
    case effGetParamDisplay:
      getParameterDisplay(index, static_cast<char*>(ptr));
      return 0;
    case effGetParamName:
      getParameterName(index, static_cast<char*>(ptr));
      return 0;
    case effSetSampleRate:
      setSampleRate(opt);
      return 0;
    case effSetBlockSize:
      setBlockSize(static_cast<int32_t>(value));
      return 0;
    case effMainsChanged:
      if (value) resume();
      else suspend();
      return 0;
    case effEditGetRect:
      if (!editor || !ptr) return 0;
      return editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
      return editor && editor->open(ptr) ? 1 : 0;
    case effEditClose:
      if (editor) editor->close();
      return 0;
    case effEditIdle:
      if (editor) editor->idle();
      return 0;
    case effIdentify:
      return vst2::kEffectIdentify;
    case effGetChunk:
      if (!ptr) return 0;
      return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
      return setChunk(ptr, static_cast<int32_t>(value), index != 0);
    default:
      return 0;
  }
}

intptr_t AudioEffect::dispatchEntry(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                    float opt) {
  AudioEffect* self = objectOf(e);
  if (!self) return 0;
  if (!ptr && writesText(opcode)) return 0;
  try {
    return self->dispatcher(opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;
  }
}

// The accumulating entry is deprecated and does nothing.
void AudioEffect::processEntry(AEffect*, float**, float**, int32_t) {}

void AudioEffect::processReplacingEntry(AEffect* e, float** inputs, float** outputs, int32_t frames) {
  AudioEffect* self = objectOf(e);
  if (!self || frames < 0) return;
  if (allChannels(inputs, e->numInputs) && allChannels(outputs, e->numOutputs)) {
    self->processReplacing(inputs, outputs, frames);
  } else {
    self->processWithStandIns(inputs, outputs, frames);
  }
}

// Dropping the call would stop the plug-in's clock; it hears silence instead.
void AudioEffect::processWithStandIns(float** inputs, float** outputs, int32_t frames) {
  const auto numIn = static_cast<size_t>(std::max(cEffect.numInputs, 0));
  const auto numOut = static_cast<size_t>(std::max(cEffect.numOutputs, 0));
  // Counts written into the record past the setters have no stand-ins.
  if (numIn > inputsIn_.size() || numOut > outputsIn_.size()) return;
  int32_t at = 0;
  do {
    const int32_t n = std::min(frames - at, kStandInFrames);
    // A plug-in working in place may have written into the silence.
    std::fill_n(silence_.begin(), n, 0.0f);
    for (size_t i = 0; i < numIn; ++i) {
      inputsIn_[i] = inputs && inputs[i] ? inputs[i] + at : silence_.data();
    }
    for (size_t i = 0; i < numOut; ++i) {
      outputsIn_[i] = outputs && outputs[i] ? outputs[i] + at : scratch_.data();
    }
    processReplacing(inputsIn_.data(), outputsIn_.data(), n);
    at += n;
  } while (at < frames);
}

void AudioEffect::processDoubleReplacingEntry(AEffect* e, double** inputs, double** outputs, int32_t frames) {
  AudioEffect* self = objectOf(e);
  if (!self || !inputs || !outputs || frames < 0) return;
  self->processDoubleReplacing(inputs, outputs, frames);
}

void AudioEffect::setParameterEntry(AEffect* e, int32_t index, float value) {
  AudioEffect* self = objectOf(e);
  if (!self) return;
  try {
    self->setParameter(index, value);
  } catch (...) {
  }
}

float AudioEffect::getParameterEntry(AEffect* e, int32_t index) {
  AudioEffect* self = objectOf(e);
  if (!self) return 0.0f;
  try {
    return self->getParameter(index);
  } catch (...) {
    return 0.0f;
  }
}

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  switch (opcode) {
    case effCanBeAutomated:
      return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
      return ptr && string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProgramNameIndexed:
      return getProgramNameIndexed(static_cast<int32_t>(value), index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
      return getPlugCategory();
    case effSetBypass:
      return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
      return getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
      return getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
      return getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
      return getVendorVersion();
    case effVendorSpecific:
      return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
      return ptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetParameterProperties:
      if (!ptr || index < 0 || index >= numParams) return 0;
      return getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
    case effGetTailSize:
      return getGetTailSize();
    case effIdle:
      return fxIdle();
    case effGetVstVersion:
      return getVstVersion();
    case effStartProcess:
      return startProcess();
    case effStopProcess:
      return stopProcess();
    default:
      return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
  }
}

void AudioEffectX::resume() {
  char request[] = "receiveVstMidiEvent";
  if (canDo(request) == 1) wantEvents();
}

int32_t AudioEffectX::getPlugCategory() {
  return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

// Hosts call it often; a plug-in says nothing on its host's output.
int32_t AudioEffectX::fxIdle() { return 0; }

bool AudioEffectX::sizeWindow(int32_t width, int32_t height) {
  return callHost(audioMasterSizeWindow, width, height) != 0;
}

void AudioEffectX::wantEvents(int32_t filter) { callHost(audioMasterWantMidi, 0, filter); }
