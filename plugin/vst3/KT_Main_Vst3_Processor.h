// The VST 3 processor: one mono input bus, one stereo output bus, 32-bit
// samples. Parameter changes take effect at their sample offsets: the block
// is rendered in pieces between them. The bypass keeps the graph running
// and cross-fades to the input over 5 ms, so that neither way clicks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "plugin/app/KT_Plugin.h"
#include "plugin/vst3/KT_Main_Vst3.h"
#include "plugin/vst3/KT_Vst3_object.h"

class KT_Main_Vst3_Processor final
    : public kt_vst3::Object<vst3::IComponent, vst3::IAudioProcessor, vst3::IConnectionPoint,
                             vst3::IProcessContextRequirements> {
 public:
  KT_Main_Vst3_Processor() = default;

  // IPluginBase
  vst3::tresult KT_VST3_CALL initialize(vst3::FUnknown* context) override;
  vst3::tresult KT_VST3_CALL terminate() override;

  // IComponent
  vst3::tresult KT_VST3_CALL getControllerClassId(vst3::TUID classId) override;
  vst3::tresult KT_VST3_CALL setIoMode(vst3::IoMode mode) override;
  vst3::int32 KT_VST3_CALL getBusCount(vst3::MediaType type, vst3::BusDirection dir) override;
  vst3::tresult KT_VST3_CALL getBusInfo(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                                        vst3::BusInfo& bus) override;
  vst3::tresult KT_VST3_CALL getRoutingInfo(vst3::RoutingInfo& inInfo, vst3::RoutingInfo& outInfo) override;
  vst3::tresult KT_VST3_CALL activateBus(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                                         vst3::TBool state) override;
  vst3::tresult KT_VST3_CALL setActive(vst3::TBool state) override;
  vst3::tresult KT_VST3_CALL setState(vst3::IBStream* state) override;
  vst3::tresult KT_VST3_CALL getState(vst3::IBStream* state) override;

  // IAudioProcessor
  vst3::tresult KT_VST3_CALL setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 numIns,
                                                vst3::SpeakerArrangement* outputs, vst3::int32 numOuts) override;
  vst3::tresult KT_VST3_CALL getBusArrangement(vst3::BusDirection dir, vst3::int32 index,
                                               vst3::SpeakerArrangement& arr) override;
  vst3::tresult KT_VST3_CALL canProcessSampleSize(vst3::int32 symbolicSampleSize) override;
  vst3::uint32 KT_VST3_CALL getLatencySamples() override { return 0; }
  vst3::tresult KT_VST3_CALL setupProcessing(vst3::ProcessSetup& setup) override;
  vst3::tresult KT_VST3_CALL setProcessing(vst3::TBool state) override;
  vst3::tresult KT_VST3_CALL process(vst3::ProcessData& data) override;
  vst3::uint32 KT_VST3_CALL getTailSamples() override { return vst3::kNoTail; }

  // IConnectionPoint
  vst3::tresult KT_VST3_CALL connect(vst3::IConnectionPoint* other) override;
  vst3::tresult KT_VST3_CALL disconnect(vst3::IConnectionPoint* other) override;
  vst3::tresult KT_VST3_CALL notify(vst3::IMessage* message) override;

  // IProcessContextRequirements: no tempo, position or time signature needed.
  vst3::uint32 KT_VST3_CALL getProcessContextRequirements() override { return 0; }

 private:
  ~KT_Main_Vst3_Processor() override;

  // Renders frames from..to of the block, through the bypass when it is on
  // or fading.
  void render(const float* in, float* left, float* right, int32_t from, int32_t to);
  void applyChange(int32_t index, double value);
  void reportValues(vst3::IParameterChanges* out);
  bool programApplied_ = false;  // in the block being processed
  void applyChanges(vst3::IParameterChanges* changes, const float* in, float* left, float* right, int32_t frames);

  // Tells the controller where the meter's levels are.
  void sendMeterTap();

  std::unique_ptr<KT_Plugin> plugin_;
  kt_vst3::Ref<vst3::FUnknown> host_;
  kt_vst3::Ref<vst3::IConnectionPoint> peer_;
  kt_vst3::MeterTap* tap_ = nullptr;
  bool active_ = false;
  // The host's user-interface thread may switch a bus while processing.
  std::atomic<bool> busActive_[2] = {true, true};

  // Bypass: the target, set by the host's parameter or a state; how far the
  // fade to the input has come, 0 (processed) .. fadeLength_ (the input).
  std::atomic<bool> bypass_{false};
  // The program last chosen through the program parameter or a state.
  std::atomic<int32_t> program_{0};
  int32_t fade_ = 0;
  int32_t fadeLength_ = 240;
  // The input of a piece, kept while the bypass is on or fading (the host
  // may process in place); such pieces are rendered this many frames at a time.
  static constexpr int32_t kDryFrames = 256;
  float dry_[kDryFrames] = {};
};
