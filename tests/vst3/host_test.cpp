// Our own VST 3 host with the built bundle: the factory's classes, the
// buses and parameters as hosts list them, renders bit for bit equal to the
// VST 2 module's at the same settings and changes, the state into a fresh
// instance, and floods of changes while processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plugin/app/KT_App_param_table.h"
#include "plugin/app/KT_App_factory.h"
#include "plugin/vst/vst2.h"
#include "tests/vst3/host/host.h"
#include "tools/bitcheck/module.h"
#include "tools/common/random.h"

using namespace vst3host;

namespace {

// The bundle loads on the first call and is shared by the tests after that. A failed load can't be
// carried on from, because the callers use the returned reference at once, so the reason is
// recorded as a test failure and the process aborts.
Module& module() {
  static std::unique_ptr<Module> m = [] {
    std::string why;
    auto loaded = Module::load(VENTRIX_VST3_BUNDLE, &why);
    if (!loaded) ADD_FAILURE() << why;
    return loaded;
  }();
  if (!m) std::abort();
  return *m;
}

// Returns null after a failed creation, having recorded why. The check is an EXPECT because
// gtest's ASSERT macros work only in functions returning void, so each caller has to assert the
// result before using it.
std::unique_ptr<Instance> makeInstance() {
  std::string why;
  std::unique_ptr<Instance> in = Instance::create(module().factory().get(), &why);
  EXPECT_NE(in, nullptr) << why;
  return in;
}

using Random = kt_tools::SplitMix64;

// Plucked partials and noise, at levels from silence to beyond full scale.
void fillInput(Random& r, float* out, int32_t n, int64_t at) {
  // `at` is the position of out[0] in the whole signal, so consecutive blocks join without a jump
  // and, with one random draw per sample, the signal doesn't depend on how it is cut into blocks.
  // The level steps every 3000 samples: 0 for samples 0 to 2999, 0.2 up to 5999, and so on to 0.8
  // from 12000, where the two partials can reach 0.8 * 1.3 = 1.04. The noise goes on through the
  // stretch at level 0.
  for (int32_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(at + i);
    const float level = ((at + i) / 3000) % 5 == 0 ? 0.0f : 0.2f * static_cast<float>(((at + i) / 3000) % 5);
    out[i] = level * static_cast<float>(std::sin(t * 0.031) + 0.3 * std::sin(t * 0.17)) +
             0.05f * (r.unit() - 0.5f);
  }
}

// The first kParams indices mean the same parameter in both modules. That lets one index drive VST
// 2's setParameter directly and VST 3 through ParamIds. The bypass and the program exist only
// behind them, on the VST 3 side.
constexpr int32_t kParams = kt_app::kParamCount;  // the VST 2 plug-in's
constexpr int32_t kBypass = kParams;
constexpr int32_t kProgram = kParams + 1;  // the factory presets' program list
constexpr int32_t kPrograms = kt_app::factory::kCount;
// Looked up in the parameter table by group, so these follow the table if groups move. Other tests
// use plain numbers, such as 16 for Level 1 and 10 for Cutoff 1, and those have to be changed by
// hand with the table.
constexpr std::size_t kTone1 = kt_app::firstIndex(kt_app::group("tone"));
constexpr std::size_t kLevel1 = kt_app::firstIndex(kt_app::group("level"));
// After the preset's bytes a state holds the bypass and the program, each
// a tag and a word.
constexpr std::size_t kTrailer = 16;

// VST 3 change queues and controller calls name a parameter by its id, while the tests count by
// index. This reads the ids once, in the controller's order, so ids[kBypass] and ids[kProgram]
// work like any other index.
struct ParamIds {
  std::vector<ParamID> ids;  // by index, the bypass last
  explicit ParamIds(IEditController* c) {
    for (int32 i = 0; i < c->getParameterCount(); ++i) {
      ParameterInfo info{};
      c->getParameterInfo(i, info);
      ids.push_back(info.id);
    }
  }
};

// The VST 2 module, driven as the comparison needs it.
class Vst2 {
 public:
  // The module is loaded once for all objects of this class, and each object then asks the entry
  // for an effect of its own. If either step fails e_ stays null, and callers must check ok()
  // before any other call. The rate is set before the mains are switched on, as VST 2 wants it
  // changed only while the effect is suspended.
  explicit Vst2(double rate) {
    static VstPluginMainProc entry = [] {
      std::string why;
      VstPluginMainProc e = bitcheck::loadEntry(VENTRIX_VST2_MODULE, &why);
      if (!e) ADD_FAILURE() << why;
      return e;
    }();
    e_ = entry ? entry(&host) : nullptr;
    if (!e_) return;
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, static_cast<float>(rate));
    dispatch(effMainsChanged, 1);
    dispatch(effStartProcess);
  }
  // Undoes the constructor's steps in reverse. effClose comes last because a VST 2 effect frees
  // itself there, after which e_ must not be touched.
  ~Vst2() {
    if (!e_) return;
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0);
    dispatch(effClose);
  }
  bool ok() const { return e_ != nullptr; }
  void set(int32_t index, float x) { e_->setParameter(e_, index, x); }
  void program(int32_t k) { dispatch(effSetProgram, k); }
  // The mono input is passed as both input channels. The casts are needed only because
  // processReplacing takes non-const pointers; the caller goes on using `in` afterwards, so the
  // effect is expected to leave it as it was.
  void process(const float* in, float* left, float* right, int32_t n) {
    float* inputs[2] = {const_cast<float*>(in), const_cast<float*>(in)};
    float* outputs[2] = {left, right};
    e_->processReplacing(e_, inputs, outputs, n);
  }

 private:
  // VST 2 effects commonly ask for the host's version from within their entry function, before an
  // AEffect exists, so this is static and ignores its effect argument. Other requests get 0,
  // meaning not supported.
  static intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == audioMasterVersion ? vst2::kVstVersion : 0;
  }
  void dispatch(int32_t op, intptr_t value = 0, float opt = 0.0f) {
    e_->dispatcher(e_, op, 0, value, nullptr, opt);
  }
  AEffect* e_ = nullptr;
};

// One parameter change: a sample offset counted from the start of the block, an index into the
// shared parameter order and a normalized value.
struct Change {
  int32_t offset, index;
  float x;
};

// The changes of a block as a VST 3 host sends them (one queue per
// parameter, points in offset order) and the order they apply in: by
// offset, then by queue.
void toQueues(std::vector<Change>& changes, Changes& queues, const std::vector<ParamID>& ids) {
  // Queues take their points in offset order, so the changes are sorted before they are added. The
  // sort is stable: two changes of one parameter at one offset keep their order, and the later one
  // wins in both plug-ins.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.offset < b.offset; });
  // A parameter's queue number is the order of its first appearance, since emplace leaves an
  // existing entry alone. For example (offset 2, index 3), (5, 9), (5, 3) gives index 3 queue 0
  // and index 9 queue 1.
  std::map<int32_t, int32_t> queueOf;
  for (const Change& c : changes) {
    queueOf.emplace(c.index, static_cast<int32_t>(queueOf.size()));
    queues.add(ids[static_cast<std::size_t>(c.index)], c.offset, c.x);
  }
  // Rewrites the caller's vector into the order of application, which renderVst2 relies on. In the
  // example above the two changes at offset 5 swap, as index 3 has the lower queue: (2, 3), (5,
  // 3), (5, 9). Every index is already in the map, so the lookups add nothing to it.
  std::stable_sort(changes.begin(), changes.end(), [&](const Change& a, const Change& b) {
    return a.offset != b.offset ? a.offset < b.offset : queueOf[a.index] < queueOf[b.index];
  });
}

