#include "plugin/vst3/KT_Main_Vst3_Processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "plugin/vst3/KT_Main_Vst3.h"

using namespace vst3;
using kt_vst3::kBypassIndex;

namespace {
// Every host call returns a result, never an exception.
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

bool isOurBus(MediaType type, BusDirection dir, int32 index) {
  return type == kAudio && (dir == kInput || dir == kOutput) && index == 0;
}

// One parameter's queue as it is read through in offset order.
struct Cursor {
  IParamValueQueue* queue;
  int32 param;
  int32 next;
  int32 count;
  int32 offset;
  ParamValue value;
  // Moves to the next point the queue gives; false when none is left.
  bool advance() {
    while (next < count) {
      if (queue->getPoint(next++, offset, value) == kResultOk) return true;
    }
    return false;
  }
};

// More queues than parameters only come from a host that sends one
// parameter twice: the extra ones are left out.
constexpr int32 kMaxQueues = 2 * kt_vst3::kParamCount;
}  // namespace

KT_Main_Vst3_Processor::~KT_Main_Vst3_Processor() { terminate(); }

tresult KT_Main_Vst3_Processor::initialize(FUnknown* context) {
  if (plugin_) return kResultFalse;
  return guarded([&] {
    plugin_ = std::make_unique<KT_Plugin>();
    host_ = kt_vst3::Ref<FUnknown>(context);
    tap_ = kt_vst3::MeterTap::create();
    return kResultOk;
  });
}

tresult KT_Main_Vst3_Processor::terminate() {
  if (tap_) tap_->release();
  tap_ = nullptr;
  plugin_.reset();
  peer_.reset();
  host_.reset();
  active_ = false;
  return kResultOk;
}

tresult KT_Main_Vst3_Processor::getControllerClassId(TUID classId) {
  if (!classId) return kInvalidArgument;
  std::memcpy(classId, kt_vst3::kControllerCid.bytes, sizeof(TUID));
  return kResultOk;
}

// Every mode is served the same way.
tresult KT_Main_Vst3_Processor::setIoMode(IoMode) { return kResultOk; }

int32 KT_Main_Vst3_Processor::getBusCount(MediaType type, BusDirection dir) {
  return type == kAudio && (dir == kInput || dir == kOutput) ? 1 : 0;
}

tresult KT_Main_Vst3_Processor::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
  if (!isOurBus(type, dir, index)) return kInvalidArgument;
  std::memset(&bus, 0, sizeof bus);
  bus.mediaType = kAudio;
  bus.direction = dir;
  bus.channelCount = dir == kInput ? KT_Plugin::numInputs : KT_Plugin::numOutputs;
  kt_vst3::toUtf16(dir == kInput ? "Input" : "Output", bus.name, 128);
  bus.busType = kMain;
  bus.flags = BusInfo::kDefaultActive;
  return kResultOk;
}

// One bus each way: nothing to route.
tresult KT_Main_Vst3_Processor::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult KT_Main_Vst3_Processor::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
  if (!isOurBus(type, dir, index)) return kInvalidArgument;
  busActive_[dir].store(state != 0);
  return kResultOk;
}

tresult KT_Main_Vst3_Processor::setActive(TBool state) {
  if (!plugin_) return kNotInitialized;
  if (state && !active_) {
    // No filter state of an earlier run (or an earlier rate) survives.
    plugin_->reset();
    fade_ = bypass_.load() ? fadeLength_ : 0;
  }
  active_ = state != 0;
  return kResultOk;
}

tresult KT_Main_Vst3_Processor::setState(IBStream* stream) {
  if (!plugin_) return kNotInitialized;
  return guarded([&] {
    kt_vst3::State state;
    if (!kt_vst3::readState(stream, state)) return kResultFalse;
    // A state of a newer build loads what this build knows.
    const char* message = nullptr;
    if (!plugin_->loadState(state.preset.data(), state.preset.size(), message)) return kResultFalse;
    if (state.hasBypass) bypass_.store(state.bypass);
    if (state.hasProgram) program_.store(state.program);
    return kResultOk;
  });
}

