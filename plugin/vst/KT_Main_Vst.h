// The Ventrix plug-in as the host sees it: a VST 2 effect with one
// program, the parameters of the table, one input and two outputs, whose whole state is
// the application it contains.
#pragma once

#include <cstdint>

#include "plugin/app/KT_App_version.h"
#include "plugin/app/KT_Plugin.h"
#include "plugin/vst/audioeffectx.h"
#include "plugin/vst/ventrix_ext.h"

class KT_Main_Vst_Editor;

class KT_Main_Vst : public AudioEffectX {
 public:
  static constexpr int32_t kUniqueId = vst2::fourcc("NbVx");
  static constexpr int32_t kPrograms = KT_Plugin::numPrograms;
  static constexpr int32_t kParams = KT_Plugin::numParams;
  static constexpr int32_t kInputs = 1;
  static constexpr int32_t kOutputs = 2;
  static constexpr int32_t kVendorVersion = VENTRIX_VERSION_CODE;
  static constexpr int32_t kMaxClock = KT_Plugin::kMaxRate;

  KT_Plugin plugin;
  KT_Application& application = plugin.application();

  explicit KT_Main_Vst(audioMasterCallback host);
  ~KT_Main_Vst() override;

  void open() override;
  void release() override;
  void resume() override;
  void setSampleRate(float rate) override;
  void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) override;
  void setParameter(int32_t index, float value) override;
  float getParameter(int32_t index) override;
  int32_t getProgram() override { return plugin.program(); }
  void setProgram(int32_t program) override;
  // The factory presets keep their names.
  void setProgramName(char*) override {}
  void getProgramName(char* name) override;
  void getParameterLabel(int32_t index, char* label) override;
  void getParameterDisplay(int32_t index, char* text) override;
  void getParameterName(int32_t index, char* text) override;
  // A text as the display gives it (with or without the unit) sets the value.
  bool string2parameter(int32_t index, char* text) override;
  int32_t getChunk(void** data, bool isPreset) override;
  int32_t setChunk(void* data, int32_t byteSize, bool isPreset) override;
  bool getProgramNameIndexed(int32_t category, int32_t index, char* text) override;
  bool getEffectName(char* name) override;
  bool getVendorString(char* text) override;
  bool getProductString(char* text) override;
  int32_t getVendorVersion() override { return kVendorVersion; }
  int32_t getPlugCategory() override { return kPlugCategEffect; }
  int32_t canDo(char* text) override;
  bool getParameterProperties(int32_t index, VstParameterProperties* p) override;
  // Our own tools' requests (plugin/vst/ventrix_ext.h).
  intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) override;
  intptr_t formsRequest(ventrix_ext::FormsRequest& request);

  KT_Main_Vst_Editor* bridge() const;

  // Tells the host about the edits made in the editor or by a preset since
  // the last call: begin, the new normalised value, end. Runs on the host's
  // thread that called (its user-interface thread: editor idle and close,
  // preset requests), never on the audio thread or one of ours. With
  // closing, edits still open end as well.
  void reportEdits(bool closing = false);

 private:
  // The record of a host index, or null for an index the plug-in does not have.
  KT_Application::Param* param(int32_t index) const;
  intptr_t presetRequest(intptr_t request, void* ptr);
  // The program and its changed mark the host was last told of.
  int32_t shownProgram_ = 0;
};