// The VST 2 plug-in given the same changes between pieces of the block.
void renderVst2(Vst2& v2, const std::vector<Change>& applied, const float* in, float* left, float* right, int32_t n) {
  // `pos` is the number of frames already rendered. With n = 512 and changes at 0, 100 and 100,
  // the first is set before any audio, 100 frames are rendered, both changes at 100 are set, and
  // the last 412 frames follow. Offsets must ascend and stay below n; equal offsets cause no empty
  // process call.
  int32_t pos = 0;
  for (const Change& c : applied) {
    if (c.offset > pos) {
      v2.process(in + pos, left + pos, right + pos, c.offset - pos);
      pos = c.offset;
    }
    v2.set(c.index, c.x);
  }
  if (pos < n) v2.process(in + pos, left + pos, right + pos, n - pos);
}

}  // namespace

TEST(Factory, ListsTheProcessorAndTheController) {
  Ref<IPluginFactory> f = module().factory();
  ASSERT_TRUE(f);
  PFactoryInfo info{};
  ASSERT_EQ(f->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Northbank Audio");
  EXPECT_EQ(info.flags & PFactoryInfo::kUnicode, PFactoryInfo::kUnicode);

  // Hosts of different ages ask for different factory interfaces, so each generation must be
  // reachable from the plain factory.
  Ref<IPluginFactory3> f3 = kt_vst3::queryRef<IPluginFactory3>(f.get());
  ASSERT_TRUE(f3);
  EXPECT_TRUE(kt_vst3::queryRef<IPluginFactory2>(f.get()));
  EXPECT_TRUE(kt_vst3::queryRef<FUnknown>(f.get()));
  ASSERT_EQ(f->countClasses(), 2);
  const char* categories[] = {kVstAudioEffectClass, kVstComponentControllerClass};
  std::set<std::string> cids;
  for (int32 i = 0; i < 2; ++i) {
    PClassInfo c{};
    PClassInfo2 c2{};
    PClassInfoW w{};
    ASSERT_EQ(f->getClassInfo(i, &c), kResultOk);
    ASSERT_EQ(f3->getClassInfo2(i, &c2), kResultOk);
    ASSERT_EQ(f3->getClassInfoUnicode(i, &w), kResultOk);
    EXPECT_STREQ(c.category, categories[i]);
    EXPECT_STREQ(c.name, "Ventrix");
    EXPECT_EQ(c.cardinality, kManyInstances);
    // A host may read any of the three descriptions and create the class from the id it finds
    // there, so all of them must carry the same 16 bytes.
    EXPECT_EQ(std::memcmp(c.cid, c2.cid, 16), 0);
    EXPECT_EQ(std::memcmp(c.cid, w.cid, 16), 0);
    EXPECT_STREQ(c2.subCategories, "Fx|Distortion");
    EXPECT_STREQ(c2.vendor, "Northbank Audio");
    EXPECT_STREQ(c2.version, "1.0.0");
    EXPECT_EQ(kt_vst3::fromUtf16(w.name, 64), "Ventrix");
    EXPECT_EQ(kt_vst3::fromUtf16(w.vendor, 64), "Northbank Audio");
    // Processor and controller share one process.
    EXPECT_EQ(c2.classFlags, 0u);
    // The id is raw bytes and may contain zeros, so its length is given explicitly instead of
    // stopping at the first zero.
    cids.insert(std::string(c.cid, 16));
  }
  EXPECT_EQ(cids.size(), 2u);

  PClassInfo c{};
  EXPECT_EQ(f->getClassInfo(2, &c), kInvalidArgument);
  EXPECT_EQ(f->getClassInfo(-1, &c), kInvalidArgument);
  // `obj` starts out non-null, so the null checks below prove that the factory clears the result
  // on failure and doesn't just leave it alone.
  void* obj = &c;
  const Uid unknown = makeUid(1, 2, 3, 4);
  EXPECT_EQ(f->createInstance(unknown.bytes, IComponent::iid.bytes, &obj), kResultFalse);
  EXPECT_EQ(obj, nullptr);
  // Class 0 exists but is the processor, so asking it for the controller's interface fails for
  // another reason than an unknown class does: kNoInterface here, kResultFalse above.
  ASSERT_EQ(f->getClassInfo(0, &c), kResultOk);
  obj = &c;
  EXPECT_EQ(f->createInstance(c.cid, IEditController::iid.bytes, &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
}

TEST(Processor, OneMonoInputBusAndOneStereoOutputBus) {
  auto in = makeInstance();
  ASSERT_NE(in, nullptr);
  IComponent* c = in->component.get();
  EXPECT_EQ(c->getBusCount(kAudio, kInput), 1);
  EXPECT_EQ(c->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(c->getBusCount(kEvent, kInput), 0);
  EXPECT_EQ(c->getBusCount(kEvent, kOutput), 0);
  // Both directions must describe exactly one audio bus: index 0 succeeds, and index 1 or an event
  // bus is refused.
  for (BusDirection dir : {kInput, kOutput}) {
    BusInfo bus{};
    ASSERT_EQ(c->getBusInfo(kAudio, dir, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, dir == kInput ? 1 : 2);
    EXPECT_EQ(bus.busType, kMain);
    EXPECT_EQ(bus.flags & BusInfo::kDefaultActive, BusInfo::kDefaultActive);
    EXPECT_EQ(kt_vst3::fromUtf16(bus.name, 128), dir == kInput ? "Input" : "Output");
    EXPECT_EQ(c->getBusInfo(kAudio, dir, 1, bus), kInvalidArgument);
    EXPECT_EQ(c->getBusInfo(kEvent, dir, 0, bus), kInvalidArgument);
  }

  IAudioProcessor* p = in->processor.get();
  SpeakerArrangement arr = 0;
  ASSERT_EQ(p->getBusArrangement(kInput, 0, arr), kResultOk);
  EXPECT_EQ(arr, SpeakerArr::kMono);
  ASSERT_EQ(p->getBusArrangement(kOutput, 0, arr), kResultOk);
  EXPECT_EQ(arr, SpeakerArr::kStereo);
  struct Offer {
    std::vector<SpeakerArrangement> ins, outs;
    tresult answer;
  };
  // The layout is fixed, so only one mono input with one stereo output is accepted. The refusals
  // cover a wrong channel count on either side, an input bus too many and no input bus at all.
  const Offer offers[] = {
      {{SpeakerArr::kMono}, {SpeakerArr::kStereo}, kResultTrue},
      {{SpeakerArr::kStereo}, {SpeakerArr::kStereo}, kResultFalse},
      {{SpeakerArr::kMono}, {SpeakerArr::kMono}, kResultFalse},
      {{SpeakerArr::kMono, SpeakerArr::kMono}, {SpeakerArr::kStereo}, kResultFalse},
      {{}, {SpeakerArr::kStereo}, kResultFalse},
  };
  // Each offer is copied because setBusArrangements takes non-const pointers, which the const
  // table can't supply.
  for (Offer o : offers) {
    EXPECT_EQ(p->setBusArrangements(o.ins.data(), static_cast<int32>(o.ins.size()), o.outs.data(),
                                    static_cast<int32>(o.outs.size())),
              o.answer);
  }
  EXPECT_EQ(p->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(p->canProcessSampleSize(kSample64), kResultFalse);
  // Two setups that must be refused: 64-bit samples, in line with canProcessSampleSize, and a
  // sample rate of zero.
  ProcessSetup doubles{kRealtime, kSample64, 512, 48000.0};
  EXPECT_EQ(p->setupProcessing(doubles), kResultFalse);
  ProcessSetup noRate{kRealtime, kSample32, 512, 0.0};
  EXPECT_EQ(p->setupProcessing(noRate), kResultFalse);
  EXPECT_EQ(p->getLatencySamples(), 0u);
  EXPECT_TRUE(kt_vst3::queryRef<IProcessContextRequirements>(c));
}

TEST(Controller, ParametersAsHostsListThem) {
  auto in = makeInstance();
  ASSERT_NE(in, nullptr);
  IEditController* c = in->controller.get();
  ASSERT_EQ(c->getParameterCount(), kParams + 2);
  std::set<ParamID> ids;
  // Goes past the plug-in's own parameters to the bypass and the program, so the flags checked
  // below must be set on exactly the right index and on no other.
  for (int32 i = 0; i <= kProgram; ++i) {
    ParameterInfo info{};
    ASSERT_EQ(c->getParameterInfo(i, info), kResultOk);
    SCOPED_TRACE(kt_vst3::fromUtf16(info.title, 128));
    EXPECT_LT(info.id, 0x80000000u);  // the upper half is the host's
    ids.insert(info.id);
    EXPECT_FALSE(kt_vst3::fromUtf16(info.title, 128).empty());
    EXPECT_FALSE(kt_vst3::fromUtf16(info.shortTitle, 128).empty());
    // Programs are chosen, not automated.
    EXPECT_EQ((info.flags & ParameterInfo::kCanAutomate) != 0, i != kProgram);
    EXPECT_EQ((info.flags & ParameterInfo::kIsBypass) != 0, i == kBypass);
    EXPECT_EQ((info.flags & ParameterInfo::kIsProgramChange) != 0, i == kProgram);
    EXPECT_GE(info.defaultNormalizedValue, 0.0);
    EXPECT_LE(info.defaultNormalizedValue, 1.0);
    // Holds because the controller is fresh: until something is set, each parameter reads its own
    // default.
    EXPECT_EQ(c->getParamNormalized(info.id), info.defaultNormalizedValue);
  }
  // A set drops duplicates, so the full size proves that no two parameters share an id.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kParams + 2));
  ParameterInfo info{};
  EXPECT_EQ(c->getParameterInfo(kParams + 2, info), kInvalidArgument);

  // Names, units, steps and texts of a few, as the editor shows them.
  struct Row {
    int32_t index;
    const char* title;
    const char* units;
    int32 steps;
    double x;
    const char* text;
  };
  // Each row is checked against the info and the text for its x. A switch at exactly 0.5 still
  // reads Off, so on begins just above the middle. Cutoff 1 at 0.5 lies halfway along 72 dB and
  // shows -36.0 dB. For the program, x = 1.0 stands for the last entry, matching a step count one
  // below the number of programs.
  const Row rows[] = {
      {0, "Distortion state", "", 1, 1.0, "On"},  {0, "Distortion state", "", 1, 0.5, "Off"},
      {4, "Tone 1", "Hz", 0, 0.25, "650 Hz"},      {7, "Band 1", "%", 0, 0.0, "5 %"},
      {10, "Cutoff 1", "dB", 0, 0.5, "-36.0 dB"},  {16, "Level 1", "dB", 0, 1.0, "0.0 dB"},
      {25, "Out tone 1", "Hz", 0, 1.0, "5000 Hz"}, {kBypass, "Bypass", "", 1, 1.0, "On"},
      {kProgram, "Program", "", kPrograms - 1, 0.0, "Default"},
      {kProgram, "Program", "", kPrograms - 1, 1.0, kt_app::factory::kPresets[kPrograms - 1].name.data()},
  };
  const ParamIds all(c);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.title);
    ParameterInfo p{};
    ASSERT_EQ(c->getParameterInfo(r.index, p), kResultOk);
    EXPECT_EQ(kt_vst3::fromUtf16(p.title, 128), r.title);
    EXPECT_EQ(kt_vst3::fromUtf16(p.units, 128), r.units);
    EXPECT_EQ(p.stepCount, r.steps);
    String128 text{};
    ASSERT_EQ(c->getParamStringByValue(p.id, r.x, text), kResultOk);
    EXPECT_EQ(kt_vst3::fromUtf16(text, 128), r.text);
    // The text reads back as the value it shows.
    ParamValue back = -1.0;
    // The round trip is compared by text and not with r.x, because a text may hold less than the
    // value did: both 0.0 and 0.5 on a switch show as Off. What has to hold is that the value read
    // back shows the same text again.
    ASSERT_EQ(c->getParamValueByString(p.id, text, back), kResultOk);
    String128 again{};
    c->getParamStringByValue(p.id, back, again);
    EXPECT_EQ(kt_vst3::fromUtf16(again, 128), r.text);
  }
  String128 bad{};
  kt_vst3::toUtf16("loud", bad, 128);
  ParamValue x = 0.0;
  // A word that is neither a number nor a switch's text must be turned down by a knob and by a
  // switch alike. An id that no parameter has gives kInvalidArgument instead.
  EXPECT_EQ(c->getParamValueByString(all.ids[kTone1], bad, x), kResultFalse);
  EXPECT_EQ(c->getParamValueByString(all.ids[kBypass], bad, x), kResultFalse);
  EXPECT_EQ(c->getParamStringByValue(0x7FFFFFF0u, 0.5, bad), kInvalidArgument);

  // Plain values rise with x; Cutoff's is how far below 0 dB it is.
  EXPECT_EQ(c->normalizedParamToPlain(all.ids[kTone1], 0.25), 650.0);
  // The plain value has the opposite sign to the text: 0.5 shows as -36.0 dB but is 36.0 here, so
  // that plain values grow along with x.
  EXPECT_EQ(c->normalizedParamToPlain(all.ids[10], 0.5), 36.0);
  EXPECT_EQ(c->plainParamToNormalized(all.ids[10], 36.0), 0.5);
  // Level 1 runs linearly from -48 to 0 dB, so -24 gives (-24 + 48) / 48 = 0.5.
  EXPECT_EQ(c->plainParamToNormalized(all.ids[kLevel1], -24.0), 0.5);
  EXPECT_EQ(c->normalizedParamToPlain(all.ids[0], 0.75), 1.0);
  // A plain value above the range is held at the top and not refused; Tone 1 ends well below 9999
  // Hz.
  EXPECT_EQ(c->plainParamToNormalized(all.ids[kTone1], 9999.0), 1.0);

  ASSERT_EQ(c->setParamNormalized(all.ids[kLevel1], 0.25), kResultOk);
  EXPECT_EQ(c->getParamNormalized(all.ids[kLevel1]), 0.25);
  EXPECT_EQ(c->setParamNormalized(0x7FFFFFF0u, 0.25), kInvalidArgument);
}

// Random settings and changes at random offsets, in blocks of every kind:
// the VST 3 processor sounds exactly like the VST 2 plug-in given the same
// values between the same pieces of each block.
TEST(Render, BitForBitAsTheVst2Module) {
  struct Case {
    double rate;
    int32_t block;
    bool inPlace;
  };
  // The block sizes run from one sample through odd sizes, which never line up with a power of
  // two, to large blocks. Two of the cases render in place.
  const Case cases[] = {{44100, 1, false},   {48000, 37, false},   {48000, 512, true},   {96000, 1024, false},
                        {44100, 4096, true}, {192000, 513, false}, {22050, 8192, false}};
  uint64_t seed = 11;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << k.rate << " block " << k.block << (k.inPlace ? " in place" : ""));
    auto v3 = makeInstance();
    ASSERT_NE(v3, nullptr);
    Vst2 v2(k.rate);
    ASSERT_TRUE(v2.ok());
    ASSERT_TRUE(v3->start(k.rate, k.block));
    const ParamIds ids(v3->controller.get());
    // In each case the changes and the sound come from different seeds, 11 and 12 in the first
    // case, then 12 and 13. A failure therefore repeats exactly from run to run.
    Random r{seed++};
    Random sound{seed};
    // At least 24000 frames and never fewer than three blocks: blocks of 8192 give 24576 frames.
    // The last block may be short, as with 4096, where five full blocks leave 3520 frames.
    const int32_t frames = std::max(24000, 3 * k.block);
    std::vector<float> in(static_cast<std::size_t>(k.block)), l2(in.size()), r2(in.size()), l3(in.size()),
        r3(in.size());
    for (int32_t done = 0, b = 0; done < frames; ++b) {
      const int32_t n = std::min(k.block, frames - done);
      fillInput(sound, in.data(), n, done);
      std::vector<Change> changes;
      // The first block sets every shared parameter at offset 0, so neither plug-in's defaults
      // play a part in the comparison.
      if (b == 0) {
        for (int32_t i = 0; i < kParams; ++i) changes.push_back({0, i, r.unit()});
      } else if (r.below(3) == 0) {
        // About one later block in three gets one to five changes. Offsets are drawn below n, the
        // length of this block, so that they stay inside a short last block too.
        for (int32_t m = 1 + r.below(5); m > 0; --m) changes.push_back({r.below(n), r.below(kParams), r.unit()});
      }
      Ref<Changes> queues = Ref<Changes>::adopt(new Changes);
      toQueues(changes, *queues.get(), ids.ids);
      // This must come after toQueues, which puts `changes` into the order of application.
      renderVst2(v2, changes, in.data(), l2.data(), r2.data(), n);
      // For the in-place case the left output buffer also serves as the input. Working on a copy
      // leaves `in` unchanged whatever the processor writes.
      if (k.inPlace) std::copy_n(in.data(), n, l3.data());
      ASSERT_EQ(v3->process(k.inPlace ? l3.data() : in.data(), l3.data(), r3.data(), n, queues.get()), kResultOk);
      // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, and a
      // NaN would match only the same NaN. Only the first n frames count, as a short block leaves
      // old samples behind them.
      ASSERT_EQ(std::memcmp(l2.data(), l3.data(), sizeof(float) * static_cast<std::size_t>(n)), 0)
          << "left differs in block " << b;
      ASSERT_EQ(std::memcmp(r2.data(), r3.data(), sizeof(float) * static_cast<std::size_t>(n)), 0)
          << "right differs in block " << b;
      done += n;
    }
  }
}

// The factory presets as the root unit's program list, chosen through the
// program parameter: the controller and the processor take the program's
// values, which sound as the VST 2 module's program; the program sent again
// after a state keeps the state's values.
TEST(Programs, ListedAndChosenThroughTheProgramParameter) {
  auto a = makeInstance();
  ASSERT_NE(a, nullptr);
  auto units = kt_vst3::queryRef<IUnitInfo>(a->controller.get());
  ASSERT_TRUE(units);
  ASSERT_EQ(units->getUnitCount(), 1);
  UnitInfo unit{};
  ASSERT_EQ(units->getUnitInfo(0, unit), kResultOk);
  EXPECT_EQ(unit.id, kRootUnitId);
  EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
  ASSERT_EQ(units->getProgramListCount(), 1);
  ProgramListInfo list{};
  ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
  // The root unit names its program list by id, and a host finds the names only if the list
  // carries that same id.
  EXPECT_EQ(list.id, unit.programListId);
  ASSERT_EQ(list.programCount, kPrograms);
  for (int32 k = 0; k < kPrograms; ++k) {
    String128 name{};
    ASSERT_EQ(units->getProgramName(list.id, k, name), kResultOk);
    EXPECT_EQ(kt_vst3::fromUtf16(name, 128), kt_app::factory::kPresets[k].name);
  }
  String128 name{};
  // One past the last program and an unknown list id must both fail.
  EXPECT_NE(units->getProgramName(list.id, kPrograms, name), kResultOk);
  EXPECT_NE(units->getProgramName(list.id + 1, 0, name), kResultOk);

  const ParamIds ids(a->controller.get());
  const ParamID program = ids.ids[kProgram];
  // Found by name, so the presets may be reordered. The index stays 0 if no preset has the name,
  // and the steps below also need a program after this one, because they switch to crunch + 1.
  int32_t crunch = 0;
  for (int32_t k = 0; k < kPrograms; ++k) crunch = std::string_view(kt_app::factory::kPresets[k].name) == "Crunch" ? k : crunch;
  // A list parameter spreads its entries evenly over 0 to 1, so the index is divided by the number
  // of steps. In a list of five, for example, index 2 would be 2 / 4 = 0.5.
  const double x = static_cast<double>(crunch) / (kPrograms - 1);
  ASSERT_TRUE(a->start(48000, 256));
  // The host has to tell both halves: the controller directly here, and the processor through the
  // change queue of the first block.
  a->controller->setParamNormalized(program, x);
  Ref<Changes> choose = Ref<Changes>::adopt(new Changes);
  choose->add(program, 0, x);
  Vst2 v2(48000);
  v2.program(crunch);
  Random sound{3};
  std::vector<float> in(256), l2(256), r2(256), l3(256), r3(256);
  Ref<Changes> told = Ref<Changes>::adopt(new Changes);
  for (int32_t b = 0; b < 20; ++b) {
    fillInput(sound, in.data(), 256, 256 * b);
    v2.process(in.data(), l2.data(), r2.data(), 256);
    // Throws away what block 0 reported, so that the count checked after the loop covers blocks 1
    // to 19 alone.
    if (b == 1) told->clear();
    ASSERT_EQ(a->process(in.data(), l3.data(), r3.data(), 256, b == 0 ? choose.get() : nullptr, told.get()), kResultOk);
    ASSERT_EQ(l2, l3) << "block " << b;
  }
  EXPECT_EQ(told->getParameterCount(), 0) << "nothing more to tell after the program's block";
  // The processor told the host the program's values, in the block that took it.
  Ref<Changes> again = Ref<Changes>::adopt(new Changes);
  Ref<Changes> other = Ref<Changes>::adopt(new Changes);
  const double y = static_cast<double>(crunch + 1) / (kPrograms - 1);
  other->add(program, 0, y);
  ASSERT_EQ(a->process(in.data(), l3.data(), r3.data(), 256, other.get(), again.get()), kResultOk);
  // One queue for each of the plug-in's own parameters, and none for the bypass or for the program
  // that the host itself has just sent.
  ASSERT_EQ(again->getParameterCount(), kParams);
  for (int32 q = 0; q < again->getParameterCount(); ++q) {
    IParamValueQueue* queue = again->getParameterData(q);
    int32 offset = -1;
    ParamValue v = -1;
    ASSERT_EQ(queue->getPoint(0, offset, v), kResultOk);
    EXPECT_EQ(offset, 0);
    // Turns the id back into an index. An unknown id gives the size of the list, and the bypass or
    // the program gives kParams or more, so the assertion below catches them all.
    const int32_t i = static_cast<int32_t>(std::find(ids.ids.begin(), ids.ids.end(), queue->getParameterId()) - ids.ids.begin());
    ASSERT_LT(i, kParams);
    const kt_app::ParamRow& row = kt_app::rowOfIndex(i);
    const float plain = kt_app::factory::valueOf(kt_app::factory::kPresets[crunch + 1], i);
    // The expected value is worked out in float and widened only at the end, because the
    // comparison is exact. A level of -24 in a range of -48 to 0 gives 24 / 48 = 0.5; a switch's
    // plain value is already 0 or 1.
    const double want = row.kind == kt_app::KIND_SWITCH ? plain
                                                        : static_cast<double>((plain - row.rangeMin) / (row.rangeMax - row.rangeMin));
    EXPECT_EQ(v, want) << i;
  }
  // Back to the program the rest of the test expects.
  Ref<Changes> back = Ref<Changes>::adopt(new Changes);
  back->add(program, 0, x);
  a->process(in.data(), l3.data(), r3.data(), 256, back.get());
  const int32_t cutoff2 = 11;
  const float crunchCutoff = kt_app::factory::valueOf(kt_app::factory::kPresets[crunch], cutoff2);
  // The controller was only ever given x, so it still holds the first program's values. The
  // processor had to be sent back to that program before the two states could agree below.
  EXPECT_EQ(a->controller->getParamNormalized(ids.ids[cutoff2]), static_cast<double>(crunchCutoff / -72.0f));
  EXPECT_EQ(a->controller->getParamNormalized(program), x);
  EXPECT_EQ(a->processorState(), a->controllerState());

  // A state of that program, changed, then the program sent again.
  Ref<Changes> tweak = Ref<Changes>::adopt(new Changes);
  // The edit goes to both halves, as a host would send it, and moves one value away from what the
  // program holds.
  tweak->add(ids.ids[cutoff2], 0, 0.5);
  a->controller->setParamNormalized(ids.ids[cutoff2], 0.5);
  a->process(in.data(), l3.data(), r3.data(), 256, tweak.get());
  const std::vector<uint8_t> saved = a->processorState();
  auto b = makeInstance();
  ASSERT_NE(b, nullptr);
  // Each half reads its own stream over the same bytes, since reading moves a stream's position.
  Ref<Stream> s1 = Ref<Stream>::adopt(new Stream(saved));
  Ref<Stream> s2 = Ref<Stream>::adopt(new Stream(saved));
  ASSERT_EQ(b->component->setState(s1.get()), kResultOk);
  ASSERT_EQ(b->controller->setComponentState(s2.get()), kResultOk);
  ASSERT_TRUE(b->start(48000, 256));
  // The loaded state already names this program, so sending it again is no change of program. Were
  // it applied anew, the cutoff would jump from 0.5 back to the preset's value.
  b->controller->setParamNormalized(program, x);
  b->process(in.data(), l3.data(), r3.data(), 256, choose.get());
  EXPECT_EQ(b->controller->getParamNormalized(ids.ids[cutoff2]), 0.5);
  EXPECT_EQ(b->processorState(), saved);
}

TEST(Render, ChangesWithoutSamplesApplyAndMissingBuffersAreSilence) {
  auto v3 = makeInstance();
  ASSERT_NE(v3, nullptr);
  ASSERT_TRUE(v3->start(48000, 256));
  const ParamIds ids(v3->controller.get());
  // A host's flush: changes in a call without samples or buffers.
  Ref<Changes> flush = Ref<Changes>::adopt(new Changes);
  flush->add(ids.ids[kLevel1], 0, 0.25);
  // Zero-initialized, so there are no samples, no buses and no output queues; only the sample size
  // and the input changes are filled in.
  ProcessData data{};
  data.symbolicSampleSize = kSample32;
  data.inputParameterChanges = flush.get();
  ASSERT_EQ(v3->processor->process(data), kResultOk);
  std::vector<uint8_t> state = v3->processorState();
  Vst2 v2(48000);
  // Index 16 is Level 1, the parameter flushed above. If the flush had been dropped, the VST 3
  // side would play on at its default level.
  v2.set(16, 0.25f);
  // The VST 3 outputs start at 1.0, so a processor that left them unwritten would fail the
  // comparison.
  std::vector<float> in(256, 0.0f), l2(256), r2(256), l3(256, 1.0f), r3(256, 1.0f);
  // No input bus buffer: the processor hears silence.
  v2.process(in.data(), l2.data(), r2.data(), 256);
  ASSERT_EQ(v3->process(nullptr, l3.data(), r3.data(), 256), kResultOk);
  EXPECT_EQ(l2, l3);
  EXPECT_EQ(r2, r3);
  // Level 1 at -36 dB is in the state.
  auto in2 = makeInstance();
  ASSERT_NE(in2, nullptr);
  Ref<Changes> same = Ref<Changes>::adopt(new Changes);
  // The same value sent with an ordinary one-sample block must lead to the same state bytes as the
  // flush did.
  same->add(ids.ids[kLevel1], 0, 0.25);
  ASSERT_TRUE(in2->start(48000, 256));
  ASSERT_EQ(in2->process(in.data(), l3.data(), r3.data(), 1, same.get()), kResultOk);
  EXPECT_EQ(in2->processorState(), state);
  // The sample size is checked even in a call that carries no samples.
  data.symbolicSampleSize = kSample64;
  EXPECT_EQ(v3->processor->process(data), kResultFalse);
}

// The state as saved, written and read back in small pieces into a fresh
// instance, and from there into another: the same values on both sides and
// the same sound, which is not a fresh instance's.
TEST(State, RoundTripsIntoAFreshInstance) {
  auto x = makeInstance();
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(x->start(48000, 512));
  const ParamIds ids(x->controller.get());
  Random r{99};
  Ref<Changes> settings = Ref<Changes>::adopt(new Changes);
  std::vector<double> values;
  // The loop takes in the bypass but keeps it off, since a bypassed plug-in plays its input
  // whatever the settings and the comparisons of sound would prove nothing.
  for (int32_t i = 0; i <= kParams; ++i) {
    values.push_back(i == kBypass ? 0.0 : r.unit());
    settings->add(ids.ids[static_cast<std::size_t>(i)], 0, values.back());
  }
  std::vector<float> in(512), left(512), right(512);
  Random sound{5};
  fillInput(sound, in.data(), 512, 0);
  ASSERT_EQ(x->process(in.data(), left.data(), right.data(), 512, settings.get()), kResultOk);
  // The streams move pieces of 7, 5, 3 and 11 bytes in turn. None of these is a multiple of four,
  // so four-byte values get split between calls and the reader and writer have to carry on after a
  // short transfer.
  Ref<Stream> saved = Ref<Stream>::adopt(new Stream({}, 7));
  ASSERT_EQ(x->component->getState(saved.get()), kResultOk);

  auto a = makeInstance();
  ASSERT_NE(a, nullptr);
  Ref<Stream> forProcessor = Ref<Stream>::adopt(new Stream(saved->bytes(), 5));
  ASSERT_EQ(a->component->setState(forProcessor.get()), kResultOk);
  EXPECT_GT(forProcessor->reads, 2);  // it took the pieces it was given
  Ref<Stream> forController = Ref<Stream>::adopt(new Stream(saved->bytes(), 3));
  ASSERT_EQ(a->controller->setComponentState(forController.get()), kResultOk);
  EXPECT_EQ(a->processorState(), saved->bytes());
  EXPECT_EQ(a->controllerState(), saved->bytes());
  for (int32_t i = 0; i < kParams; ++i) {
    ParameterInfo info{};
    a->controller->getParameterInfo(i, info);
    // What the host set, as the processor keeps it: a switch is on or off.
    const double v = values[static_cast<std::size_t>(i)];
    // The rest is compared with a tolerance because a state stores knobs as 32-bit floats in plain
    // units, so converting there and back may change the last digits.
    const double want = info.stepCount == 1 ? (v > 0.5 ? 1.0 : 0.0) : v;
    EXPECT_NEAR(a->controller->getParamNormalized(info.id), want, 1e-6) << i;
  }
  // Nothing the host loaded is told back to it as an edit.
  EXPECT_TRUE(a->handler->take().empty());

  auto b = makeInstance();
  auto fresh = makeInstance();
  ASSERT_NE(b, nullptr);
  ASSERT_NE(fresh, nullptr);
  Ref<Stream> again = Ref<Stream>::adopt(new Stream(a->processorState(), 11));
  ASSERT_EQ(b->component->setState(again.get()), kResultOk);
  EXPECT_EQ(b->processorState(), saved->bytes());

  ASSERT_TRUE(a->start(48000, 512));
  ASSERT_TRUE(b->start(48000, 512));
  ASSERT_TRUE(fresh->start(48000, 512));
  std::vector<float> la(512), ra(512), lb(512), rb(512), lf(512), rf(512);
  // Guards against an empty success: if loading did nothing, a and b would still agree with each
  // other, but they would also sound like the instance that loaded no state.
  bool unlikeFresh = false;
  for (int32_t block = 0; block < 40; ++block) {
    fillInput(sound, in.data(), 512, 512 * (block + 1));
    ASSERT_EQ(a->process(in.data(), la.data(), ra.data(), 512), kResultOk);
    ASSERT_EQ(b->process(in.data(), lb.data(), rb.data(), 512), kResultOk);
    ASSERT_EQ(fresh->process(in.data(), lf.data(), rf.data(), 512), kResultOk);
    ASSERT_EQ(la, lb) << block;
    ASSERT_EQ(ra, rb) << block;
    unlikeFresh = unlikeFresh || la != lf;
  }
  EXPECT_TRUE(unlikeFresh);
}

// A session saved before parameters were added: the first release's 32
// values, then the bypass. The values load; the parameters added since
// take their defaults.
TEST(State, OfTheFirstParametersLoads) {
  auto a = makeInstance();
  ASSERT_NE(a, nullptr);
  const ParamIds ids(a->controller.get());
  // This state is built by hand in the early layout: the 23 characters of the product string, a
  // zero, then 32 words, which makes 24 + 128 = 152 bytes without ids or a count.
  const std::string product = "Northbank Audio Ventrix";
  std::vector<uint8_t> old(product.begin(), product.end());
  old.push_back(0);
  // Appends a word with its lowest byte first whatever the machine's byte order: 0x3F800000, the
  // float 1.0, becomes 00 00 80 3F.
  auto word = [&old](uint32_t w) {
    for (int k = 0; k < 4; ++k) old.push_back(static_cast<uint8_t>(w >> (8 * k)));
  };
  for (int32_t i = 0; i < 32; ++i) {
    ParameterInfo info{};
    a->controller->getParameterInfo(i, info);
    const double x = i == 16 ? 1.0 : info.defaultNormalizedValue;  // Level 1 at 0 dB
    const double plain = a->controller->normalizedParamToPlain(info.id, x);
    // Switches are stored as the integers 0 and 1, the other values as the bits of a float. A
    // switch written as the float 1.0 would be a quite different word.
    word(info.stepCount == 1 ? static_cast<uint32_t>(plain) : std::bit_cast<uint32_t>(static_cast<float>(plain)));
  }
  // The tag and the word 1 turn the bypass on. No program part follows, so a state may end here.
  old.insert(old.end(), {'b', 'y', 'p', 's', 1, 0, 0, 0});
  // Moves the controller's later parameters first, so the check for defaults at the end shows that
  // loading reset them and didn't merely leave them alone.
  for (int32_t i = 32; i < kParams; ++i) a->controller->setParamNormalized(ids.ids[static_cast<std::size_t>(i)], 0.8);
  Ref<Stream> s1 = Ref<Stream>::adopt(new Stream(old, 5));
  Ref<Stream> s2 = Ref<Stream>::adopt(new Stream(old, 5));
  ASSERT_EQ(a->component->setState(s1.get()), kResultOk);
  ASSERT_EQ(a->controller->setComponentState(s2.get()), kResultOk);
  EXPECT_EQ(a->controller->getParamNormalized(ids.ids[16]), 1.0);
  EXPECT_EQ(a->controller->getParamNormalized(ids.ids[kBypass]), 1.0);
  for (int32_t i = 32; i < kParams; ++i) {
    ParameterInfo info{};
    a->controller->getParameterInfo(i, info);
    EXPECT_EQ(a->controller->getParamNormalized(info.id), info.defaultNormalizedValue) << i;
  }
}

TEST(State, WhatIsNoStateChangesNothing) {
  auto a = makeInstance();
  ASSERT_NE(a, nullptr);
  const std::vector<uint8_t> good = a->processorState();
  ASSERT_GT(good.size(), kTrailer);
  // The state without its trailer is the preset alone. It serves below both to cut a state one
  // byte short and as a complete state of its own.
  const std::size_t presetSize = good.size() - kTrailer;
  std::vector<uint8_t> wrongHeader = good;
  wrongHeader[0] ^= 0x20;
  std::vector<uint8_t> notANumber = good;
  const std::string tone = "\x06tone.1";
  // Each value follows its identifier, which is preceded by its length: 6 for the six characters
  // of tone.1. Searching for the length as well keeps a longer identifier with the same ending
  // from matching.
  const auto at = std::search(good.begin(), good.end(), tone.begin(), tone.end());
  ASSERT_NE(at, good.end());
  // These bytes are the float 0x7FC00000 with its lowest byte first. The size is given as 4
  // because the literal begins with zeros.
  std::memcpy(notANumber.data() + (at - good.begin()) + tone.size(), "\x00\x00\xC0\x7F", 4);  // Tone 1 as NaN
  const std::vector<std::vector<uint8_t>> bad = {
      {}, std::vector<uint8_t>(good.begin(), good.begin() + presetSize - 1), wrongHeader, notANumber};

  auto b = makeInstance();
  ASSERT_NE(b, nullptr);
  const ParamIds ids(b->controller.get());
  Ref<Changes> set = Ref<Changes>::adopt(new Changes);
  // Tone 1 is set to 0.5 on both sides before the refused loads, so that a partial load or a reset
  // to defaults would show.
  set->add(ids.ids[kTone1], 0, 0.5);
  ASSERT_TRUE(b->start(48000, 64));
  float buf[64] = {};
  b->process(buf, buf, buf, 64, set.get());
  b->controller->setParamNormalized(ids.ids[kTone1], 0.5);
  const std::vector<uint8_t> before = b->processorState();
  for (const auto& bytes : bad) {
    Ref<Stream> s1 = Ref<Stream>::adopt(new Stream(bytes));
    Ref<Stream> s2 = Ref<Stream>::adopt(new Stream(bytes));
    EXPECT_EQ(b->component->setState(s1.get()), kResultFalse) << bytes.size();
    EXPECT_EQ(b->controller->setComponentState(s2.get()), kResultFalse) << bytes.size();
    // Checked after each refusal: a reader that stored values as it went would already have
    // changed some of them before it met the NaN.
    EXPECT_EQ(b->processorState(), before);
    EXPECT_EQ(b->controller->getParamNormalized(ids.ids[kTone1]), 0.5);
  }
  // A preset file's bytes alone are a state too.
  const std::vector<uint8_t> preset(good.begin(), good.begin() + presetSize);
  Ref<Stream> s = Ref<Stream>::adopt(new Stream(preset));
  EXPECT_EQ(b->component->setState(s.get()), kResultOk);
  // The preset brings Tone 1 back, and the bypass and the program were never touched in b, so the
  // whole state equals the fresh one.
  EXPECT_EQ(b->processorState(), good);
  EXPECT_EQ(b->component->setState(nullptr), kResultFalse);
}

// States of other builds: the first release's preset (no header, 152
// bytes) and a newer build's with a value more, each followed by the bypass.
// The reader finds where the preset ends and takes the bypass after it.
TEST(State, StatesOfOtherBuildsAreReadToTheirEnd) {
  auto a = makeInstance();
  ASSERT_NE(a, nullptr);
  const std::vector<uint8_t> good = a->processorState();
  ASSERT_GT(good.size(), kTrailer);
  const std::vector<uint8_t> bypassOn = {'b', 'y', 'p', 's', 1, 0, 0, 0};
  // std::end of a string literal lies behind its terminating zero, so these are 24 bytes and the
  // resize below brings them to 152.
  std::vector<uint8_t> first(std::begin("Northbank Audio Ventrix"), std::end("Northbank Audio Ventrix"));
  first.resize(first.size() + 4 * 32, 0);  // every switch off, every knob at the bottom of its range
  first.insert(first.end(), bypassOn.begin(), bypassOn.end());
  std::vector<uint8_t> newer(good.begin(), good.end() - kTrailer);
  // Byte 8 belongs to the number of values and has to go up with the entry appended below. Without
  // it the reader would end the preset early and look for the bypass tag inside the extra entry.
  newer[8] = static_cast<uint8_t>(newer[8] + 1);
  // The length byte 0x0A is 10, the number of characters in the identifier. Its value follows as
  // four zero bytes, the float 0.0.
  const std::string extra = "\x0Alater.trim";  // no group's own identifier has a "."
  newer.insert(newer.end(), extra.begin(), extra.end());
  newer.insert(newer.end(), {0, 0, 0, 0});
  newer.insert(newer.end(), bypassOn.begin(), bypassOn.end());
  for (const auto& bytes : {first, newer}) {
    SCOPED_TRACE(bytes.size());
    auto b = makeInstance();
    ASSERT_NE(b, nullptr);
    const ParamIds ids(b->controller.get());
    Ref<Stream> s1 = Ref<Stream>::adopt(new Stream(bytes, 5));
    Ref<Stream> s2 = Ref<Stream>::adopt(new Stream(bytes, 5));
    EXPECT_EQ(b->component->setState(s1.get()), kResultOk);
    EXPECT_EQ(b->controller->setComponentState(s2.get()), kResultOk);
    EXPECT_EQ(b->controller->getParamNormalized(ids.ids[kBypass]), 1.0) << "the bypass after the preset";
    const std::vector<uint8_t> now = b->processorState();
    ASSERT_GE(now.size(), kTrailer);
    // The trailer's 16 bytes are the bypass's tag and word, then the program's. Only the first 8
    // are compared, since neither of these states says anything about the program.
    EXPECT_EQ(std::vector<uint8_t>(now.end() - kTrailer, now.end() - 8), bypassOn);
  }
}

// Every parameter, the bypass included, changed at many offsets of every
// block while processing: the output stays finite, and afterwards the
// processor holds the last value of each.
TEST(Render, FloodOfChangesWhileProcessing) {
  auto a = makeInstance();
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->start(48000, 512));
  const ParamIds ids(a->controller.get());
  Random r{2024};
  Random sound{3};
  std::vector<float> in(512), left(512), right(512);
  // Room for the plug-in's parameters and the bypass. The program is left out, since choosing one
  // would overwrite the other values.
  std::vector<double> last(static_cast<std::size_t>(kParams + 1), 0.0);
  for (int32_t block = 0; block < 60; ++block) {
    Ref<Changes> flood = Ref<Changes>::adopt(new Changes);
    for (int32_t i = 0; i <= kParams; ++i) {
      // The first offset is 0 to 3 and each step 1 to 6, so a parameter gets about 512 / 3.5, or
      // some 146, points in every block, already in the ascending order a queue needs.
      for (int32_t offset = r.below(4); offset < 512; offset += 1 + r.below(6)) {
        last[static_cast<std::size_t>(i)] = r.unit();
        flood->add(ids.ids[static_cast<std::size_t>(i)], offset, last[static_cast<std::size_t>(i)]);
      }
    }
    fillInput(sound, in.data(), 512, 512 * block);
    ASSERT_EQ(a->process(in.data(), left.data(), right.data(), 512, flood.get()), kResultOk);
    // One NaN or infinity in a filter's memory can spoil all the sound after it, so every sample
    // is checked and the first bad one is reported with its block and position.
    for (int32_t s = 0; s < 512; ++s) {
      ASSERT_TRUE(std::isfinite(left[static_cast<std::size_t>(s)]) && std::isfinite(right[static_cast<std::size_t>(s)]))
          << block << ":" << s;
    }
  }
  auto b = makeInstance();
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->start(48000, 512));
  Ref<Changes> once = Ref<Changes>::adopt(new Changes);
  // A second instance gets only the last values, in a single one-sample block. Equal states then
  // mean that nothing of the flood's earlier points was left in the first one.
  for (int32_t i = 0; i <= kParams; ++i) once->add(ids.ids[static_cast<std::size_t>(i)], 0, last[static_cast<std::size_t>(i)]);
  ASSERT_EQ(b->process(in.data(), left.data(), right.data(), 1, once.get()), kResultOk);
  EXPECT_EQ(a->processorState(), b->processorState());
}

