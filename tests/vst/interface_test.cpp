// The interface layer on its own: what AudioEffect / AudioEffectX put into
// the AEffect record and how the dispatcher routes opcodes, seen through the
// record exactly as a host uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/vst/audioeffectx.h"

namespace {

struct HostCall {
  int32_t opcode;
  int32_t index;
  intptr_t value;
};
std::vector<HostCall> g_hostCalls;

intptr_t recordingHost(AEffect*, int32_t opcode, int32_t index, intptr_t value, void*, float) {
  g_hostCalls.push_back({opcode, index, value});
  return opcode == audioMasterVersion ? 2400 : 0;
}

struct ProbeEditor : AEffEditor {
  using AEffEditor::AEffEditor;
  ERect r{1, 2, 3, 4};
  int opened = 0, closed = 0, idled = 0;
  bool getRect(ERect** rect) override {
    *rect = &r;
    return true;
  }
  bool open(void* parent) override {
    AEffEditor::open(parent);
    ++opened;
    return true;
  }
  void close() override {
    AEffEditor::close();
    ++closed;
  }
  void idle() override { ++idled; }
};

struct Probe : AudioEffectX {
  static inline int destroyed = 0;
  int32_t lastProgram = -1;
  int suspends = 0, resumes = 0;
  int32_t midiAnswer = 0;
  bool chunkPreset = false;
  float rate = 0.0f;
  std::vector<int32_t> processed;
  std::vector<float> heard;  // input 0 of every call, in order
  bool nullChannel = false;

  Probe(audioMasterCallback host, int32_t programs, int32_t params) : AudioEffectX(host, programs, params) {}
  ~Probe() override { ++destroyed; }
  // Writes output c as c + 1 and, working in place, overwrites its inputs.
  void processReplacing(float** inputs, float** outputs, int32_t frames) override {
    processed.push_back(frames);
    for (int32_t c = 0; c < cEffect.numInputs; ++c) {
      if (!inputs || !inputs[c]) {
        nullChannel = true;
        continue;
      }
      if (c == 0) heard.insert(heard.end(), inputs[0], inputs[0] + frames);
      std::fill_n(inputs[c], frames, 5.0f);
    }
    for (int32_t c = 0; c < cEffect.numOutputs; ++c) {
      if (!outputs || !outputs[c]) nullChannel = true;
      else std::fill_n(outputs[c], frames, static_cast<float>(c + 1));
    }
  }
  void setProgram(int32_t p) override { lastProgram = p; }
  void suspend() override { ++suspends; }
  void resume() override {
    ++resumes;
    AudioEffectX::resume();
  }
  int32_t canDo(char* text) override { return std::strcmp(text, "receiveVstMidiEvent") == 0 ? midiAnswer : 0; }
  int32_t getChunk(void** data, bool isPreset) override {
    chunkPreset = isPreset;
    *data = nullptr;
    return 0;
  }
  void setSampleRate(float r) override { rate = r; }
  using AudioEffectX::sizeWindow;
};

class InterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hostCalls.clear();
    probe = new Probe(&recordingHost, 3, 5);
    e = probe->getAeffect();
  }
  void TearDown() override {
    if (probe) e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
  }
  intptr_t dispatch(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, op, index, value, ptr, opt);
  }
  Probe* probe = nullptr;
  AEffect* e = nullptr;
};

TEST_F(InterfaceTest, ConstructionFillsTheRecord) {
  EXPECT_EQ(e->magic, 0x56737450);  // 'VstP'
  EXPECT_EQ(e->numPrograms, 3);
  EXPECT_EQ(e->numParams, 5);
  EXPECT_EQ(e->numInputs, 1);
  EXPECT_EQ(e->numOutputs, 2);
  EXPECT_EQ(e->flags, effFlagsCanReplacing);
  EXPECT_EQ(e->version, 1);
  EXPECT_EQ(e->object, probe);
  EXPECT_NE(e->dispatcher, nullptr);
  EXPECT_NE(e->process, nullptr);
  EXPECT_NE(e->processReplacing, nullptr);
  EXPECT_NE(e->processDoubleReplacing, nullptr);
  for (char c : e->future) EXPECT_EQ(c, 0);

  probe->setNumInputs(4);
  probe->setNumOutputs(6);
  probe->setUniqueID(0x4E625678);
  probe->programsAreChunks(true);
  probe->setEditor(new ProbeEditor(probe));
  EXPECT_EQ(e->numInputs, 4);
  EXPECT_EQ(e->numOutputs, 6);
  EXPECT_EQ(e->uniqueID, 0x4E625678);
  EXPECT_EQ(e->flags, effFlagsCanReplacing | effFlagsProgramChunks | effFlagsHasEditor);
}

