// A small VST 2 host: loads a plug-in module through its entry point and
// drives it through the dispatcher exactly as a DAW would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/vst/vst2.h"

namespace ventrix {

class VstHost {
 public:
  VstHost() = default;
  ~VstHost();
  VstHost(const VstHost&) = delete;
  VstHost& operator=(const VstHost&) = delete;

  // Loads the module and creates one instance. On failure returns false and
  // error() says why.
  bool load(const std::string& modulePath);
  const std::string& error() const { return error_; }

  // effOpen, sample rate, block size, then processing switched on.
  void start(float sampleRate, int32_t blockSize);
  // Processing switched off.
  void stop();

  AEffect* effect() const { return effect_; }
  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);

  int32_t numParams() const;
  std::string paramName(int32_t index);
  std::string paramLabel(int32_t index);
  std::string paramDisplay(int32_t index);
  float getParameter(int32_t index);
  void setParameter(int32_t index, float value);

  std::string effectName();
  std::string vendorString();
  std::string productString();

  // One host block: one input channel, two output channels.
  void process(const float* input, float* left, float* right, int32_t frames);

  // The editor size the plug-in asked for through audioMasterSizeWindow.
  int32_t requestedWidth() const { return requestedWidth_; }
  int32_t requestedHeight() const { return requestedHeight_; }

  // Answers the plug-in's calls; public for the entry point's sake.
  static intptr_t callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

 private:
  std::string text(int32_t opcode, int32_t index, size_t size);
  void close();

  void* module_ = nullptr;  // dlopen handle, never closed
  AEffect* effect_ = nullptr;
  std::string error_;
  float sampleRate_ = 44100.0f;
  int32_t blockSize_ = 512;
  int32_t requestedWidth_ = 0;
  int32_t requestedHeight_ = 0;
  bool running_ = false;
};

// Where the plug-in module is: VENTRIX_PLUGIN, then beside the program, in
// the build tree, in the install tree, in ~/.vst and the folders of
// VST_PATH. Empty when none exists.
std::string findModule(const std::string& programPath);

}  // namespace ventrix