// The bypass fades to the input within 5 ms, and back to exactly what the
// plug-in sounds like unbypassed.
TEST(Render, BypassFadesToTheInputAndBack) {
  auto v3 = makeInstance();
  ASSERT_NE(v3, nullptr);
  ASSERT_TRUE(v3->start(48000, 480));
  Vst2 v2(48000);
  const ParamIds ids(v3->controller.get());
  Random sound{8};
  std::vector<float> in(480), l2(480), r2(480), l3(480), r3(480);
  for (int32_t block = 0; block < 30; ++block) {
    fillInput(sound, in.data(), 480, 480 * block);
    Ref<Changes> changes = Ref<Changes>::adopt(new Changes);
    // The change lies inside the block, so the samples before offset 100 must still be the
    // plug-in's own.
    if (block == 5) changes->add(ids.ids[kBypass], 100, 1.0);
    if (block == 15) changes->add(ids.ids[kBypass], 0, 0.0);
    // The VST 2 module runs through every block and is never bypassed. The exact match from block
    // 16 on therefore requires the VST 3 processor to keep its processing going behind the bypass;
    // otherwise its filters would resume from old contents.
    v2.process(in.data(), l2.data(), r2.data(), 480);
    ASSERT_EQ(v3->process(in.data(), l3.data(), r3.data(), 480, changes.get()), kResultOk);
    SCOPED_TRACE(block);
    // Block 15 is in none of the branches, because its first samples belong to the fade back.
    if (block < 5 || block >= 16) {
      // Before, and once the fade back is over: the plug-in's own sound.
      EXPECT_EQ(l3, l2);
      EXPECT_EQ(r3, r2);
    } else if (block == 5) {
      EXPECT_TRUE(std::equal(l3.begin(), l3.begin() + 100, l2.begin()));
      // 5 ms at 48000 Hz is 240 samples, so the fade that starts at 100 is over by 340. The
      // samples in between are a mixture and are not compared.
      EXPECT_TRUE(std::equal(l3.begin() + 100 + 240, l3.end(), in.begin() + 100 + 240));
    } else if (block < 15) {
      // The fully bypassed plug-in puts the mono input on both output channels, bit for bit.
      EXPECT_EQ(l3, in);
      EXPECT_EQ(r3, in);
    }
  }
}

