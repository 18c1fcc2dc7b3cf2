// The plug-in object as a host drives it: identity, parameter calls, sample
// rate, reset, chunks and independent instances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "KT/KT/gui/KT_Wid_Butt.h"
#include "plugin/vst/KT_Main_Vst.h"
#include "resources/ventrix_resources.h"
#include "support/capture.h"

namespace {

// The module entry does this for a host; here the plug-in is linked in.
const bool g_resources = (ventrix_install_resources(), true);

struct SizeRequest {
  int32_t width = 0, height = 0;
};
// Holds the latest window size asked for by any instance, so a test clears it before creating its
// own.
SizeRequest g_size;

// A size request brings the width in index and the height in value.
intptr_t host(AEffect*, int32_t opcode, int32_t index, intptr_t value, void*, float) {
  if (opcode == audioMasterSizeWindow) g_size = {index, static_cast<int32_t>(value)};
  return opcode == audioMasterVersion ? 2400 : 0;
}

// One plug-in instance, closed through the dispatcher as a host closes it.
class Instance {
 public:
  Instance() : e(createEffect()) {}
  ~Instance() {
    if (e) e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  intptr_t dispatch(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, op, index, value, ptr, opt);
  }
  std::string text(int32_t op, int32_t index = 0) {
    char buf[128];
    // Zeroed first, so an opcode that writes nothing yields an empty string.
    std::memset(buf, 0, sizeof buf);
    dispatch(op, index, 0, buf);
    return buf;
  }
  // Reaches behind the host interface to the C++ object, for tests that look at the parameter
  // records and the clock directly.
  KT_Main_Vst& plugin() { return *static_cast<KT_Main_Vst*>(e->object); }

  // Runs the signal in host blocks of the given size; returns the left
  // channel and checks that the right one is the same.
  std::vector<float> run(const std::vector<float>& in, int32_t block) {
    std::vector<float> left(in.size()), right(in.size());
    for (size_t at = 0; at < in.size(); at += static_cast<size_t>(block)) {
      // The last block takes what is left: 4000 samples in blocks of 1300 give three full blocks
      // and one of 100.
      int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), in.size() - at));
      // The interface wants non-const pointers. Tests reuse one input for several runs and so
      // count on the plug-in leaving it unchanged.
      float* ins[] = {const_cast<float*>(in.data()) + at};
      float* outs[] = {left.data() + at, right.data() + at};
      e->processReplacing(e, ins, outs, n);
    }
    EXPECT_EQ(left, right);
    return left;
  }

  AEffect* e;

 private:
  static AEffect* createEffect() {
    auto* plugin = new KT_Main_Vst(&host);
    return plugin->getAeffect();
  }
};

std::vector<float> testSignal(size_t n, unsigned seed) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) {
    // A linear congruential step. Unsigned arithmetic wraps by definition, so a given seed yields
    // the same signal again. The shift by 9 on the next line leaves 23 bits, which a float holds
    // exactly.
    seed = seed * 1664525u + 1013904223u;
    s[i] = 0.6f * std::sin(0.05f * static_cast<float>(i)) + 0.2f * (static_cast<float>(seed >> 9) / 8388608.0f - 1.0f);
  }
  return s;
}

TEST(Plugin, ReportsItsIdentity) {
  g_size = {};
  Instance p;
  EXPECT_EQ(p.e->uniqueID, vst2::fourcc("NbVx"));
  EXPECT_EQ(p.e->numPrograms, KT_Plugin::numPrograms);
  EXPECT_EQ(p.e->numParams, KT_Application::numParams);
  EXPECT_EQ(p.e->numInputs, 1);
  EXPECT_EQ(p.e->numOutputs, 2);
  EXPECT_EQ(p.e->flags, effFlagsHasEditor | effFlagsCanReplacing);
  EXPECT_EQ(g_size.width, 488);
  EXPECT_EQ(g_size.height, 362);

  struct {
    int32_t opcode;
    intptr_t answer;
    const char* text;
  } const cases[] = {
      {effGetEffectName, 1, "Ventrix"},
      {effGetVendorString, 1, "Northbank Audio"},
      {effGetProductString, 1, "Northbank Audio Ventrix"},
      {effGetVendorVersion, 1000, ""},
      {effGetPlugCategory, 1, ""},
      {effGetProgram, 0, ""},
      {effGetVstVersion, 2400, ""},
      {effCanDo, 0, "receiveVstMidiEvent"},
      {effCanDo, 0, "sendVstMidiEvent"},
      {effCanDo, 0, "bypass"},
      {effCanDo, 0, "1in1out"},
      {effCanDo, 1, "1in2out"},
      {effCanDo, 1, "plugAsChannelInsert"},
      {effCanDo, 1, "plugAsSend"},
  };
  for (const auto& c : cases) {
    char buf[80] = {};
    std::strcpy(buf, c.opcode == effCanDo ? c.text : "");
    EXPECT_EQ(p.dispatch(c.opcode, 0, 0, buf), c.answer) << "opcode " << c.opcode;
    if (c.opcode != effCanDo) {
      EXPECT_STREQ(buf, c.text) << "opcode " << c.opcode;
    }
  }
}

