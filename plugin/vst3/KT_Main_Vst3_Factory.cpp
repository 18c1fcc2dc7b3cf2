// The module's factory: the processor's and the controller's class with
// what a host lists of them, and their creation.
#include "plugin/vst3/KT_Main_Vst3_Factory.h"

#include <cstring>
#include <new>

#include "plugin/vst3/KT_Main_Vst3.h"
#include "plugin/vst3/KT_Main_Vst3_Controller.h"
#include "plugin/vst3/KT_Main_Vst3_Processor.h"

using namespace vst3;

namespace {

struct ClassFacts {
  const Uid* cid;
  const char* category;
};
constexpr ClassFacts kClasses[] = {
    {&kt_vst3::kProcessorCid, kVstAudioEffectClass},
    {&kt_vst3::kControllerCid, kVstComponentControllerClass},
};
constexpr int32 kClassCount = sizeof kClasses / sizeof kClasses[0];

// The factory lives as long as the module: the host's references only count.
class Factory final : public kt_vst3::Object<IPluginFactory3> {
 public:
  uint32 KT_VST3_CALL release() override { return 1; }

  tresult KT_VST3_CALL getFactoryInfo(PFactoryInfo* info) override {
    if (!info) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    kt_vst3::toField(KT_Application::vendorString, info->vendor, sizeof info->vendor);
    kt_vst3::toField(kt_vst3::kUrl, info->url, sizeof info->url);
    kt_vst3::toField(kt_vst3::kEmail, info->email, sizeof info->email);
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
  }

  int32 KT_VST3_CALL countClasses() override { return kClassCount; }

  tresult KT_VST3_CALL getClassInfo(int32 index, PClassInfo* info) override {
    if (!info || index < 0 || index >= kClassCount) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, kClasses[index].cid->bytes, sizeof info->cid);
    info->cardinality = kManyInstances;
    kt_vst3::toField(kClasses[index].category, info->category, sizeof info->category);
    kt_vst3::toField(KT_Application::productName, info->name, sizeof info->name);
    return kResultOk;
  }

  tresult KT_VST3_CALL getClassInfo2(int32 index, PClassInfo2* info) override {
    if (!info || index < 0 || index >= kClassCount) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, kClasses[index].cid->bytes, sizeof info->cid);
    info->cardinality = kManyInstances;
    kt_vst3::toField(kClasses[index].category, info->category, sizeof info->category);
    kt_vst3::toField(KT_Application::productName, info->name, sizeof info->name);
    // Not distributable: processor and controller share one process.
    info->classFlags = 0;
    kt_vst3::toField(kt_vst3::kSubCategories, info->subCategories, sizeof info->subCategories);
    kt_vst3::toField(KT_Application::vendorString, info->vendor, sizeof info->vendor);
    kt_vst3::toField(kt_vst3::kVersion, info->version, sizeof info->version);
    kt_vst3::toField(kt_vst3::kSdkVersion, info->sdkVersion, sizeof info->sdkVersion);
    return kResultOk;
  }

  tresult KT_VST3_CALL getClassInfoUnicode(int32 index, PClassInfoW* info) override {
    if (!info || index < 0 || index >= kClassCount) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, kClasses[index].cid->bytes, sizeof info->cid);
    info->cardinality = kManyInstances;
    kt_vst3::toField(kClasses[index].category, info->category, sizeof info->category);
    kt_vst3::toUtf16(KT_Application::productName, info->name, 64);
    info->classFlags = 0;
    kt_vst3::toField(kt_vst3::kSubCategories, info->subCategories, sizeof info->subCategories);
    kt_vst3::toUtf16(KT_Application::vendorString, info->vendor, 64);
    kt_vst3::toUtf16(kt_vst3::kVersion, info->version, 64);
    kt_vst3::toUtf16(kt_vst3::kSdkVersion, info->sdkVersion, 64);
    return kResultOk;
  }

  // The classes are given their host context at initialize.
  tresult KT_VST3_CALL setHostContext(FUnknown*) override { return kResultOk; }

  tresult KT_VST3_CALL createInstance(FIDString cid, FIDString iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    FUnknown* made = nullptr;
    if (sameUid(cid, kt_vst3::kProcessorCid)) {
      made = static_cast<IComponent*>(new (std::nothrow) KT_Main_Vst3_Processor);
    } else if (sameUid(cid, kt_vst3::kControllerCid)) {
      made = static_cast<IEditController*>(new (std::nothrow) KT_Main_Vst3_Controller);
    } else {
      return kResultFalse;
    }
    if (!made) return kOutOfMemory;
    const tresult r = made->queryInterface(iid, obj);
    made->release();  // the caller's reference, if it asked for something we have, is the one left
    return r;
  }
};

}  // namespace

IPluginFactory* kt_vst3::factory() {
  static Factory f;  // for as long as the module is loaded
  return &f;
}
