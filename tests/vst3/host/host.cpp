#include "tests/vst3/host/host.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace vst3host {

std::string binaryInBundle(const std::string& bundle) {
  std::string dir = bundle;
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  std::string name = dir.substr(dir.find_last_of("/\\") + 1);
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0) name.resize(name.size() - 5);
#if defined(_WIN32)
  const char* arch = sizeof(void*) == 8 ? "x86_64-win" : "x86-win";
  const char* ext = ".vst3";
#else
  const char* arch = "x86_64-linux";
  const char* ext = ".so";
#endif
  return dir + "/Contents/" + arch + "/" + name + ext;
}

Ref<IPluginFactory> Module::factory() const {
  auto get = reinterpret_cast<GetFactoryProc>(symbol("GetPluginFactory"));
  return Ref<IPluginFactory>::adopt(get ? get() : nullptr);
}

// ---------------------------------------------------------------- Stream

tresult Stream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
  ++reads;
  if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
  const std::size_t n = std::min({static_cast<std::size_t>(numBytes), static_cast<std::size_t>(piece_),
                                  bytes_.size() - std::min(pos_, bytes_.size())});
  if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  if (numBytesRead) *numBytesRead = static_cast<int32>(n);
  return kResultOk;
}

tresult Stream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
  if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
  const auto n = static_cast<std::size_t>(std::min(numBytes, piece_));
  if (bytes_.size() < pos_ + n) bytes_.resize(pos_ + n);
  if (n) std::memcpy(bytes_.data() + pos_, buffer, n);
  pos_ += n;
  if (numBytesWritten) *numBytesWritten = static_cast<int32>(n);
  return kResultOk;
}

tresult Stream::seek(int64 pos, int32 mode, int64* result) {
  const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? static_cast<int64>(pos_)
                                                                 : static_cast<int64>(bytes_.size());
  if (base + pos < 0) return kInvalidArgument;
  pos_ = static_cast<std::size_t>(base + pos);
  if (result) *result = static_cast<int64>(pos_);
  return kResultOk;
}

tresult Stream::tell(int64* pos) {
  if (!pos) return kInvalidArgument;
  *pos = static_cast<int64>(pos_);
  return kResultOk;
}

// ---------------------------------------------------------------- changes

tresult ValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
  if (index < 0 || index >= getPointCount()) return kInvalidArgument;
  sampleOffset = points_[static_cast<std::size_t>(index)].first;
  value = points_[static_cast<std::size_t>(index)].second;
  return kResultOk;
}

tresult ValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
  index = getPointCount();
  points_.emplace_back(sampleOffset, value);
  return kResultOk;
}

Changes::~Changes() { clear(); }

IParamValueQueue* Changes::getParameterData(int32 index) {
  return index >= 0 && index < getParameterCount() ? queues_[static_cast<std::size_t>(index)] : nullptr;
}

IParamValueQueue* Changes::addParameterData(const ParamID& id, int32& index) {
  for (std::size_t i = 0; i < queues_.size(); ++i) {
    if (queues_[i]->getParameterId() == id) {
      index = static_cast<int32>(i);
      return queues_[i];
    }
  }
  index = getParameterCount();
  queues_.push_back(new ValueQueue(id));
  return queues_.back();
}

void Changes::add(ParamID id, int32 offset, ParamValue value) {
  int32 index = 0, point = 0;
  addParameterData(id, index)->addPoint(offset, value, point);
}

void Changes::clear() {
  for (ValueQueue* q : queues_) q->release();
  queues_.clear();
}

// ---------------------------------------------------------------- handler

tresult Handler::beginEdit(ParamID id) {
  std::lock_guard<std::mutex> guard(lock_);
  edits_.push_back({Edit::Begin, id, 0.0, std::this_thread::get_id()});
  return kResultOk;
}

tresult Handler::performEdit(ParamID id, ParamValue value) {
  std::lock_guard<std::mutex> guard(lock_);
  edits_.push_back({Edit::Perform, id, value, std::this_thread::get_id()});
  return kResultOk;
}

tresult Handler::endEdit(ParamID id) {
  std::lock_guard<std::mutex> guard(lock_);
  edits_.push_back({Edit::End, id, 0.0, std::this_thread::get_id()});
  return kResultOk;
}