TEST_F(InterfaceTest, FixedAnswers) {
  EXPECT_EQ(dispatch(effIdentify), 0x4E764566);  // 'NvEf'
  EXPECT_EQ(dispatch(effGetVstVersion), 2400);
  char question[] = "sendVstEvents";
  EXPECT_EQ(dispatch(effCanDo, 0, 0, question), 0);
  EXPECT_EQ(dispatch(effGetPlugCategory), kPlugCategUnknown);
  EXPECT_EQ(dispatch(effGetVendorVersion), 0);
  EXPECT_EQ(dispatch(9999), 0);
}

TEST_F(InterfaceTest, SetProgramPassesOnlyKnownPrograms) {
  const struct {
    intptr_t program;
    int32_t seen;
  } cases[] = {{2, 2}, {3, -1}, {-1, -1}, {0, 0}};
  for (const auto& c : cases) {
    probe->lastProgram = -1;
    dispatch(effSetProgram, 0, c.program);
    EXPECT_EQ(probe->lastProgram, c.seen) << "program " << c.program;
  }
}

TEST_F(InterfaceTest, MainsChangedSuspendsAndResumes) {
  dispatch(effMainsChanged, 0, 1);
  dispatch(effMainsChanged, 0, 0);
  EXPECT_EQ(probe->resumes, 1);
  EXPECT_EQ(probe->suspends, 1);
}

TEST_F(InterfaceTest, ResumeAsksForMidiOnlyWhenWanted) {
  auto wantMidiCalls = [] {
    int n = 0;
    for (const HostCall& c : g_hostCalls) n += c.opcode == audioMasterWantMidi;
    return n;
  };
  dispatch(effMainsChanged, 0, 1);
  EXPECT_EQ(wantMidiCalls(), 0);
  probe->midiAnswer = 1;
  dispatch(effMainsChanged, 0, 1);
  EXPECT_EQ(wantMidiCalls(), 1);
}

TEST_F(InterfaceTest, ChunkIndexIsThePresetFlag) {
  void* data = &data;
  dispatch(effGetChunk, 1, 0, &data);
  EXPECT_TRUE(probe->chunkPreset);
  EXPECT_EQ(data, nullptr);
  dispatch(effGetChunk, 0, 0, &data);
  EXPECT_FALSE(probe->chunkPreset);
}

TEST_F(InterfaceTest, SampleRateArrivesAsOpt) {
  dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
  EXPECT_EQ(probe->rate, 48000.0f);
}

TEST_F(InterfaceTest, EditorOpcodesReachTheEditor) {
  // Without an editor nothing answers.
  ERect* rect = nullptr;
  EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 0);
  EXPECT_EQ(dispatch(effEditOpen), 0);

  auto* editor = new ProbeEditor(probe);
  probe->setEditor(editor);
  EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
  EXPECT_EQ(rect, &editor->r);
  int parent = 0;
  EXPECT_EQ(dispatch(effEditOpen, 0, 0, &parent), 1);
  EXPECT_TRUE(editor->isOpen());
  dispatch(effEditIdle);
  dispatch(effEditClose);
  EXPECT_FALSE(editor->isOpen());
  EXPECT_EQ(editor->opened, 1);
  EXPECT_EQ(editor->idled, 1);
  EXPECT_EQ(editor->closed, 1);
}

