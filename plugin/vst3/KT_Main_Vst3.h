// Ventrix as a VST 3 plug-in: what its processor and its controller share.
// The processor (KT_Main_Vst3_Processor) renders; the controller
// (KT_Main_Vst3_Controller) describes the parameters to the host and shows
// the editor. Each holds its own KT_Plugin: the host carries every change
// from one to the other, and both read and write the same state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugin/app/KT_App_version.h"
#include "plugin/app/KT_Plugin.h"
#include "plugin/vst3/vst3.h"

namespace kt_vst3 {

// The two classes the factory makes.
constexpr vst3::Uid kProcessorCid = vst3::makeUid(0x1B2EA8D0, 0xF4FF4EBA, 0xA911D194, 0x5D6BC324);
constexpr vst3::Uid kControllerCid = vst3::makeUid(0xD5666F82, 0xDC014F21, 0xACA35ECF, 0x7E676986);

constexpr const char* kVersion = VENTRIX_VERSION;
constexpr const char* kSdkVersion = "VST 3.7";
constexpr const char* kSubCategories = "Fx|Distortion";
constexpr const char* kUrl = "";
constexpr const char* kEmail = "";

// The host's bypass: not one of the application's parameters, so it has an
// id of its own (the same hash of its name "bypass" that the others have of
// theirs) and the index numParams.
constexpr vst3::ParamID kBypassId = 0x5DCB1CADu;
constexpr int32_t kBypassIndex = KT_Plugin::numParams;
// The program of the factory presets, as hosts choose it: a list parameter
// of the root unit's program list, with an id made as the bypass's is, of
// its name "program".
constexpr vst3::ParamID kProgramId = 0x3D8466CBu;
constexpr int32_t kProgramIndex = KT_Plugin::numParams + 1;
constexpr vst3::ProgramListID kProgramListId = 1;
constexpr int32_t kParamCount = KT_Plugin::numParams + 2;
// The program a normalised value chooses, and back.
int32_t programOf(double normalized);
double normalizedOfProgram(int32_t program);

// The index of a parameter id: 0 .. numParams - 1, kBypassIndex,
// kProgramIndex, or -1.
int32_t indexOfId(vst3::ParamID id);
vst3::ParamID idOfIndex(int32_t index);

// The meter's levels as the processor last left them, which the controller's
// editor shows: the processor tells the controller where its tap is by a
// message through their connection (they share one process: the classes
// are not distributable). The controller takes only an address that is one
// of this module's live taps.
class MeterTap {
 public:
  static constexpr const char* kMessageId = "Ventrix meter tap";
  static constexpr const char* kAddress = "address";

  // A new tap, counted once; null when out of memory.
  static MeterTap* create();
  // The live tap at address, counted once more for the caller; else null.
  static MeterTap* claim(int64_t address);
  void addRef();
  void release();
  int64_t address() const { return static_cast<int64_t>(reinterpret_cast<intptr_t>(this)); }

  // Audio thread writes, user-interface thread reads.
  void store(KT_Plugin::MeterLevels levels) {
    input_.store(levels.input, std::memory_order_relaxed);
    output_.store(levels.output, std::memory_order_relaxed);
  }
  KT_Plugin::MeterLevels load() const {
    return {input_.load(std::memory_order_relaxed), output_.load(std::memory_order_relaxed)};
  }

 private:
  MeterTap() = default;
  int32_t refs_ = 1;  // under the module's tap lock
  std::atomic<float> input_{0.0f}, output_{0.0f};
};

// The state both sides read and write: the preset file's bytes, then the
// bypass as a tagged word. A stream with the preset's bytes alone (a
// preset file) loads too and leaves the bypass as it is.
// The preset's bytes, then the bypass and the program, each as a tag and
// a word (states of earlier builds end after the bypass).
struct State {
  std::vector<uint8_t> preset;
  bool hasBypass = false;
  bool bypass = false;
  bool hasProgram = false;
  int32_t program = 0;
};
// Reads what a stream holds of a state, in as many pieces as it gives; no
// more than a state's length is taken from it, whichever build saved it.
// False when it ends before the preset's bytes.
bool readState(vst3::IBStream* stream, State& state);
bool writeState(vst3::IBStream* stream, const State& state);

}  // namespace kt_vst3