tresult Handler::restartComponent(int32) { return kResultOk; }

std::vector<Edit> Handler::take() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<Edit> out;
  out.swap(edits_);
  return out;
}

// ---------------------------------------------------------------- messages

namespace {
class Attributes final : public Object<IAttributeList> {
 public:
  tresult KT_VST3_CALL setInt(AttrID id, int64 v) override { return set(id, ints_, v); }
  tresult KT_VST3_CALL getInt(AttrID id, int64& v) override { return get(id, ints_, v); }
  tresult KT_VST3_CALL setFloat(AttrID id, double v) override { return set(id, floats_, v); }
  tresult KT_VST3_CALL getFloat(AttrID id, double& v) override { return get(id, floats_, v); }
  tresult KT_VST3_CALL setString(AttrID id, const TChar* s) override {
    if (!id || !s) return kInvalidArgument;
    std::u16string& t = strings_[id];
    t.clear();
    for (; *s; ++s) t += *s;
    return kResultOk;
  }
  tresult KT_VST3_CALL getString(AttrID id, TChar* s, uint32 size) override {
    auto it = id ? strings_.find(id) : strings_.end();
    if (it == strings_.end() || !s || size < sizeof(TChar)) return kResultFalse;
    const std::size_t n = std::min<std::size_t>(it->second.size(), size / sizeof(TChar) - 1);
    std::copy_n(it->second.data(), n, s);
    s[n] = 0;
    return kResultOk;
  }
  tresult KT_VST3_CALL setBinary(AttrID id, const void* data, uint32 size) override {
    if (!id || (!data && size)) return kInvalidArgument;
    const auto* p = static_cast<const uint8_t*>(data);
    binaries_[id].assign(p, p + size);
    return kResultOk;
  }
  tresult KT_VST3_CALL getBinary(AttrID id, const void*& data, uint32& size) override {
    auto it = id ? binaries_.find(id) : binaries_.end();
    if (it == binaries_.end()) return kResultFalse;
    data = it->second.data();
    size = static_cast<uint32>(it->second.size());
    return kResultOk;
  }

 private:
  template <class M, class V>
  static tresult set(AttrID id, M& m, V v) {
    if (!id) return kInvalidArgument;
    m[id] = v;
    return kResultOk;
  }
  template <class M, class V>
  static tresult get(AttrID id, M& m, V& v) {
    auto it = id ? m.find(id) : m.end();
    if (it == m.end()) return kResultFalse;
    v = it->second;
    return kResultOk;
  }
  std::map<std::string, int64> ints_;
  std::map<std::string, double> floats_;
  std::map<std::string, std::u16string> strings_;
  std::map<std::string, std::vector<uint8_t>> binaries_;
};

class Message final : public Object<IMessage> {
 public:
  Message() : attributes_(Ref<Attributes>::adopt(new Attributes)) {}
  FIDString KT_VST3_CALL getMessageID() override { return id_.c_str(); }
  void KT_VST3_CALL setMessageID(FIDString id) override { id_ = id ? id : ""; }
  IAttributeList* KT_VST3_CALL getAttributes() override { return attributes_.get(); }

 private:
  std::string id_;
  Ref<Attributes> attributes_;
};

// What the documentation names as the message class a host makes.
constexpr Uid kMessageCid = IMessage::iid;
constexpr Uid kAttributesCid = IAttributeList::iid;
}  // namespace

tresult HostApplication::getName(String128 name) {
  kt_vst3::toUtf16("Ventrix test host", name, 128);
  return kResultOk;
}

tresult HostApplication::createInstance(TUID cid, TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  *obj = nullptr;
  FUnknown* made = nullptr;
  if (sameUid(cid, kMessageCid)) made = static_cast<IMessage*>(new Message);
  if (sameUid(cid, kAttributesCid)) made = static_cast<IAttributeList*>(new Attributes);
  if (!made) return kResultFalse;
  const tresult r = made->queryInterface(iid, obj);
  made->release();
  return r;
}

// ---------------------------------------------------------------- instance