// Hosts draw the switches as toggles and show full names with band numbers;
// the 8-character names stay what sessions store.
TEST(Plugin, ParameterPropertiesTellSwitchesAndFullLabels) {
  using A = KT_Application;
  Instance p;
  struct Case {
    int32_t index;
    bool isSwitch;
    const char* label;
    const char* shortLabel;
  } const cases[] = {
      {A::P_DISTORTION, true, "Distortion state", "Distort"}, {A::P_STATE + 2, true, "State 3", "State"},
      {A::P_TONE1, false, "Tone 1", "Tone"},                  {A::P_BAND1 + 2, false, "Band 3", "Band"},
      {A::P_CUTOFF + 2, false, "Cutoff 3", "Cutoff"},         {A::P_LEVEL, false, "Level 1", "Level"},
      {A::P_ASYM + 1, true, "Asymmetry 2", "Asymmet"},        {A::P_TONE2, false, "Out tone 1", "Tone"},
      {A::P_BAND2 + 2, false, "Out band 3", "Band"},          {A::P_SPEAKER, true, "Speaker", "Speaker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    VstParameterProperties props;
    std::memset(&props, 0x55, sizeof props);
    ASSERT_EQ(p.dispatch(effGetParameterProperties, c.index, 0, &props), 1);
    EXPECT_EQ((props.flags & kVstParameterIsSwitch) != 0, c.isSwitch);
    EXPECT_STREQ(props.label, c.label);
    EXPECT_STREQ(props.shortLabel, c.shortLabel);
    EXPECT_EQ(props.category, 0);
  }
  for (int32_t i = 0; i < KT_Application::numParams; ++i) {
    VstParameterProperties props{};
    ASSERT_EQ(p.dispatch(effGetParameterProperties, i, 0, &props), 1);
    EXPECT_EQ((props.flags & kVstParameterIsSwitch) != 0, kt_app::rowOfIndex(i).kind == KT_Application::KIND_SWITCH) << i;
  }
  VstParameterProperties props{};
  EXPECT_EQ(p.dispatch(effGetParameterProperties, KT_Application::numParams, 0, &props), 0);
  EXPECT_EQ(p.dispatch(effGetParameterProperties, 0, 0, nullptr), 0);
}

// The programs are the factory presets: names in the host's 24-byte field,
// each one's values on effSetProgram; the program shown sent again (as
// hosts do before restoring a session's values) changes nothing.
TEST(Plugin, ProgramsAreTheFactoryPresets) {
  Instance p;
  ASSERT_GE(p.e->numPrograms, 17);
  char name[32];
  std::memset(name, 'x', sizeof name);
  p.dispatch(effGetProgramName, 0, 0, name);
  EXPECT_STREQ(name, "Default");
  for (int i = 8; i < 24; ++i) EXPECT_EQ(name[i], 0) << i;  // the whole field is cleared
  EXPECT_EQ(name[24], 'x');
  for (int32_t k = 0; k < p.e->numPrograms; ++k) {
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(p.dispatch(effGetProgramNameIndexed, k, 7, name), 1);
    EXPECT_STREQ(name, KT_Plugin::programName(k));
  }
  EXPECT_EQ(p.dispatch(effGetProgramNameIndexed, p.e->numPrograms, 0, name), 0);
  EXPECT_EQ(p.dispatch(effGetProgramNameIndexed, -1, 0, name), 0);

  int32_t crunch = 0;
  for (int32_t k = 0; k < KT_Plugin::numPrograms; ++k) crunch = std::string_view(KT_Plugin::programName(k)) == "Crunch" ? k : crunch;
  ASSERT_GT(crunch, 0);
  p.e->setParameter(p.e, KT_Application::P_TONE1, 0.25f);
  p.dispatch(effSetProgram, 0, 0);
  EXPECT_EQ(p.e->getParameter(p.e, KT_Application::P_TONE1), 0.25f) << "the program shown, sent again";
  p.dispatch(effSetProgram, 0, crunch);
  EXPECT_EQ(p.dispatch(effGetProgram), crunch);
  EXPECT_EQ(p.text(effGetProgramName), "Crunch");
  KT_Plugin reference;
  reference.setProgram(crunch);
  for (int32_t i = 0; i < KT_Application::numParams; ++i) {
    EXPECT_EQ(p.e->getParameter(p.e, i), reference.normalized(i)) << KT_Plugin::param(i).id;
  }
  const int32_t cutoff2 = KT_Plugin::indexOf("cutoff.2");
  EXPECT_EQ(p.e->getParameter(p.e, cutoff2),
            KT_Plugin::normalizedOf(cutoff2, kt_app::factory::valueOf(kt_app::factory::kPresets[crunch], cutoff2)));
  EXPECT_NE(p.e->getParameter(p.e, cutoff2), KT_Plugin::param(cutoff2).defaultNormalized);
  // Out of range, and renaming: nothing.
  p.dispatch(effSetProgram, 0, p.e->numPrograms);
  p.dispatch(effSetProgram, 0, -1);
  char rename[] = "Other";
  p.dispatch(effSetProgramName, 0, 0, rename);
  EXPECT_EQ(p.dispatch(effGetProgram), crunch);
  EXPECT_EQ(p.text(effGetProgramName), "Crunch");
}

TEST(Plugin, ParameterTextsFitTheHostField) {
  Instance p;
  char field[16];
  std::memset(field, 'x', sizeof field);
  p.dispatch(effGetParamName, 0, 0, field);
  EXPECT_STREQ(field, "Distort");  // "Distortion state" cut to 7
  EXPECT_EQ(field[8], 'x');        // nothing beyond the 8-byte field

  EXPECT_EQ(p.text(effGetParamName, 22), "Asymmet");
  EXPECT_EQ(p.text(effGetParamLabel, 22), "On/Off");
  EXPECT_EQ(p.text(effGetParamDisplay, 22), "On");
  EXPECT_EQ(p.text(effGetParamLabel, 4), "Hz");
  EXPECT_EQ(p.text(effGetParamDisplay, 4), "800");
  EXPECT_EQ(p.e->getParameter(p.e, 22), 1.0f);
  EXPECT_NEAR(p.e->getParameter(p.e, 16), (48.0 - 12.1) / 48.0, 1e-6);
}

TEST(Plugin, HostMappingReachesTheRecords) {
  Instance p;
  p.e->setParameter(p.e, 10, 0.5f);
  EXPECT_EQ(p.plugin().application.params[10]->real(), -36.0f);
  EXPECT_EQ(p.text(effGetParamDisplay, 10), "-36.0");
  p.e->setParameter(p.e, 0, 0.5f);  // not above one half: off
  EXPECT_EQ(p.plugin().application.params[0]->integer(), 0);
  EXPECT_EQ(p.e->getParameter(p.e, 0), 0.5f);  // what the host wrote
  EXPECT_EQ(p.text(effGetParamDisplay, 0), "Off");
}

// What the host shows of every parameter is what the editor shows: the
// display is the value text under the knob (or the switch's state), the
// label the unit its column heads, at several values of each; and the
// display's text, given back through effString2Parameter, sets that value.
TEST(Plugin, HostTextsAreTheEditors) {
  Instance p;
  KT_Application& app = p.plugin().application;
  const float positions[] = {0.0f, 0.013f, 0.25f, 0.5f, 0.618f, 0.999f, 1.0f};
  for (int32_t i = 0; i < KT_Application::numParams; ++i) {
    const kt_app::ParamRow& row = kt_app::rowOfIndex(i);
    SCOPED_TRACE(KT_Plugin::param(i).id);
    const bool isSwitch = row.kind == KT_Application::KIND_SWITCH;
    EXPECT_EQ(p.text(effGetParamLabel, i), isSwitch ? "On/Off" : row.label);
    if (row.place.column >= 0 && row.place.heading[1] && !isSwitch) {
      EXPECT_EQ(std::string(row.place.heading[1]), row.label) << "the column's unit";
    }
    for (float x : positions) {
      p.e->setParameter(p.e, i, x);
      app.flushWidgetUpdates();
      const std::string display = p.text(effGetParamDisplay, i);
      if (isSwitch) {
        const auto* button = dynamic_cast<const KT_Wid_Butt*>(app.params[i]->widget);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(display, button->state ? "On" : "Off") << x;
      } else {
        EXPECT_EQ(display, app.valueText(i)) << x;
      }
      // The text back, as a host's text entry gives it, with and without the unit.
      const uint32_t word = app.params[i]->word();
      for (const std::string& typed : {display, display + " " + p.text(effGetParamLabel, i)}) {
        if (isSwitch && typed != display) continue;
        p.e->setParameter(p.e, i, x < 0.5f ? 1.0f : 0.0f);
        std::vector<char> text(typed.begin(), typed.end());
        text.push_back('\0');
        EXPECT_EQ(p.dispatch(effString2Parameter, i, 0, text.data()), 1) << typed;
        EXPECT_EQ(p.text(effGetParamDisplay, i), display) << typed;
        if (isSwitch) {
          EXPECT_EQ(app.params[i]->word(), word) << typed;
        }
      }
    }
  }
  char junk[] = "loud";
  EXPECT_EQ(p.dispatch(effString2Parameter, KT_Application::P_TONE1, 0, junk), 0);
  EXPECT_EQ(p.dispatch(effString2Parameter, KT_Application::numParams, 0, junk), 0);
}

TEST(Plugin, UnknownParameterIndicesChangeNothing) {
  Instance p;
  std::vector<float> before;
  const int32_t n = KT_Application::numParams;
  for (int32_t i = 0; i < n; ++i) before.push_back(p.e->getParameter(p.e, i));
  for (int32_t index : {-1, n, n + 1, 1 << 20, std::numeric_limits<int32_t>::min()}) {
    p.e->setParameter(p.e, index, 0.25f);
    EXPECT_EQ(p.e->getParameter(p.e, index), 0.0f) << index;
    for (int32_t op : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
      char field[8];
      std::memset(field, 'x', sizeof field);
      p.dispatch(op, index, 0, field);
      for (char c : field) EXPECT_EQ(c, 0) << "opcode " << op << " index " << index;
    }
  }
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(p.e->getParameter(p.e, i), before[static_cast<size_t>(i)]) << i;
}

TEST(Plugin, NoChunks) {
  Instance p;
  // Points at itself so that it starts non-null; the null seen after the call must then have been
  // written by it.
  void* data = &data;
  EXPECT_EQ(p.dispatch(effGetChunk, 0, 0, &data), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(p.dispatch(effGetChunk, 1, 0, &data), 0);
  char block[16] = {};
  EXPECT_EQ(p.dispatch(effSetChunk, 0, sizeof block, block), static_cast<intptr_t>(sizeof block));
}

TEST(Plugin, SampleRateSetsTheClockWhenItIsARate) {
  Instance p;
  // The fraction is cut off, not rounded: 44100.9 gives 44100.
  p.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.9f);
  EXPECT_EQ(p.plugin().application.clock, 44100);
  // Each of these leaves the earlier clock in place. A plain test for "zero or less" would not do:
  // 0.5 passes it and is then cut to 0, and NaN passes it because its comparisons are false.
  for (float bad : {0.0f, 0.5f, -48000.0f, std::nanf(""), std::numeric_limits<float>::infinity(), 1e12f}) {
    p.dispatch(effSetSampleRate, 0, 0, nullptr, bad);
    EXPECT_EQ(p.plugin().application.clock, 44100) << bad;
  }
  p.dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
  EXPECT_EQ(p.plugin().application.clock, 96000);
}

TEST(Plugin, OpenStartsFromSilence) {
  const std::vector<float> noise = testSignal(3000, 1), probe = testSignal(2000, 2);
  Instance used, fresh;
  for (Instance* p : {&used, &fresh}) p->dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
  used.run(noise, 512);
  // Without a reset here the end of the noise would still ring in the plug-in and colour the
  // probe.
  used.dispatch(effOpen);
  EXPECT_EQ(used.run(probe, 512), fresh.run(probe, 512));
}

TEST(Plugin, BlockSizeDoesNotChangeTheSound) {
  const std::vector<float> in = testSignal(4000, 3);
  Instance a, b, c;
  for (Instance* p : {&a, &b, &c}) p->dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
  const std::vector<float> out = a.run(in, 512);
  // Checked before the comparisons, since NaN is unequal even to itself and would make them fail
  // for a misleading reason.
  for (float s : out) ASSERT_TRUE(std::isfinite(s));
  // The plug-in cuts host blocks into its own sub-blocks; state carries over.
  EXPECT_EQ(b.run(in, 64), out);
  EXPECT_EQ(c.run(in, 1300), out);
  float peak = 0.0f;
  for (float s : out) peak = std::max(peak, std::fabs(s));
  // Silence would satisfy the comparisons above too.
  EXPECT_GT(peak, 0.0f);
}

TEST(Plugin, InstancesAreIndependent) {
  const std::vector<float> in = testSignal(2048, 4);
  auto* a = new Instance;
  auto* b = new Instance;
  a->dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
  b->dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
  a->e->setParameter(a->e, KT_Application::P_SPEAKER, 0.0f);
  EXPECT_EQ(b->e->getParameter(b->e, KT_Application::P_SPEAKER), 1.0f);
  EXPECT_EQ(b->plugin().application.clock, 48000);
  const std::vector<float> outB = b->run(in, 256);
  a->run(in, 256);

  // b sounds the same as a fresh instance in b's state, whatever a did.
  Instance c;
  c.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
  EXPECT_EQ(c.run(in, 256), outB);

  // Destroyed in creation order here, in reverse order below.
  delete a;
  delete b;
  auto* d = new Instance;
  auto* f = new Instance;
  delete f;
  delete d;
}

}  // namespace

