// The VST 3 binary interface between a host and a plug-in module: the
// COM-style base, the factory, the processor and controller interfaces, the
// streams, messages and parameter changes passed between them, and the
// editor's view with the Linux run loop. Shared by the plug-in and by our
// own test host, so both sides agree on the layout.
//
// Written for this project from the publicly documented interfaces: the
// interface identifiers are the published ones, every method table keeps
// the documented method order, and the records keep the documented fields
// in the documented order with their natural alignment. Only what the
// plug-in or our host can meet is declared.
#pragma once

#include <cstddef>
#include <cstdint>

// Windows interfaces use the standard call convention; it only differs from
// the default on 32-bit x86.
#if defined(_WIN32) && !defined(_WIN64)
#define KT_VST3_CALL __stdcall
#else
#define KT_VST3_CALL
#endif

namespace vst3 {

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using TBool = uint8;
using tresult = int32;
using FIDString = const char8*;
using CString = const char8*;
using String128 = char16[128];
using TUID = char8[16];

using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using Sample32 = float;
using Sample64 = double;
using SpeakerArrangement = uint64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;

// Result codes: COM's values on Windows, small numbers elsewhere.
#if defined(_WIN32)
constexpr tresult kNoInterface = static_cast<tresult>(0x80004002L);
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = kResultOk;
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057L);
constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001L);
constexpr tresult kInternalError = static_cast<tresult>(0x80004005L);
constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFL);
constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000EL);
#else
constexpr tresult kNoInterface = -1;
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = kResultOk;
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = 2;
constexpr tresult kNotImplemented = 3;
constexpr tresult kInternalError = 4;
constexpr tresult kNotInitialized = 5;
constexpr tresult kOutOfMemory = 6;
#endif

// A 16-byte identifier given as four 32-bit words. Windows keeps COM's GUID
// byte order (the first word and the two halves of the second little-endian);
// every other platform stores the words big-endian.
struct Uid {
  char8 bytes[16];
};

constexpr Uid makeUid(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
  Uid u{};
  auto put = [&u](int at, uint32 word, bool little) {
    for (int k = 0; k < 4; ++k) {
      const int shift = little ? 8 * k : 24 - 8 * k;
      u.bytes[at + k] = static_cast<char8>(static_cast<uint8>(word >> shift));
    }
  };
#if defined(_WIN32)
  put(0, l1, true);
  u.bytes[4] = static_cast<char8>(static_cast<uint8>(l2 >> 16));
  u.bytes[5] = static_cast<char8>(static_cast<uint8>(l2 >> 24));
  u.bytes[6] = static_cast<char8>(static_cast<uint8>(l2));
  u.bytes[7] = static_cast<char8>(static_cast<uint8>(l2 >> 8));
#else
  put(0, l1, false);
  put(4, l2, false);
#endif
  put(8, l3, false);
  put(12, l4, false);
  return u;
}

constexpr bool sameUid(const char8* a, const Uid& b) {
  if (!a) return false;
  for (int i = 0; i < 16; ++i) {
    if (a[i] != b.bytes[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------- base

struct FUnknown {
  static constexpr Uid iid = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
  virtual tresult KT_VST3_CALL queryInterface(const TUID iid, void** obj) = 0;
  virtual uint32 KT_VST3_CALL addRef() = 0;
  virtual uint32 KT_VST3_CALL release() = 0;

 protected:
  ~FUnknown() = default;
};

struct IPluginBase : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
  virtual tresult KT_VST3_CALL initialize(FUnknown* context) = 0;
  virtual tresult KT_VST3_CALL terminate() = 0;

 protected:
  ~IPluginBase() = default;
};

// ---------------------------------------------------------------- factory

struct PFactoryInfo {
  enum : int32 { kNoFlags = 0, kClassesDiscardable = 1 << 0, kComponentNonDiscardable = 1 << 3, kUnicode = 1 << 4 };
  char8 vendor[64];
  char8 url[256];
  char8 email[128];
  int32 flags;
};

constexpr int32 kManyInstances = 0x7FFFFFFF;

struct PClassInfo {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
};

struct PClassInfo2 {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
  uint32 classFlags;
  char8 subCategories[128];
  char8 vendor[64];
  char8 version[64];
  char8 sdkVersion[64];
};

struct PClassInfoW {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char16 name[64];
  uint32 classFlags;
  char8 subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};

// Class categories.
constexpr const char* kVstAudioEffectClass = "Audio Module Class";
constexpr const char* kVstComponentControllerClass = "Component Controller Class";

struct IPluginFactory : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
  virtual tresult KT_VST3_CALL getFactoryInfo(PFactoryInfo* info) = 0;
  virtual int32 KT_VST3_CALL countClasses() = 0;
  virtual tresult KT_VST3_CALL getClassInfo(int32 index, PClassInfo* info) = 0;
  virtual tresult KT_VST3_CALL createInstance(FIDString cid, FIDString iid, void** obj) = 0;

 protected:
  ~IPluginFactory() = default;
};

struct IPluginFactory2 : IPluginFactory {
  using Base = IPluginFactory;
  static constexpr Uid iid = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
  virtual tresult KT_VST3_CALL getClassInfo2(int32 index, PClassInfo2* info) = 0;

 protected:
  ~IPluginFactory2() = default;
};

struct IPluginFactory3 : IPluginFactory2 {
  using Base = IPluginFactory2;
  static constexpr Uid iid = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
  virtual tresult KT_VST3_CALL getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
  virtual tresult KT_VST3_CALL setHostContext(FUnknown* context) = 0;

 protected:
  ~IPluginFactory3() = default;
};

// ---------------------------------------------------------------- streams

struct IBStream : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
  enum : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
  virtual tresult KT_VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
  virtual tresult KT_VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
  virtual tresult KT_VST3_CALL seek(int64 pos, int32 mode, int64* result) = 0;
  virtual tresult KT_VST3_CALL tell(int64* pos) = 0;

 protected:
  ~IBStream() = default;
};

// ---------------------------------------------------------------- host

struct IHostApplication : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
  virtual tresult KT_VST3_CALL getName(String128 name) = 0;
  virtual tresult KT_VST3_CALL createInstance(TUID cid, TUID iid, void** obj) = 0;

 protected:
  ~IHostApplication() = default;
};

