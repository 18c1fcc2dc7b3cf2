// The VST 3 edit controller: the parameters as the host lists them (the
// application's, with their stable ids, and the host's bypass), their texts
// and mapping, the state, and the editor. It keeps a KT_Plugin of its own
// that the editor shows; the host's values reach it through
// setParamNormalized and setComponentState, and the editor's edits go back
// to the host through the component handler on the host's user-interface
// thread.
#pragma once

#include <cstdint>
#include <memory>

#include "plugin/app/KT_Plugin.h"
#include "plugin/app/KT_Plugin_Editor.h"
#include "plugin/vst3/KT_Main_Vst3.h"
#include "plugin/vst3/KT_Vst3_object.h"

class KT_Main_Vst3_View;

class KT_Main_Vst3_Controller final
    : public kt_vst3::Object<vst3::IEditController, vst3::IConnectionPoint, vst3::IUnitInfo> {
 public:
  KT_Main_Vst3_Controller() = default;

  // IPluginBase
  vst3::tresult KT_VST3_CALL initialize(vst3::FUnknown* context) override;
  vst3::tresult KT_VST3_CALL terminate() override;

  // IEditController
  vst3::tresult KT_VST3_CALL setComponentState(vst3::IBStream* state) override;
  vst3::tresult KT_VST3_CALL setState(vst3::IBStream* state) override;
  vst3::tresult KT_VST3_CALL getState(vst3::IBStream* state) override;
  vst3::int32 KT_VST3_CALL getParameterCount() override;
  vst3::tresult KT_VST3_CALL getParameterInfo(vst3::int32 paramIndex, vst3::ParameterInfo& info) override;
  vst3::tresult KT_VST3_CALL getParamStringByValue(vst3::ParamID id, vst3::ParamValue valueNormalized,
                                                   vst3::String128 string) override;
  vst3::tresult KT_VST3_CALL getParamValueByString(vst3::ParamID id, vst3::TChar* string,
                                                   vst3::ParamValue& valueNormalized) override;
  vst3::ParamValue KT_VST3_CALL normalizedParamToPlain(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
  vst3::ParamValue KT_VST3_CALL plainParamToNormalized(vst3::ParamID id, vst3::ParamValue plainValue) override;
  vst3::ParamValue KT_VST3_CALL getParamNormalized(vst3::ParamID id) override;
  vst3::tresult KT_VST3_CALL setParamNormalized(vst3::ParamID id, vst3::ParamValue value) override;
  vst3::tresult KT_VST3_CALL setComponentHandler(vst3::IComponentHandler* handler) override;
  vst3::IPlugView* KT_VST3_CALL createView(vst3::FIDString name) override;

  // IUnitInfo
  vst3::int32 KT_VST3_CALL getUnitCount() override;
  vst3::tresult KT_VST3_CALL getUnitInfo(vst3::int32 unitIndex, vst3::UnitInfo& info) override;
  vst3::int32 KT_VST3_CALL getProgramListCount() override;
  vst3::tresult KT_VST3_CALL getProgramListInfo(vst3::int32 listIndex, vst3::ProgramListInfo& info) override;
  vst3::tresult KT_VST3_CALL getProgramName(vst3::ProgramListID listId, vst3::int32 programIndex,
                                            vst3::String128 name) override;
  vst3::tresult KT_VST3_CALL getProgramInfo(vst3::ProgramListID listId, vst3::int32 programIndex,
                                            vst3::CString attributeId, vst3::String128 attributeValue) override;
  vst3::tresult KT_VST3_CALL hasProgramPitchNames(vst3::ProgramListID listId, vst3::int32 programIndex) override;
  vst3::tresult KT_VST3_CALL getProgramPitchName(vst3::ProgramListID listId, vst3::int32 programIndex,
                                                 vst3::int16 midiPitch, vst3::String128 name) override;
  vst3::UnitID KT_VST3_CALL getSelectedUnit() override;
  vst3::tresult KT_VST3_CALL selectUnit(vst3::UnitID unitId) override;
  vst3::tresult KT_VST3_CALL getUnitByBus(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 busIndex,
                                          vst3::int32 channel, vst3::UnitID& unitId) override;
  vst3::tresult KT_VST3_CALL setUnitProgramData(vst3::int32 listOrUnitId, vst3::int32 programIndex,
                                                vst3::IBStream* data) override;

  // IConnectionPoint
  vst3::tresult KT_VST3_CALL connect(vst3::IConnectionPoint* other) override;
  vst3::tresult KT_VST3_CALL disconnect(vst3::IConnectionPoint* other) override;
  vst3::tresult KT_VST3_CALL notify(vst3::IMessage* message) override;

  // The view's side, on the host's user-interface thread.
  KT_Plugin* plugin() const { return plugin_.get(); }
  // The editor, made on first use; null before initialize and after terminate.
  KT_Plugin_Editor* editor();
  const KT_Plugin_Editor* editor() const { return editor_.get(); }
  vst3::FUnknown* hostContext() const { return host_.get(); }
  // Tells the host of the editor's edits since the last call; with closing,
  // edits still open end too.
  void reportEdits(bool closing = false);
  // The view attached now, or null; a view that goes says so.
  void viewAttached(KT_Main_Vst3_View* view) { view_ = view; }
  void viewRemoved(KT_Main_Vst3_View* view);
  // The processor's meter levels on the editor's meter, when it told where.
  void showMeterLevels();
  KT_Main_Vst3_View* attachedView() const { return view_; }

 private:
  ~KT_Main_Vst3_Controller() override;

  // A state from the host, for the processor's side or the controller's own.
  vst3::tresult loadState(vst3::IBStream* stream);
  vst3::tresult selectProgram(int32_t program);

  std::unique_ptr<KT_Plugin> plugin_;
  std::unique_ptr<KT_Plugin_Editor> editor_;  // goes before the plug-in it shows
  kt_vst3::Ref<vst3::FUnknown> host_;
  kt_vst3::Ref<vst3::IComponentHandler> handler_;
  kt_vst3::Ref<vst3::IConnectionPoint> peer_;
  KT_Main_Vst3_View* view_ = nullptr;
  kt_vst3::MeterTap* tap_ = nullptr;
  void dropMeterTap();
  // The normalised values as the host last gave or heard them.
  double values_[kt_vst3::kParamCount] = {};
};