std::unique_ptr<Instance> Instance::create(IPluginFactory* factory, std::string* why) {
  std::unique_ptr<Instance> in(new Instance);
  in->host_ = Ref<HostApplication>::adopt(new HostApplication);
  in->handler = Ref<Handler>::adopt(new Handler);
  // The processor is the factory's class of the audio category.
  PClassInfo info{};
  for (int32 i = 0; factory && i < factory->countClasses(); ++i) {
    if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0) {
      void* obj = nullptr;
      if (factory->createInstance(info.cid, IComponent::iid.bytes, &obj) == kResultOk) {
        in->component = Ref<IComponent>::adopt(static_cast<IComponent*>(obj));
      }
      break;
    }
  }
  if (!in->component || in->component->initialize(in->host_.get()) != kResultOk) {
    *why = "no processor";
    return nullptr;
  }
  in->processor = kt_vst3::queryRef<IAudioProcessor>(in->component.get());
  TUID controllerCid{};
  void* obj = nullptr;
  if (!in->processor || in->component->getControllerClassId(controllerCid) != kResultOk ||
      factory->createInstance(controllerCid, IEditController::iid.bytes, &obj) != kResultOk) {
    *why = "no controller";
    return nullptr;
  }
  in->controller = Ref<IEditController>::adopt(static_cast<IEditController*>(obj));
  if (in->controller->initialize(in->host_.get()) != kResultOk) {
    *why = "the controller does not initialise";
    return nullptr;
  }
  in->controller->setComponentHandler(in->handler.get());
  in->componentPoint_ = kt_vst3::queryRef<IConnectionPoint>(in->component.get());
  in->controllerPoint_ = kt_vst3::queryRef<IConnectionPoint>(in->controller.get());
  if (in->componentPoint_ && in->controllerPoint_) {
    in->componentPoint_->connect(in->controllerPoint_.get());
    in->controllerPoint_->connect(in->componentPoint_.get());
  }
  // The controller learns the processor's state, as hosts do after making both.
  Ref<Stream> state = Ref<Stream>::adopt(new Stream);
  if (in->component->getState(state.get()) == kResultOk) {
    state->seek(0, IBStream::kIBSeekSet, nullptr);
    in->controller->setComponentState(state.get());
  }
  return in;
}

Instance::~Instance() {
  stop();
  if (componentPoint_ && controllerPoint_) {
    componentPoint_->disconnect(controllerPoint_.get());
    controllerPoint_->disconnect(componentPoint_.get());
  }
  componentPoint_.reset();
  controllerPoint_.reset();
  if (controller) {
    controller->setComponentHandler(nullptr);
    controller->terminate();
  }
  if (component) component->terminate();
  controller.reset();
  processor.reset();
  component.reset();
}

bool Instance::start(double rate, int32 maxBlock) {
  ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
  SpeakerArrangement in = SpeakerArr::kMono, out = SpeakerArr::kStereo;
  if (processor->setBusArrangements(&in, 1, &out, 1) != kResultTrue) return false;
  if (processor->setupProcessing(setup) != kResultOk) return false;
  if (component->setActive(1) != kResultOk) return false;
  active_ = true;
  return processor->setProcessing(1) == kResultOk;
}

void Instance::stop() {
  if (!active_) return;
  processor->setProcessing(0);
  component->setActive(0);
  active_ = false;
}

tresult Instance::process(const float* in, float* left, float* right, int32 frames, IParameterChanges* changes,
                          IParameterChanges* out) {
  float* inputs[1] = {const_cast<float*>(in)};
  float* outputs[2] = {left, right};
  AudioBusBuffers inBus{}, outBus{};
  inBus.numChannels = 1;
  inBus.channelBuffers32 = inputs;
  outBus.numChannels = 2;
  outBus.channelBuffers32 = outputs;
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = frames;
  data.numInputs = 1;
  data.numOutputs = 1;
  data.inputs = &inBus;
  data.outputs = &outBus;
  data.inputParameterChanges = changes;
  data.outputParameterChanges = out;
  return processor->process(data);
}

std::vector<uint8_t> Instance::processorState() {
  Ref<Stream> s = Ref<Stream>::adopt(new Stream);
  return component->getState(s.get()) == kResultOk ? s->bytes() : std::vector<uint8_t>{};
}

std::vector<uint8_t> Instance::controllerState() {
  Ref<Stream> s = Ref<Stream>::adopt(new Stream);
  return controller->getState(s.get()) == kResultOk ? s->bytes() : std::vector<uint8_t>{};
}

}  // namespace vst3host