using AttrID = const char8*;

struct IAttributeList : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
  virtual tresult KT_VST3_CALL setInt(AttrID id, int64 value) = 0;
  virtual tresult KT_VST3_CALL getInt(AttrID id, int64& value) = 0;
  virtual tresult KT_VST3_CALL setFloat(AttrID id, double value) = 0;
  virtual tresult KT_VST3_CALL getFloat(AttrID id, double& value) = 0;
  virtual tresult KT_VST3_CALL setString(AttrID id, const TChar* string) = 0;
  virtual tresult KT_VST3_CALL getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
  virtual tresult KT_VST3_CALL setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
  virtual tresult KT_VST3_CALL getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;

 protected:
  ~IAttributeList() = default;
};

struct IMessage : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
  virtual FIDString KT_VST3_CALL getMessageID() = 0;
  virtual void KT_VST3_CALL setMessageID(FIDString id) = 0;
  virtual IAttributeList* KT_VST3_CALL getAttributes() = 0;

 protected:
  ~IMessage() = default;
};

struct IConnectionPoint : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
  virtual tresult KT_VST3_CALL connect(IConnectionPoint* other) = 0;
  virtual tresult KT_VST3_CALL disconnect(IConnectionPoint* other) = 0;
  virtual tresult KT_VST3_CALL notify(IMessage* message) = 0;

 protected:
  ~IConnectionPoint() = default;
};

// ---------------------------------------------------------------- processor

enum MediaTypes : int32 { kAudio = 0, kEvent = 1 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };

struct BusInfo {
  enum : uint32 { kDefaultActive = 1 << 0 };
  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;
  String128 name;
  BusType busType;
  uint32 flags;
};

struct RoutingInfo {
  MediaType mediaType;
  int32 busIndex;
  int32 channel;
};

namespace SpeakerArr {
constexpr SpeakerArrangement kEmpty = 0;
constexpr SpeakerArrangement kMono = SpeakerArrangement{1} << 19;  // the centre speaker
constexpr SpeakerArrangement kStereo = 0x3;                        // left and right
}  // namespace SpeakerArr

struct IComponent : IPluginBase {
  using Base = IPluginBase;
  static constexpr Uid iid = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
  virtual tresult KT_VST3_CALL getControllerClassId(TUID classId) = 0;
  virtual tresult KT_VST3_CALL setIoMode(IoMode mode) = 0;
  virtual int32 KT_VST3_CALL getBusCount(MediaType type, BusDirection dir) = 0;
  virtual tresult KT_VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
  virtual tresult KT_VST3_CALL getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
  virtual tresult KT_VST3_CALL activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
  virtual tresult KT_VST3_CALL setActive(TBool state) = 0;
  virtual tresult KT_VST3_CALL setState(IBStream* state) = 0;
  virtual tresult KT_VST3_CALL getState(IBStream* state) = 0;

 protected:
  ~IComponent() = default;
};

enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
constexpr uint32 kNoTail = 0;

struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 maxSamplesPerBlock;
  SampleRate sampleRate;
};

struct AudioBusBuffers {
  int32 numChannels;
  uint64 silenceFlags;
  union {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
};

struct IParamValueQueue : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
  virtual ParamID KT_VST3_CALL getParameterId() = 0;
  virtual int32 KT_VST3_CALL getPointCount() = 0;
  virtual tresult KT_VST3_CALL getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
  virtual tresult KT_VST3_CALL addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;

 protected:
  ~IParamValueQueue() = default;
};

struct IParameterChanges : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
  virtual int32 KT_VST3_CALL getParameterCount() = 0;
  virtual IParamValueQueue* KT_VST3_CALL getParameterData(int32 index) = 0;
  virtual IParamValueQueue* KT_VST3_CALL addParameterData(const ParamID& id, int32& index) = 0;

 protected:
  ~IParameterChanges() = default;
};

struct IEventList;      // not read: the plug-in takes no events
struct ProcessContext;  // not read: nothing depends on tempo or position

struct ProcessData {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 numSamples;
  int32 numInputs;
  int32 numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

struct IAudioProcessor : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
  virtual tresult KT_VST3_CALL setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                  SpeakerArrangement* outputs, int32 numOuts) = 0;
  virtual tresult KT_VST3_CALL getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
  virtual tresult KT_VST3_CALL canProcessSampleSize(int32 symbolicSampleSize) = 0;
  virtual uint32 KT_VST3_CALL getLatencySamples() = 0;
  virtual tresult KT_VST3_CALL setupProcessing(ProcessSetup& setup) = 0;
  virtual tresult KT_VST3_CALL setProcessing(TBool state) = 0;
  virtual tresult KT_VST3_CALL process(ProcessData& data) = 0;
  virtual uint32 KT_VST3_CALL getTailSamples() = 0;

 protected:
  ~IAudioProcessor() = default;
};

struct IProcessContextRequirements : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
  virtual uint32 KT_VST3_CALL getProcessContextRequirements() = 0;

 protected:
  ~IProcessContextRequirements() = default;
};

// ---------------------------------------------------------------- controller

struct ParameterInfo {
  enum : int32 {
    kNoFlags = 0,
    kCanAutomate = 1 << 0,
    kIsReadOnly = 1 << 1,
    kIsWrapAround = 1 << 2,
    kIsList = 1 << 3,
    kIsHidden = 1 << 4,
    kIsProgramChange = 1 << 15,
    kIsBypass = 1 << 16
  };
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32 stepCount;
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  int32 flags;
};

constexpr UnitID kRootUnitId = 0;
constexpr UnitID kNoParentUnitId = -1;
constexpr ProgramListID kNoProgramListId = -1;

struct UnitInfo {
  UnitID id;
  UnitID parentUnitId;
  String128 name;
  ProgramListID programListId;
};

struct ProgramListInfo {
  ProgramListID id;
  String128 name;
  int32 programCount;
};

struct IComponentHandler : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
  virtual tresult KT_VST3_CALL beginEdit(ParamID id) = 0;
  virtual tresult KT_VST3_CALL performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult KT_VST3_CALL endEdit(ParamID id) = 0;
  virtual tresult KT_VST3_CALL restartComponent(int32 flags) = 0;

 protected:
  ~IComponentHandler() = default;
};

// restartComponent flags.
enum RestartFlags : int32 { kReloadComponent = 1 << 0, kParamValuesChanged = 1 << 2, kParamTitlesChanged = 1 << 4 };

struct IPlugView;

struct IEditController : IPluginBase {
  using Base = IPluginBase;
  static constexpr Uid iid = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
  virtual tresult KT_VST3_CALL setComponentState(IBStream* state) = 0;
  virtual tresult KT_VST3_CALL setState(IBStream* state) = 0;
  virtual tresult KT_VST3_CALL getState(IBStream* state) = 0;
  virtual int32 KT_VST3_CALL getParameterCount() = 0;
  virtual tresult KT_VST3_CALL getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
  virtual tresult KT_VST3_CALL getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
  virtual tresult KT_VST3_CALL getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
  virtual ParamValue KT_VST3_CALL normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue KT_VST3_CALL plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue KT_VST3_CALL getParamNormalized(ParamID id) = 0;
  virtual tresult KT_VST3_CALL setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult KT_VST3_CALL setComponentHandler(IComponentHandler* handler) = 0;
  virtual IPlugView* KT_VST3_CALL createView(FIDString name) = 0;

