#include "plugin/vst3/KT_Main_Vst3_Controller.h"
#include "plugin/vst3/KT_Main_Vst3_View.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

using namespace vst3;
using kt_vst3::kBypassIndex;
using kt_vst3::kParamCount;
using kt_vst3::kProgramIndex;

namespace {
template <class F>
tresult guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (...) {
    return kInternalError;
  }
}

double clampUnit(double x) { return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; }  // NaN gives 0

// The bypass's texts are those of the application's switches.
bool parseSwitch(std::string text, double& x) {
  text.erase(0, text.find_first_not_of(" \t"));
  text.erase(text.find_last_not_of(" \t") + 1);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text == "on" || text == "1" || text == "yes") {
    x = 1.0;
    return true;
  }
  if (text == "off" || text == "0" || text == "no") {
    x = 0.0;
    return true;
  }
  return false;
}
}  // namespace

KT_Main_Vst3_Controller::~KT_Main_Vst3_Controller() { terminate(); }

tresult KT_Main_Vst3_Controller::initialize(FUnknown* context) {
  if (plugin_) return kResultFalse;
  return guarded([&] {
    plugin_ = std::make_unique<KT_Plugin>();
    host_ = kt_vst3::Ref<FUnknown>(context);
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) values_[i] = plugin_->normalized(i);
    values_[kBypassIndex] = 0.0;
    values_[kProgramIndex] = kt_vst3::normalizedOfProgram(plugin_->program());
    return kResultOk;
  });
}

tresult KT_Main_Vst3_Controller::terminate() {
  // A host that ends the controller with its view still attached: the
  // view lets go of the editor first.
  if (view_) view_->detach();
  dropMeterTap();
  editor_.reset();
  plugin_.reset();
  handler_.reset();
  peer_.reset();
  host_.reset();
  return kResultOk;
}

KT_Plugin_Editor* KT_Main_Vst3_Controller::editor() {
  if (!editor_ && plugin_) editor_ = std::make_unique<KT_Plugin_Editor>(*plugin_);
  return editor_.get();
}

void KT_Main_Vst3_Controller::showMeterLevels() {
  if (tap_ && plugin_) plugin_->showMeterLevels(tap_->load());
}

void KT_Main_Vst3_Controller::dropMeterTap() {
  if (tap_) tap_->release();
  tap_ = nullptr;
}

void KT_Main_Vst3_Controller::viewRemoved(KT_Main_Vst3_View* view) {
  if (view_ != view) return;
  view_ = nullptr;
}

void KT_Main_Vst3_Controller::reportEdits(bool closing) {
  if (!plugin_) return;
  plugin_->takeEdits(
      [this](int32_t i, KT_Plugin::EditKind kind, float x) {
        const ParamID id = kt_vst3::idOfIndex(i);
        if (kind == KT_Plugin::EditKind::Value) values_[i] = x;
        if (!handler_) return;
        switch (kind) {
          case KT_Plugin::EditKind::Begin: handler_->beginEdit(id); break;
          case KT_Plugin::EditKind::Value: handler_->performEdit(id, x); break;
          case KT_Plugin::EditKind::End: handler_->endEdit(id); break;
        }
      },
      closing);
  // A program chosen in the editor: the host's program parameter follows,
  // and the processor takes the same values from it.
  const int32_t program = plugin_->program();
  if (program != kt_vst3::programOf(values_[kProgramIndex])) {
    values_[kProgramIndex] = kt_vst3::normalizedOfProgram(program);
    if (handler_) {
      handler_->beginEdit(kt_vst3::kProgramId);
      handler_->performEdit(kt_vst3::kProgramId, values_[kProgramIndex]);
      handler_->endEdit(kt_vst3::kProgramId);
    }
  }
}