TEST_F(InterfaceTest, IdleAnswersZeroAndSaysNothing) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(dispatch(effIdle), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(InterfaceTest, SizeWindowAsksTheHost) {
  g_hostCalls.clear();
  probe->sizeWindow(488, 296);
  ASSERT_EQ(g_hostCalls.size(), 1u);
  EXPECT_EQ(g_hostCalls[0].opcode, audioMasterSizeWindow);
  EXPECT_EQ(g_hostCalls[0].index, 488);
  EXPECT_EQ(g_hostCalls[0].value, 296);
}

TEST_F(InterfaceTest, HostMistakesAreHarmless) {
  // Text opcodes without a buffer, and null channel arrays.
  for (int32_t op : {effGetProgramName, effGetParamLabel, effGetParamDisplay, effGetParamName,
                     effGetProgramNameIndexed, effGetEffectName, effGetVendorString, effGetProductString}) {
    EXPECT_EQ(dispatch(op), 0) << "opcode " << op;
  }
  EXPECT_EQ(dispatch(effGetChunk), 0);
  float in[4] = {}, out[4] = {};
  float* ins[] = {in};
  float* outs[] = {out, out};
  e->processReplacing(e, ins, outs, -4);
  e->processReplacing(e, nullptr, nullptr, -4);
  EXPECT_TRUE(probe->processed.empty());
  e->processReplacing(e, ins, outs, 4);
  e->process(e, ins, outs, 4);  // the deprecated entry does nothing
  EXPECT_EQ(probe->processed, std::vector<int32_t>{4});
}

// A host that passes no channel, or a null one, still drives the plug-in:
// it hears silence where an input is missing and writes a missing output
// nowhere that matters. Complete channels reach it as they are.
TEST_F(InterfaceTest, MissingChannelsBecomeSilenceAndScratch) {
  constexpr int32_t kMax = AudioEffect::kStandInFrames;
  enum Ins { kNoInputs, kNullInput, kSignal, kSignalNullMiddle };
  enum Outs { kNoOutputs, kSecondNull, kBoth };
  const struct {
    const char* what;
    int32_t numInputs;
    Ins ins;
    Outs outs;
    int32_t frames;
    std::vector<int32_t> calls;
  } cases[] = {
      {"no input array, longer than the stand-ins", 1, kNoInputs, kBoth, 2 * kMax + 452, {kMax, kMax, 452}},
      {"a null input, a null output", 1, kNullInput, kSecondNull, 100, {100}},
      {"no output array", 1, kSignal, kNoOutputs, kMax + 1, {kMax, 1}},
      {"three inputs, the middle one null", 3, kSignalNullMiddle, kBoth, 300, {300}},
      {"everything there, longer than the stand-ins", 1, kSignal, kBoth, 3 * kMax, {3 * kMax}},
      {"no input array, no frames", 1, kNoInputs, kBoth, 0, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    probe->setNumInputs(c.numInputs);
    probe->processed.clear();
    probe->heard.clear();
    probe->nullChannel = false;
    const auto n = static_cast<size_t>(c.frames);
    std::vector<float> signal(n), other(n, -1.0f), left(n, 0.0f), right(n, 0.0f);
    for (size_t i = 0; i < n; ++i) signal[i] = 0.25f + static_cast<float>(i % 50) / 100.0f;
    const std::vector<float> sent = signal;
    float* inArray[] = {signal.data(), c.ins == kSignalNullMiddle ? nullptr : other.data(), other.data()};
    if (c.ins == kNullInput) inArray[0] = nullptr;
    float* outArray[] = {left.data(), c.outs == kSecondNull ? nullptr : right.data()};
    e->processReplacing(e, c.ins == kNoInputs ? nullptr : inArray, c.outs == kNoOutputs ? nullptr : outArray,
                        c.frames);

    EXPECT_EQ(probe->processed, c.calls);
    EXPECT_FALSE(probe->nullChannel);
    const bool silent = c.ins == kNoInputs || c.ins == kNullInput;
    EXPECT_EQ(probe->heard, silent ? std::vector<float>(n, 0.0f) : sent);
    if (c.outs != kNoOutputs) {
      EXPECT_EQ(left, std::vector<float>(n, 1.0f));
    }
    EXPECT_EQ(right, std::vector<float>(n, c.outs == kBoth ? 2.0f : 0.0f));
  }
}

TEST_F(InterfaceTest, CloseDeletesThePlugin) {
  const int before = Probe::destroyed;
  EXPECT_EQ(dispatch(effClose), 1);
  probe = nullptr;
  EXPECT_EQ(Probe::destroyed, before + 1);
}

}  // namespace