tresult KT_Main_Vst3_Processor::getState(IBStream* stream) {
  if (!plugin_) return kNotInitialized;
  return guarded([&] {
    kt_vst3::State state;
    state.preset = plugin_->saveState();
    state.hasBypass = true;
    state.bypass = bypass_.load();
    state.hasProgram = true;
    state.program = program_.load();
    return kt_vst3::writeState(stream, state) ? kResultOk : kResultFalse;
  });
}

tresult KT_Main_Vst3_Processor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                   SpeakerArrangement* outputs, int32 numOuts) {
  // Only the arrangement the buses have; the host then asks what that is.
  const bool ours = numIns == 1 && numOuts == 1 && inputs && outputs && inputs[0] == SpeakerArr::kMono &&
                    outputs[0] == SpeakerArr::kStereo;
  return ours ? kResultTrue : kResultFalse;
}

tresult KT_Main_Vst3_Processor::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
  if (!isOurBus(kAudio, dir, index)) return kInvalidArgument;
  arr = dir == kInput ? SpeakerArr::kMono : SpeakerArr::kStereo;
  return kResultOk;
}

tresult KT_Main_Vst3_Processor::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult KT_Main_Vst3_Processor::setupProcessing(ProcessSetup& setup) {
  if (!plugin_) return kNotInitialized;
  if (setup.symbolicSampleSize != kSample32) return kResultFalse;
  if (!plugin_->setSampleRate(setup.sampleRate)) return kResultFalse;
  fadeLength_ = static_cast<int32_t>(std::max(1.0, std::round(setup.sampleRate * 0.005)));
  fade_ = bypass_.load() ? fadeLength_ : 0;
  return kResultOk;
}

tresult KT_Main_Vst3_Processor::setProcessing(TBool) { return plugin_ ? kResultOk : kNotInitialized; }

void KT_Main_Vst3_Processor::applyChange(int32_t index, double value) {
  if (index == kBypassIndex) {
    bypass_.store(value > 0.5);
  } else if (index == kt_vst3::kProgramIndex) {
    // A program chosen: its values, as the controller takes them. The
    // program shown sent again (after a state) changes nothing.
    const int32_t program = kt_vst3::programOf(value);
    if (program != program_.load(std::memory_order_relaxed)) {
      program_.store(program, std::memory_order_relaxed);
      plugin_->applyProgramValues(program);
      programApplied_ = true;
    }
  } else {
    // The host's value in single precision, as a VST 2 host gives it: the
    // same value sounds the same in both.
    plugin_->setNormalized(index, static_cast<float>(value));
  }
}

void KT_Main_Vst3_Processor::render(const float* in, float* left, float* right, int32_t from, int32_t to) {
  auto at = [](auto* p, int32_t i) { return p ? p + i : nullptr; };
  const bool target = bypass_.load(std::memory_order_relaxed);
  if (fade_ == 0 && !target) {
    plugin_->process(at(in, from), at(left, from), at(right, from), to - from);
    return;
  }
  if (right == left) right = nullptr;
  for (int32_t pos = from; pos < to;) {
    const int32_t n = std::min(kDryFrames, to - pos);
    if (in) {
      std::memcpy(dry_, in + pos, sizeof(float) * static_cast<std::size_t>(n));
    } else {
      std::fill(dry_, dry_ + n, 0.0f);
    }
    plugin_->process(at(in, pos), at(left, pos), at(right, pos), n);
    for (int32_t i = 0; i < n; ++i) {
      fade_ = target ? std::min(fade_ + 1, fadeLength_) : std::max(fade_ - 1, 0);
      const float mix = static_cast<float>(fade_) / static_cast<float>(fadeLength_);
      for (float* out : {left, right}) {
        if (!out) continue;
        float& o = out[pos + i];
        o = fade_ == fadeLength_ ? dry_[i] : o + (dry_[i] - o) * mix;
      }
    }
    pos += n;
  }
}