tresult KT_Main_Vst3_Controller::loadState(IBStream* stream) {
  if (!plugin_) return kNotInitialized;
  return guarded([&] {
    kt_vst3::State state;
    if (!kt_vst3::readState(stream, state)) return kResultFalse;
    // A state of a newer build loads what this build knows.
    const char* message = nullptr;
    if (!plugin_->loadState(state.preset.data(), state.preset.size(), message)) return kResultFalse;
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) values_[i] = plugin_->normalized(i);
    if (state.hasBypass) values_[kBypassIndex] = state.bypass ? 1.0 : 0.0;
    // The program the state was saved with: the host sending it again
    // afterwards changes nothing.
    if (state.hasProgram) values_[kProgramIndex] = kt_vst3::normalizedOfProgram(state.program);
    return kResultOk;
  });
}

tresult KT_Main_Vst3_Controller::setComponentState(IBStream* stream) { return loadState(stream); }

// The controller keeps nothing the processor does not: its own state is the
// same.
tresult KT_Main_Vst3_Controller::setState(IBStream* stream) { return loadState(stream); }

tresult KT_Main_Vst3_Controller::getState(IBStream* stream) {
  if (!plugin_) return kNotInitialized;
  return guarded([&] {
    kt_vst3::State state;
    state.preset = plugin_->saveState();
    state.hasBypass = true;
    state.bypass = values_[kBypassIndex] > 0.5;
    state.hasProgram = true;
    state.program = kt_vst3::programOf(values_[kProgramIndex]);
    return kt_vst3::writeState(stream, state) ? kResultOk : kResultFalse;
  });
}

int32 KT_Main_Vst3_Controller::getParameterCount() { return kParamCount; }

tresult KT_Main_Vst3_Controller::getParameterInfo(int32 index, ParameterInfo& info) {
  if (index < 0 || index >= kParamCount) return kInvalidArgument;
  std::memset(&info, 0, sizeof info);
  info.unitId = kRootUnitId;
  info.flags = ParameterInfo::kCanAutomate;
  if (index == kBypassIndex) {
    info.id = kt_vst3::kBypassId;
    kt_vst3::toUtf16("Bypass", info.title, 128);
    kt_vst3::toUtf16("Bypass", info.shortTitle, 128);
    info.stepCount = 1;
    info.defaultNormalizedValue = 0.0;
    info.flags |= ParameterInfo::kIsBypass;
    return kResultOk;
  }
  if (index == kProgramIndex) {
    info.id = kt_vst3::kProgramId;
    kt_vst3::toUtf16("Program", info.title, 128);
    kt_vst3::toUtf16("Program", info.shortTitle, 128);
    info.stepCount = KT_Plugin::numPrograms - 1;
    info.defaultNormalizedValue = 0.0;
    info.flags = ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
    return kResultOk;
  }
  const KT_Plugin::ParamInfo& p = KT_Plugin::param(index);
  info.id = p.numericId;
  kt_vst3::toUtf16(p.name, info.title, 128);
  kt_vst3::toUtf16(p.shortName, info.shortTitle, 128);
  kt_vst3::toUtf16(p.unit, info.units, 128);
  info.stepCount = p.isSwitch ? 1 : 0;
  info.defaultNormalizedValue = p.defaultNormalized;
  return kResultOk;
}

tresult KT_Main_Vst3_Controller::getParamStringByValue(ParamID id, ParamValue x, String128 string) {
  const int32_t index = kt_vst3::indexOfId(id);
  if (index < 0 || !string) return kInvalidArgument;
  char text[128] = {};
  if (index == kBypassIndex) {
    std::snprintf(text, sizeof text, "%s", x > 0.5 ? "On" : "Off");
  } else if (index == kProgramIndex) {
    std::snprintf(text, sizeof text, "%s", KT_Plugin::programName(kt_vst3::programOf(x)));
  } else {
    // The value the processor makes of x, in the editor's words.
    KT_Plugin::valueText(index, KT_Plugin::plainOf(index, static_cast<float>(x)), text, sizeof text);
  }
  kt_vst3::toUtf16(text, string, 128);
  return kResultOk;
}