namespace {
// Gives the mean square in decibels for the samples from "from" up to but not including "to",
// which must be the larger. The 1e-30 keeps log10 away from zero: pure silence gives -300.
double rmsDb(const std::vector<float>& s, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

// Half a second of a plucked-like signal at about -20 dBFS, then a second of silence.
std::vector<float> pluckThenSilence(int rate) {
  // At 44100 this makes 66150 samples, of which the first 22050 sound and the rest stay zero.
  std::vector<float> s(static_cast<size_t>(rate) * 3 / 2, 0.0f);
  const size_t n = static_cast<size_t>(rate) / 2;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The higher tone, 330 Hz, is well below half of 8 kHz, the lowest rate rendered.
    s[i] = static_cast<float>(0.14 * std::exp(-3.0 * t) * (std::sin(2 * M_PI * 110 * t) + 0.5 * std::sin(2 * M_PI * 330 * t)));
  }
  return s;
}

// One instance run as a host does at a rate: set the rate, resume, play, suspend.
std::vector<float> playAt(Instance& p, int rate) {
  // The rate is set before resume, and the suspend at the end lets a further call on the same
  // instance begin in the same way.
  p.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
  p.dispatch(effMainsChanged, 0, 1);
  std::vector<float> out = p.run(pluckThenSilence(rate), 512);
  p.dispatch(effMainsChanged, 0, 0);
  return out;
}
}  // namespace