void KT_Main_Vst3_Processor::applyChanges(IParameterChanges* changes, const float* in, float* left, float* right,
                                          int32_t frames) {
  Cursor cursors[kMaxQueues];
  int32 used = 0;
  const int32 queues = changes ? changes->getParameterCount() : 0;
  for (int32 q = 0; q < queues && used < kMaxQueues; ++q) {
    IParamValueQueue* queue = changes->getParameterData(q);
    if (!queue) continue;
    const int32 index = kt_vst3::indexOfId(queue->getParameterId());
    if (index < 0) continue;
    Cursor c{queue, index, 0, queue->getPointCount(), 0, 0.0};
    if (c.advance()) cursors[used++] = c;
  }
  // Changes in offset order, the queues' order among equal offsets; the
  // block is rendered up to each offset before the change there applies.
  int32_t pos = 0;
  for (;;) {
    Cursor* next = nullptr;
    for (int32 i = 0; i < used; ++i) {
      if (cursors[i].queue && (!next || cursors[i].offset < next->offset)) next = &cursors[i];
    }
    if (!next) break;
    const int32_t offset = std::clamp<int32_t>(next->offset, pos, frames);
    if (offset > pos) {
      render(in, left, right, pos, offset);
      pos = offset;
    }
    applyChange(next->param, next->value);
    if (!next->advance()) next->queue = nullptr;
  }
  if (pos < frames) render(in, left, right, pos, frames);
}

tresult KT_Main_Vst3_Processor::process(ProcessData& data) {
  if (!plugin_) return kNotInitialized;
  if (data.symbolicSampleSize != kSample32) return kResultFalse;
  const int32_t frames = std::max(data.numSamples, 0);
  const float* in = nullptr;
  if (data.numInputs > 0 && data.inputs && data.inputs[0].numChannels > 0 && data.inputs[0].channelBuffers32 &&
      busActive_[kInput].load(std::memory_order_relaxed)) {
    in = data.inputs[0].channelBuffers32[0];
  }
  float* left = nullptr;
  float* right = nullptr;
  if (data.numOutputs > 0 && data.outputs && data.outputs[0].channelBuffers32) {
    AudioBusBuffers& out = data.outputs[0];
    if (out.numChannels > 0) left = out.channelBuffers32[0];
    if (out.numChannels > 1) right = out.channelBuffers32[1];
    out.silenceFlags = 0;
  }
  programApplied_ = false;
  applyChanges(data.inputParameterChanges, in, left, right, frames);
  if (programApplied_) reportValues(data.outputParameterChanges);
  if (tap_) tap_->store(plugin_->meterLevels());
  return kResultOk;
}

// The values a program gave, for a host that follows the processor's own
// changes (its controller has them already).
void KT_Main_Vst3_Processor::reportValues(IParameterChanges* out) {
  if (!out) return;
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
    int32 index = 0;
    IParamValueQueue* queue = out->addParameterData(kt_vst3::idOfIndex(i), index);
    if (queue) queue->addPoint(0, plugin_->normalized(i), index);
  }
}

tresult KT_Main_Vst3_Processor::connect(IConnectionPoint* other) {
  if (!other) return kInvalidArgument;
  if (peer_) return kResultFalse;
  peer_ = kt_vst3::Ref<IConnectionPoint>(other);
  sendMeterTap();
  return kResultOk;
}

void KT_Main_Vst3_Processor::sendMeterTap() {
  // Messages come from the host; without them the editor's meter stays still.
  kt_vst3::Ref<IHostApplication> app = kt_vst3::queryRef<IHostApplication>(host_.get());
  void* obj = nullptr;
  if (!app || !tap_ ||
      app->createInstance(const_cast<char*>(IMessage::iid.bytes), const_cast<char*>(IMessage::iid.bytes), &obj) !=
          kResultOk ||
      !obj) {
    return;
  }
  kt_vst3::Ref<IMessage> message = kt_vst3::Ref<IMessage>::adopt(static_cast<IMessage*>(obj));
  message->setMessageID(kt_vst3::MeterTap::kMessageId);
  IAttributeList* attributes = message->getAttributes();
  if (!attributes || attributes->setInt(kt_vst3::MeterTap::kAddress, tap_->address()) != kResultOk) return;
  peer_->notify(message.get());
}

tresult KT_Main_Vst3_Processor::disconnect(IConnectionPoint* other) {
  if (!peer_ || peer_.get() != other) return kResultFalse;
  peer_.reset();
  return kResultOk;
}

// The controller sends nothing the processor needs.
tresult KT_Main_Vst3_Processor::notify(IMessage* message) { return message ? kResultFalse : kInvalidArgument; }