tresult KT_Main_Vst3_Controller::getParamValueByString(ParamID id, TChar* string, ParamValue& x) {
  const int32_t index = kt_vst3::indexOfId(id);
  if (index < 0 || !string) return kInvalidArgument;
  return guarded([&] {
    const std::string text = kt_vst3::fromUtf16(string, 128);
    if (index == kBypassIndex) return parseSwitch(text, x) ? kResultOk : kResultFalse;
    if (index == kProgramIndex) {
      for (int32_t k = 0; k < KT_Plugin::numPrograms; ++k) {
        if (text == KT_Plugin::programName(k)) {
          x = kt_vst3::normalizedOfProgram(k);
          return kResultOk;
        }
      }
      return kResultFalse;
    }
    float plain = 0.0f;
    if (!KT_Plugin::parseText(index, text.c_str(), plain)) return kResultFalse;
    x = KT_Plugin::normalizedOf(index, plain);
    return kResultOk;
  });
}

// Hosts take the plain values at 0 and 1 as the lower and upper end of a
// range: a parameter whose value falls as x rises (Cutoff, 0 .. -72 dB) is
// given as its distance from where it starts (0 .. 72 dB down).
ParamValue KT_Main_Vst3_Controller::normalizedParamToPlain(ParamID id, ParamValue x) {
  const int32_t index = kt_vst3::indexOfId(id);
  if (index < 0) return 0.0;
  x = clampUnit(x);
  if (index == kProgramIndex) return kt_vst3::programOf(x);
  if (index == kBypassIndex || KT_Plugin::param(index).isSwitch) return x > 0.5 ? 1.0 : 0.0;
  const KT_Plugin::ParamInfo& p = KT_Plugin::param(index);
  const double span = static_cast<double>(p.maximum) - p.minimum;
  return span < 0 ? x * -span : p.minimum + x * span;
}

ParamValue KT_Main_Vst3_Controller::plainParamToNormalized(ParamID id, ParamValue plain) {
  const int32_t index = kt_vst3::indexOfId(id);
  if (index < 0) return 0.0;
  if (index == kProgramIndex) return kt_vst3::normalizedOfProgram(kt_vst3::programOf(clampUnit(plain / (KT_Plugin::numPrograms - 1))));
  if (index == kBypassIndex || KT_Plugin::param(index).isSwitch) return plain > 0.5 ? 1.0 : 0.0;
  const KT_Plugin::ParamInfo& p = KT_Plugin::param(index);
  const double span = static_cast<double>(p.maximum) - p.minimum;
  return clampUnit(span < 0 ? plain / -span : (plain - p.minimum) / span);
}

ParamValue KT_Main_Vst3_Controller::getParamNormalized(ParamID id) {
  const int32_t index = kt_vst3::indexOfId(id);
  return index < 0 ? 0.0 : values_[index];
}

tresult KT_Main_Vst3_Controller::setParamNormalized(ParamID id, ParamValue value) {
  const int32_t index = kt_vst3::indexOfId(id);
  if (index < 0) return kInvalidArgument;
  if (!plugin_) return kNotInitialized;
  if (index == kProgramIndex) return selectProgram(kt_vst3::programOf(value));
  values_[index] = clampUnit(value);
  if (index != kBypassIndex) plugin_->setNormalized(index, static_cast<float>(value));
  return kResultOk;
}

// The host chose a program; its processor hears of it through the same
// parameter, and the host reads the values afresh. The program shown chosen
// again changes nothing, so that a host that restores it after a state
// keeps the state's values. No call back into the host from here: hosts
// call this holding locks that such a call would wait for.
tresult KT_Main_Vst3_Controller::selectProgram(int32_t program) {
  const int32_t shown = kt_vst3::programOf(values_[kProgramIndex]);
  values_[kProgramIndex] = kt_vst3::normalizedOfProgram(program);
  if (program == shown) return kResultOk;
  plugin_->setProgram(program);
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) values_[i] = plugin_->normalized(i);
  return kResultOk;
}