 protected:
  ~IEditController() = default;
};

// The controller's units and program lists.
struct IUnitInfo : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
  virtual int32 KT_VST3_CALL getUnitCount() = 0;
  virtual tresult KT_VST3_CALL getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
  virtual int32 KT_VST3_CALL getProgramListCount() = 0;
  virtual tresult KT_VST3_CALL getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
  virtual tresult KT_VST3_CALL getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
  virtual tresult KT_VST3_CALL getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                              String128 attributeValue) = 0;
  virtual tresult KT_VST3_CALL hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
  virtual tresult KT_VST3_CALL getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                   String128 name) = 0;
  virtual UnitID KT_VST3_CALL getSelectedUnit() = 0;
  virtual tresult KT_VST3_CALL selectUnit(UnitID unitId) = 0;
  virtual tresult KT_VST3_CALL getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                            UnitID& unitId) = 0;
  virtual tresult KT_VST3_CALL setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;

 protected:
  ~IUnitInfo() = default;
};

// The view name createView knows.
constexpr const char* kEditor = "editor";

// ---------------------------------------------------------------- view

struct ViewRect {
  int32 left, top, right, bottom;
};

constexpr const char* kPlatformTypeHWND = "HWND";
constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

struct IPlugFrame;

struct IPlugView : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
  virtual tresult KT_VST3_CALL isPlatformTypeSupported(FIDString type) = 0;
  virtual tresult KT_VST3_CALL attached(void* parent, FIDString type) = 0;
  virtual tresult KT_VST3_CALL removed() = 0;
  virtual tresult KT_VST3_CALL onWheel(float distance) = 0;
  virtual tresult KT_VST3_CALL onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult KT_VST3_CALL onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult KT_VST3_CALL getSize(ViewRect* size) = 0;
  virtual tresult KT_VST3_CALL onSize(ViewRect* newSize) = 0;
  virtual tresult KT_VST3_CALL onFocus(TBool state) = 0;
  virtual tresult KT_VST3_CALL setFrame(IPlugFrame* frame) = 0;
  virtual tresult KT_VST3_CALL canResize() = 0;
  virtual tresult KT_VST3_CALL checkSizeConstraint(ViewRect* rect) = 0;

 protected:
  ~IPlugView() = default;
};

struct IPlugFrame : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
  virtual tresult KT_VST3_CALL resizeView(IPlugView* view, ViewRect* newSize) = 0;

 protected:
  ~IPlugFrame() = default;
};

// What a view implements to hear of the display's scale from the host
// (where the platform does not tell it, Windows mostly): a view that takes
// it answers kResultTrue and asks its frame for the new size.
struct IPlugViewContentScaleSupport : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
  virtual tresult KT_VST3_CALL setContentScaleFactor(float factor) = 0;

 protected:
  ~IPlugViewContentScaleSupport() = default;
};

// The host's event loop on Linux, which a view asks for through its frame:
// the view's file descriptors and timers are served on the host's
// user-interface thread.
using FileDescriptor = int;
using TimerInterval = uint64;

struct IEventHandler : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
  virtual void KT_VST3_CALL onFDIsSet(FileDescriptor fd) = 0;

 protected:
  ~IEventHandler() = default;
};

struct ITimerHandler : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
  virtual void KT_VST3_CALL onTimer() = 0;

 protected:
  ~ITimerHandler() = default;
};

struct IRunLoop : FUnknown {
  using Base = FUnknown;
  static constexpr Uid iid = makeUid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
  virtual tresult KT_VST3_CALL registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
  virtual tresult KT_VST3_CALL unregisterEventHandler(IEventHandler* handler) = 0;
  virtual tresult KT_VST3_CALL registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
  virtual tresult KT_VST3_CALL unregisterTimer(ITimerHandler* handler) = 0;

 protected:
  ~IRunLoop() = default;
};

// ---------------------------------------------------------------- layout

static_assert(sizeof(PFactoryInfo) == 452);
static_assert(sizeof(PClassInfo) == 116);
static_assert(sizeof(PClassInfo2) == 440);
static_assert(sizeof(PClassInfoW) == 696);
static_assert(sizeof(BusInfo) == 276);
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8 && sizeof(AudioBusBuffers) == 8 + 8 + 8);
static_assert(offsetof(ProcessData, inputs) == (sizeof(void*) == 8 ? 24 : 20));
static_assert(sizeof(ParameterInfo) == 792 && offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(sizeof(ViewRect) == 16);

// The module's entry points.
extern "C" {
using GetFactoryProc = IPluginFactory* (KT_VST3_CALL*)();
}

}  // namespace vst3
