// A small VST 3 host for the tests: loads a bundle the way hosts do, and
// gives the plug-in what a host gives it (streams, parameter changes, a
// component handler, a host context that makes messages, a frame with a run
// loop for the view).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/vst3/KT_Vst3_object.h"
#include "plugin/vst3/vst3.h"

namespace vst3host {

using namespace vst3;
using kt_vst3::Object;
using kt_vst3::Ref;

// The module file of a bundle for this platform: Contents/<arch>/<name>.so
// or .vst3, where name is the bundle's without ".vst3".
std::string binaryInBundle(const std::string& bundle);

// A loaded module: its entry and exit called as hosts call them.
class Module {
 public:
  // Null, with why set, when the module cannot be loaded or lacks an entry.
  static std::unique_ptr<Module> load(const std::string& bundle, std::string* why);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  // A new reference to the factory.
  Ref<IPluginFactory> factory() const;
  // A symbol of the module, or null.
  void* symbol(const char* name) const;

 private:
  Module() = default;
  void* handle_ = nullptr;
};

// A stream over bytes that hands out at most `piece` bytes per read and
// takes at most as many per write, as streaming hosts do.
class Stream final : public Object<IBStream> {
 public:
  explicit Stream(std::vector<uint8_t> bytes = {}, int32 piece = 1 << 30) : bytes_(std::move(bytes)), piece_(piece) {}
  tresult KT_VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) override;
  tresult KT_VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
  tresult KT_VST3_CALL seek(int64 pos, int32 mode, int64* result) override;
  tresult KT_VST3_CALL tell(int64* pos) override;
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int32 reads = 0;

 private:
  std::vector<uint8_t> bytes_;
  int32 piece_;
  std::size_t pos_ = 0;
};

// Parameter changes for one block: one queue per parameter, in the order
// the parameters first appear.
class ValueQueue final : public Object<IParamValueQueue> {
 public:
  explicit ValueQueue(ParamID id) : id_(id) {}
  ParamID KT_VST3_CALL getParameterId() override { return id_; }
  int32 KT_VST3_CALL getPointCount() override { return static_cast<int32>(points_.size()); }
  tresult KT_VST3_CALL getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
  tresult KT_VST3_CALL addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

 private:
  ParamID id_;
  std::vector<std::pair<int32, ParamValue>> points_;
};

class Changes final : public Object<IParameterChanges> {
 public:
  ~Changes() override;
  int32 KT_VST3_CALL getParameterCount() override { return static_cast<int32>(queues_.size()); }
  IParamValueQueue* KT_VST3_CALL getParameterData(int32 index) override;
  IParamValueQueue* KT_VST3_CALL addParameterData(const ParamID& id, int32& index) override;
  // Adds a point to the parameter's queue (made on first use).
  void add(ParamID id, int32 offset, ParamValue value);
  void clear();

 private:
  std::vector<ValueQueue*> queues_;
};

// What a component handler is told, in order, and on which thread.
struct Edit {
  enum Kind { Begin, Perform, End } kind;
  ParamID id;
  ParamValue value;
  std::thread::id thread;
};
class Handler final : public Object<IComponentHandler> {
 public:
  tresult KT_VST3_CALL beginEdit(ParamID id) override;
  tresult KT_VST3_CALL performEdit(ParamID id, ParamValue value) override;
  tresult KT_VST3_CALL endEdit(ParamID id) override;
  tresult KT_VST3_CALL restartComponent(int32 flags) override;
  std::vector<Edit> take();

 private:
  std::mutex lock_;
  std::vector<Edit> edits_;
};

// The host context: its name and messages with attribute lists.
class HostApplication final : public Object<IHostApplication> {
 public:
  tresult KT_VST3_CALL getName(String128 name) override;
  tresult KT_VST3_CALL createInstance(TUID cid, TUID iid, void** obj) override;
};

// A processor and its controller, made, initialised and connected the way
// hosts do it, and torn down in the reverse order.
class Instance {
 public:
  // Null, with why set, when the factory does not make both.
  static std::unique_ptr<Instance> create(IPluginFactory* factory, std::string* why);
  ~Instance();

  // setupProcessing, setActive and setProcessing at the rate; false when
  // the processor refuses one.
  bool start(double rate, int32 maxBlock);
  void stop();
  // One block: mono in, stereo out (in may be left or right: in place).
  // out: the changes the processor reports, if wanted.
  tresult process(const float* in, float* left, float* right, int32 frames, IParameterChanges* changes = nullptr,
                  IParameterChanges* out = nullptr);
  std::vector<uint8_t> processorState();
  std::vector<uint8_t> controllerState();

  Ref<IComponent> component;
  Ref<IAudioProcessor> processor;
  Ref<IEditController> controller;
  Ref<Handler> handler;

 private:
  Instance() = default;
  Ref<HostApplication> host_;
  Ref<IConnectionPoint> componentPoint_, controllerPoint_;
  bool active_ = false;
};

}  // namespace vst3host