// One unit, the root, with the factory presets as its program list.
int32 KT_Main_Vst3_Controller::getUnitCount() { return 1; }

tresult KT_Main_Vst3_Controller::getUnitInfo(int32 unitIndex, UnitInfo& info) {
  if (unitIndex != 0) return kInvalidArgument;
  std::memset(&info, 0, sizeof info);
  info.id = kRootUnitId;
  info.parentUnitId = kNoParentUnitId;
  kt_vst3::toUtf16("Root", info.name, 128);
  info.programListId = kt_vst3::kProgramListId;
  return kResultOk;
}

int32 KT_Main_Vst3_Controller::getProgramListCount() { return 1; }

tresult KT_Main_Vst3_Controller::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
  if (listIndex != 0) return kInvalidArgument;
  std::memset(&info, 0, sizeof info);
  info.id = kt_vst3::kProgramListId;
  kt_vst3::toUtf16("Factory presets", info.name, 128);
  info.programCount = KT_Plugin::numPrograms;
  return kResultOk;
}

tresult KT_Main_Vst3_Controller::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
  if (listId != kt_vst3::kProgramListId || programIndex < 0 || programIndex >= KT_Plugin::numPrograms || !name) {
    return kInvalidArgument;
  }
  kt_vst3::toUtf16(KT_Plugin::programName(programIndex), name, 128);
  return kResultOk;
}

tresult KT_Main_Vst3_Controller::getProgramInfo(ProgramListID, int32, CString, String128) { return kResultFalse; }
tresult KT_Main_Vst3_Controller::hasProgramPitchNames(ProgramListID, int32) { return kResultFalse; }
tresult KT_Main_Vst3_Controller::getProgramPitchName(ProgramListID, int32, int16, String128) { return kResultFalse; }
UnitID KT_Main_Vst3_Controller::getSelectedUnit() { return kRootUnitId; }
tresult KT_Main_Vst3_Controller::selectUnit(UnitID unitId) { return unitId == kRootUnitId ? kResultOk : kResultFalse; }

tresult KT_Main_Vst3_Controller::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID& unitId) {
  unitId = kRootUnitId;
  return kResultOk;
}

// Programs are the factory's: no data of the host's replaces them.
tresult KT_Main_Vst3_Controller::setUnitProgramData(int32, int32, IBStream*) { return kNotImplemented; }

tresult KT_Main_Vst3_Controller::setComponentHandler(IComponentHandler* handler) {
  handler_ = kt_vst3::Ref<IComponentHandler>(handler);
  return kResultOk;
}

IPlugView* KT_Main_Vst3_Controller::createView(FIDString name) {
  if (!plugin_ || !name || std::strcmp(name, kEditor) != 0) return nullptr;
  return new (std::nothrow) KT_Main_Vst3_View(this);
}

tresult KT_Main_Vst3_Controller::connect(IConnectionPoint* other) {
  if (!other) return kInvalidArgument;
  if (peer_) return kResultFalse;
  peer_ = kt_vst3::Ref<IConnectionPoint>(other);
  return kResultOk;
}

tresult KT_Main_Vst3_Controller::disconnect(IConnectionPoint* other) {
  if (!peer_ || peer_.get() != other) return kResultFalse;
  peer_.reset();
  dropMeterTap();
  return kResultOk;
}

tresult KT_Main_Vst3_Controller::notify(IMessage* message) {
  if (!message) return kInvalidArgument;
  const char* id = message->getMessageID();
  IAttributeList* attributes = message->getAttributes();
  int64 address = 0;
  if (!id || std::strcmp(id, kt_vst3::MeterTap::kMessageId) != 0 || !attributes ||
      attributes->getInt(kt_vst3::MeterTap::kAddress, address) != kResultOk) {
    return kResultFalse;
  }
  // An address that is none of this module's live taps is ignored.
  kt_vst3::MeterTap* tap = kt_vst3::MeterTap::claim(address);
  if (!tap) return kResultFalse;
  dropMeterTap();
  tap_ = tap;
  return kResultOk;
}