// Below 44.1 kHz the filters stay stable: the level follows the 44.1 kHz
// render and the output decays into silence once the input stops.
TEST(Plugin, LowRatesStayStableAndDecay) {
  Instance reference;
  const std::vector<float> at44 = playAt(reference, 44100);
  const double level44 = rmsDb(at44, 0, 44100 / 2);
  for (int rate : {8000, 11025, 16000, 22050, 32000, 40000}) {
    SCOPED_TRACE(rate);
    Instance p;
    const std::vector<float> out = playAt(p, rate);
    const size_t half = static_cast<size_t>(rate) / 2;
    EXPECT_NEAR(rmsDb(out, 0, half), level44, 6.0);
    // Measures the last tenth of a second. At 8000 Hz half is 4000 and half / 5 is 800, so samples
    // 11200 to 11999 count, which begin 0.9 s after the input stopped.
    EXPECT_LT(rmsDb(out, out.size() - half / 5, out.size()), -100.0) << "still sounding after the input stopped";
  }
}

// A host takes an instance to 8 kHz and back with suspend and resume
// between: at 48 kHz again it sounds as a fresh instance does.
TEST(Plugin, ARateRoundTripLeavesNoState) {
  Instance fresh;
  const std::vector<float> want = playAt(fresh, 48000);
  Instance p;
  playAt(p, 48000);
  playAt(p, 8000);
  // Compared sample for sample, so even a tiny remainder of the 8 kHz run would show.
  EXPECT_EQ(playAt(p, 48000), want);
}