// Hosts load states and set the controller's values on their user-interface
// thread while the audio thread processes with changes of its own: each
// state is in effect once loaded, and the sound stays finite.
TEST(Threads, StatesLoadWhileTheAudioThreadProcesses) {
  auto a = makeInstance();
  ASSERT_NE(a, nullptr);
  const ParamIds ids(a->controller.get());
  std::vector<std::vector<uint8_t>> states;
  // Prepares two states with different random values by sending the settings in a one-sample
  // block. The ids were read from another instance but are the same for each instance of the
  // class.
  for (uint64_t seed : {41u, 42u}) {
    auto x = makeInstance();
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(x->start(48000, 256));
    Random r{seed};
    Ref<Changes> set = Ref<Changes>::adopt(new Changes);
    for (int32_t i = 0; i < kParams; ++i) set->add(ids.ids[static_cast<std::size_t>(i)], 0, r.unit());
    float buf[1] = {};
    x->process(buf, buf, buf, 1, set.get());
    states.push_back(x->processorState());
  }
  ASSERT_TRUE(a->start(48000, 256));
  // Shared between the two threads, hence atomic: `done` tells the audio thread to stop, and
  // `finite` collects its verdict.
  std::atomic<bool> done{false}, finite{true};
  std::thread audio([&] {
    std::vector<float> in(256), left(256), right(256);
    Random sound{6};
    for (int64_t block = 0; !done.load(); ++block) {
      fillInput(sound, in.data(), 256, 256 * block);
      Ref<Changes> changes = Ref<Changes>::adopt(new Changes);
      // The bypass is off for 32 blocks and on for the next 32. It is the only parameter the audio
      // thread sends, so its queues can't overwrite a value that a state has just loaded.
      changes->add(ids.ids[kBypass], 17, block % 64 < 32 ? 0.0 : 1.0);
      a->process(in.data(), left.data(), right.data(), 256, changes.get());
      for (float v : left) finite = finite && std::isfinite(v);
    }
  });
  for (int round = 0; round < 200; ++round) {
    // The two states alternate, so every load after the first really has to replace the values,
    // and a load that took effect late would show the other state.
    const std::vector<uint8_t>& state = states[static_cast<std::size_t>(round % 2)];
    Ref<Stream> s1 = Ref<Stream>::adopt(new Stream(state, 13));
    Ref<Stream> s2 = Ref<Stream>::adopt(new Stream(state, 13));
    ASSERT_EQ(a->component->setState(s1.get()), kResultOk);
    ASSERT_EQ(a->controller->setComponentState(s2.get()), kResultOk);
    // This sets the controller alone. The processor hears of changes through its queues or a
    // state, so its Level 1 must still be the loaded one in the check below.
    a->controller->setParamNormalized(ids.ids[kLevel1], 0.5);
    // The preset's values as loaded; the bypass is the audio thread's.
    const std::vector<uint8_t> now = a->processorState();
    ASSERT_EQ(std::vector<uint8_t>(now.begin(), now.end() - kTrailer),
              std::vector<uint8_t>(state.begin(), state.end() - kTrailer))
        << round;
  }
  done = true;
  // The thread uses locals of this test by reference, so it has to end before they do. Joining
  // also makes the last write to `finite` visible here.
  audio.join();
  EXPECT_TRUE(finite.load());
}

#if !defined(_WIN32)
// A host loads many plug-ins into one process, where further exported symbols could clash with
// those of another module. The exported names must therefore be exactly the three that hosts look
// up.
TEST(Module, ShowsOnlyItsEntryPoints) {
  const std::string path = binaryInBundle(VENTRIX_VST3_BUNDLE);
  FILE* pipe = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    // nm prints the address, the type and the name, so the name follows the last space. In a line
    // without a space find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // line.
    names.insert(l.substr(l.find_last_of(' ') + 1));
  }
  pclose(pipe);
  // Comparing whole sets catches both a missing entry point and an extra symbol. If nm can't run,
  // the set stays empty and the test fails.
  EXPECT_EQ(names, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
}
#endif
