// Plug-in side base classes of the VST 2.4 interface: AudioEffect fills and
// owns the AEffect record and turns dispatcher opcodes into virtual calls,
// AudioEffectX adds the 2.x opcodes, AEffEditor is the editor a plug-in
// registers. A plug-in derives from AudioEffectX and overrides what it needs;
// every operation it leaves alone gives the interface's neutral answer.
//
// Host calls arrive through static trampolines that never let an exception
// reach the host.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/vst/vst2.h"

class AudioEffect;

class AEffEditor {
 public:
  explicit AEffEditor(AudioEffect* effect = nullptr) : effect(effect) {}
  virtual ~AEffEditor() = default;
  AEffEditor(const AEffEditor&) = delete;
  AEffEditor& operator=(const AEffEditor&) = delete;

  virtual AudioEffect* getEffect() { return effect; }
  // Stores the editor's size into *rect; true when there is one.
  virtual bool getRect(ERect** rect) {
    *rect = nullptr;
    return false;
  }
  // parent: the host's window (an X11 window id on Linux).
  virtual bool open(void* parent) {
    systemWindow = parent;
    return false;
  }
  virtual void close() { systemWindow = nullptr; }
  virtual bool isOpen() { return systemWindow != nullptr; }
  virtual void idle() {}

 protected:
  AudioEffect* effect = nullptr;
  void* systemWindow = nullptr;
};

class AudioEffect {
 public:
  AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
  // Destroys the registered editor.
  virtual ~AudioEffect();
  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  // One opcode; effClose releases this object.
  virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  // effClose, after close(): the object goes (at once, here).
  virtual void release() { delete this; }

  virtual void open() {}
  virtual void close() {}
  virtual void suspend() {}
  virtual void resume() {}

  virtual void setSampleRate(float rate) { sampleRate = rate; }
  virtual void setBlockSize(int32_t size) { blockSize = size; }

  virtual void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) = 0;
  virtual void processDoubleReplacing(double** /*inputs*/, double** /*outputs*/, int32_t /*sampleFrames*/) {}

  virtual void setParameter(int32_t /*index*/, float /*value*/) {}
  virtual float getParameter(int32_t /*index*/) { return 0.0f; }

  virtual int32_t getProgram() { return curProgram; }
  virtual void setProgram(int32_t program) { curProgram = program; }
  virtual void setProgramName(char* /*name*/) {}
  virtual void getProgramName(char* name) { *name = 0; }
  virtual void getParameterLabel(int32_t /*index*/, char* label) { *label = 0; }
  virtual void getParameterDisplay(int32_t /*index*/, char* text) { *text = 0; }
  virtual void getParameterName(int32_t /*index*/, char* text) { *text = 0; }

  virtual int32_t getChunk(void** data, bool /*isPreset*/) {
    *data = nullptr;
    return 0;
  }
  virtual int32_t setChunk(void* /*data*/, int32_t /*byteSize*/, bool /*isPreset*/) { return 0; }

  void setUniqueID(int32_t id) { cEffect.uniqueID = id; }
  // Also size the stand-ins for channels a host passes as null.
  void setNumInputs(int32_t inputs);
  void setNumOutputs(int32_t outputs);
  void setInitialDelay(int32_t delay) { cEffect.initialDelay = delay; }
  void canProcessReplacing(bool state = true);
  void canDoubleReplacing(bool state = true);
  void programsAreChunks(bool state = true);
  // Stores the editor (owned from now on) and declares it to the host.
  void setEditor(AEffEditor* newEditor);
  AEffEditor* getEditor() { return editor; }

  AEffect* getAeffect() { return &cEffect; }
  float getSampleRate() const { return sampleRate; }
  int32_t getBlockSize() const { return blockSize; }
  audioMasterCallback getAudioMaster() const { return audioMaster; }

  // The host's interface version, 1 when it gives none.
  virtual int32_t getMasterVersion();

  // A host call with a null channel array or channel reaches processReplacing
  // in parts of at most this many frames, with silence for each missing input
  // and a scratch buffer, discarded, for each missing output.
  static constexpr int32_t kStandInFrames = 1024;

 protected:
  intptr_t callHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);

  float sampleRate = 44100.0f;
  AEffEditor* editor = nullptr;
  audioMasterCallback audioMaster = nullptr;
  int32_t numPrograms = 0;
  int32_t numParams = 0;
  int32_t curProgram = 0;
  int32_t blockSize = 1024;
  AEffect cEffect{};

 private:
  void processWithStandIns(float** inputs, float** outputs, int32_t frames);

  // Allocated with the channel counts, never while processing.
  std::vector<float> silence_ = std::vector<float>(kStandInFrames);
  std::vector<float> scratch_ = std::vector<float>(kStandInFrames);
  std::vector<float*> inputsIn_, outputsIn_;

  static intptr_t dispatchEntry(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  static void processEntry(AEffect* e, float** inputs, float** outputs, int32_t frames);
  static void processReplacingEntry(AEffect* e, float** inputs, float** outputs, int32_t frames);
  static void processDoubleReplacingEntry(AEffect* e, double** inputs, double** outputs, int32_t frames);
  static void setParameterEntry(AEffect* e, int32_t index, float value);
  static float getParameterEntry(AEffect* e, int32_t index);
};

class AudioEffectX : public AudioEffect {
 public:
  AudioEffectX(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams)
      : AudioEffect(audioMaster, numPrograms, numParams) {}

  intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

  // Asks the host for MIDI events only when the plug-in wants them.
  void resume() override;

  virtual bool canParameterBeAutomated(int32_t /*index*/) { return true; }
  virtual bool string2parameter(int32_t /*index*/, char* /*text*/) { return false; }
  virtual bool getProgramNameIndexed(int32_t /*category*/, int32_t /*index*/, char* /*text*/) { return false; }
  virtual int32_t getPlugCategory();
  // Fills the record for a parameter; false when the plug-in tells nothing.
  virtual bool getParameterProperties(int32_t /*index*/, VstParameterProperties* /*p*/) { return false; }
  virtual bool setBypass(bool /*onOff*/) { return false; }
  virtual bool getEffectName(char* /*name*/) { return false; }
  virtual bool getVendorString(char* /*text*/) { return false; }
  virtual bool getProductString(char* /*text*/) { return false; }
  virtual int32_t getVendorVersion() { return 0; }
  virtual intptr_t vendorSpecific(int32_t /*index*/, intptr_t /*value*/, void* /*ptr*/, float /*opt*/) { return 0; }
  // 1: yes, -1: no, 0: do not know.
  virtual int32_t canDo(char* /*text*/) { return 0; }
  virtual int32_t getGetTailSize() { return 0; }
  virtual int32_t fxIdle();  // answers 0
  virtual int32_t getVstVersion() { return vst2::kVstVersion; }
  virtual int32_t startProcess() { return 0; }
  virtual int32_t stopProcess() { return 0; }

  // Asks the host to resize the editor; the answer is the host's.
  bool sizeWindow(int32_t width, int32_t height);
  // Tells the host that the plug-in wants MIDI events.
  void wantEvents(int32_t filter = 1);
  // Tell the host about an edit of a parameter in the plug-in's own editor:
  // its start, each new value (normalised) and its end.
  void beginEdit(int32_t index) { callHost(audioMasterBeginEdit, index); }
  void automate(int32_t index, float value) { callHost(audioMasterAutomate, index, 0, nullptr, value); }
  void endEdit(int32_t index) { callHost(audioMasterEndEdit, index); }
};
