// The host parameters: texts, host mapping, what changes send, threads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <random>
#include <thread>

#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/gui/KT_Wid_Knob.h"
#include "app_fixture.h"

namespace {

using Params = AppTest;
using A = KT_Application;

std::string hostName(const A::Param& p) {
  char t[64];
  p.writeHostName(t, sizeof t);
  return t;
}
std::string hostLabel(const A::Param& p) {
  char t[64];
  p.writeHostLabel(t, sizeof t);
  return t;
}
std::string hostDisplay(const A::Param& p) {
  char t[64];
  p.writeHostDisplay(t, sizeof t);
  return t;
}

// The released parameters, as hosts have them, by identifier; every
// parameter's texts follow its row: the display is the editor's value
// text, the label its unit.
TEST_F(Params, DefaultsAsTheHostSeesThem) {
  struct Row {
    const char* id;
    const char* name;
    const char* label;
    const char* display[3];
  } rows[] = {
      {"distort", "Distortion state", "On/Off", {"On"}},
      {"state", "State", "On/Off", {"On", "On", "On"}},
      {"tone", "Tone", "Hz", {"800", "909", "982"}},
      {"band", "Band", "%", {"10", "16", "5"}},
      {"cutoff", "Cutoff", "dB", {"-72.0", "-72.0", "-72.0"}},
      {"knee", "Knee", "%", {"1", "100", "100"}},
      {"level", "Level", "dB", {"-12.1", "0.0", "-7.3"}},
      {"feedback", "Feedback", "%", {"1.0", "0.1", "1.0"}},
      {"asym", "Asymmetry", "On/Off", {"On", "Off", "On"}},
      {"outtone", "Tone", "Hz", {"1486", "149", "2129"}},
      {"outband", "Band", "%", {"24", "50", "20"}},
      {"speaker", "Speaker", "On/Off", {"On"}},
      {"mix", "Mix", "%", {"100"}},
      {"output", "Output", "dB", {"0.0"}},
      {"solo", "Solo", "On/Off", {"Off", "Off", "Off"}},
  };
  for (const Row& r : rows) {
    const int count = r.display[1] ? 3 : 1;
    for (int b = 0; b < count; ++b) {
      const std::string id = count > 1 ? std::string(r.id) + "." + std::to_string(b + 1) : r.id;
      SCOPED_TRACE(id);
      const A::Param* p = nullptr;
      for (const A::Param* q : app.params) p = kt_app::kParamIds[q->index].view() == id ? q : p;
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(hostName(*p), r.name);
      EXPECT_EQ(hostLabel(*p), r.label);
      EXPECT_EQ(hostDisplay(*p), r.display[b]);
    }
  }
  for (const A::Param* p : app.params) {
    SCOPED_TRACE(p->index);
    EXPECT_EQ(hostName(*p), p->row->name);
    EXPECT_EQ(hostLabel(*p), p->kind == A::KIND_SWITCH ? "On/Off" : p->row->label);
    EXPECT_EQ(hostDisplay(*p), p->kind == A::KIND_SWITCH ? (p->on() ? "On" : "Off") : app.valueText(p->index));
  }
}

TEST_F(Params, HostValuesMapLinearlyOverTheKnobRange) {
  struct Case {
    int index;
    float x;
    float value;
  } cases[] = {
      {A::P_TONE1, 0.0f, 200.0f},      {A::P_TONE1, 1.0f, 2000.0f},   {A::P_CUTOFF, 0.5f, -36.0f},
      {A::P_CUTOFF, 1.0f, -72.0f},     {A::P_LEVEL + 2, 0.25f, -36.0f}, {A::P_TONE2 + 1, 0.0f, 100.0f},
      {A::P_LEVEL, 2.0f, 0.0f},  // outside 0..1: the nearer end
      {A::P_TONE1, -0.5f, 200.0f},
      // Single precision throughout: in double these give 0x1.f4cccep+7 and
      // a different last bit of Level.
      {A::P_TONE1, 0.028f, 0x1.f4ccccp+7f},
      {A::P_LEVEL, 0x1.fbe76cp-5f, -0x1.683128p+5f},
  };
  EXPECT_NEAR(app.params[A::P_LEVEL]->normalized(), 0.7479, 1e-4);  // -12.1 of -48..0
  EXPECT_EQ(app.params[A::P_CUTOFF]->normalized(), 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    A::Param& p = *app.params[c.index];
    p.setNormalized(c.x);
    EXPECT_EQ(p.kind, A::KIND_REAL);
    EXPECT_EQ(p.type, A::KIND_REAL);
    EXPECT_EQ(p.real(), c.value);
    // Back exactly as written (within 0..1).
    EXPECT_EQ(p.normalized(), std::clamp(c.x, 0.0f, 1.0f));
  }
}

// The range is the knob's: a knob given another range maps over that one.
TEST_F(Params, HostMappingFollowsTheKnobRange) {
  A::Param& tone = *app.params[A::P_TONE1 + 1];
  KT_exec("KT_Wid_Knob %o -mn 1000 -mx 3000", o(tone.widget));
  tone.setNormalized(0.25f);
  EXPECT_EQ(tone.real(), 1500.0f);
  EXPECT_EQ(tone.normalized(), 0.25f);
  KT_exec("KT_Wid_Knob %o -mn 200 -mx 2000", o(tone.widget));
  EXPECT_NEAR(tone.normalized(), 1300.0f / 1800.0f, 1e-6f);
  tone.setNormalized(tone.normalized());
  EXPECT_EQ(tone.real(), 1500.0f);
}

TEST_F(Params, SwitchesAreOnAboveOneHalf) {
  struct Case {
    float x;
    int32_t value;
    float back;  // what the host reads back: what it wrote
  } cases[] = {{0.5f, 0, 0.5f},           {0.50001f, 1, 0.50001f}, {1.0f, 1, 1.0f}, {0.0f, 0, 0.0f},
               {std::nanf(""), 0, 0.0f},  // ignored
               {-1.0f, 0, 0.0f},          {0.9f, 1, 0.9f},         {INFINITY, 1, 0.9f}};
  for (const Case& c : cases) {
    A::Param& p = *app.params[A::P_DISTORTION];
    p.setNormalized(c.x);
    EXPECT_EQ(p.integer(), c.value) << c.x;
    EXPECT_EQ(p.type, A::KIND_SWITCH);
    EXPECT_EQ(p.normalized(), c.back);
    EXPECT_EQ(parts.fx.bypassCopy->on.load(), c.value == 0);
  }
}

TEST_F(Params, CutoffMovesClippingAndGainTogether) {
  app.params[A::P_CUTOFF]->setNormalized(0.5f);
  EXPECT_EQ(app.params[A::P_CUTOFF]->real(), -36.0f);
  const float d = 0.5f * 0.0158489319f, gain = 0.46442f;  // 0.5 * 10^-1.8; 0.125 * 10^((-12.1 + 36 - 12.5) / 20)
  EXPECT_NEAR(queryReal("KT_Effect_Dist %o -d", o(parts.fx.shaper[0])), distReply(d), 1e-7);
  EXPECT_NEAR(queryInt("KT_Effect_Koef %o -k", o(parts.fx.levelGain[0])), koefWord(gain), 2e-5 * koefWord(gain));
  EXPECT_STREQ(app.valueText(A::P_CUTOFF), "-36.0");
  // Level alone changes the gain, not the clipping.
  app.params[A::P_LEVEL]->setNormalized(1.0f);
  const float louder = static_cast<float>(0.125 * std::pow(10.0, 23.5 / 20));
  EXPECT_NEAR(queryInt("KT_Effect_Koef %o -k", o(parts.fx.levelGain[0])), koefWord(louder), 2e-6 * koefWord(louder));
  EXPECT_NEAR(queryReal("KT_Effect_Dist %o -d", o(parts.fx.shaper[0])), distReply(d), 1e-7);
}

// What an editor write followed by notify does, as a knob or button does it.
TEST_F(Params, WidgetWritesApplyThroughNotify) {
  A::Param& band = *app.params[A::P_BAND1 + 1];
  band.value = std::bit_cast<uint32_t>(0.6f);
  band.type = KT_TYPE_REAL;
  band.notify(&parts.bandRecords[1]);
  EXPECT_EQ(queryReal("%o -q", o(parts.fx.bandFilter[1])), static_cast<float>(1.0L - 0.6f));
  EXPECT_STREQ(app.valueText(A::P_BAND1 + 1), "60");

  A::Param& state = *app.params[A::P_STATE + 1];
  state.value = 0;  // a button writes the value word only
  state.notify(&parts.bandRecords[1]);
  EXPECT_EQ(state.type, A::KIND_SWITCH);
  EXPECT_EQ(state.normalized(), 0.0f);
  EXPECT_EQ(hostDisplay(state), "Off");
  EXPECT_EQ(parts.fx.shaper[1]->on.load(), 0);
  EXPECT_EQ(parts.fx.shaper[0]->on.load(), 1);
}

// Host, preset and build changes pass the -dat of the record's knob or
// button, or the application for a record without one.
TEST_F(Params, OwnWritesPassTheWidgetsDat) {
  struct Case {
    const A::Param* record;
    const void* dat;
  } cases[] = {
      {app.params[A::P_TONE1 + 2], &parts.bandRecords[2]}, {app.params[A::P_CUTOFF], &parts.bandRecords[0]},
      {app.params[A::P_STATE + 1], &parts.bandRecords[1]}, {app.params[A::P_ASYM + 2], &parts.bandRecords[2]},
      {app.params[A::P_DISTORTION], &app},               {app.params[A::P_SPEAKER], &app},
      {&parts.loadParam, &app},
  };
  for (const Case& c : cases) EXPECT_EQ(c.record->notifyDat(), c.dat) << c.record->index;
}

TEST_F(Params, ValueTextsOfTheDefaults) {
  struct Case {
    int index;
    const char* text;
  } cases[] = {{A::P_TONE1, "800"},      {A::P_BAND1 + 1, "16"},   {A::P_CUTOFF + 2, "-72.0"}, {A::P_KNEE, "1"},
               {A::P_KNEE + 1, "100"},   {A::P_LEVEL, "-12.1"},    {A::P_FEEDBACK, "1.0"},     {A::P_FEEDBACK + 1, "0.1"},
               {A::P_TONE2 + 2, "2129"}, {A::P_BAND2, "24"},       {A::P_ASYM, ""},            {A::P_SPEAKER, ""}};
  for (const Case& c : cases) EXPECT_STREQ(app.valueText(c.index), c.text) << c.index;
}

// Just below zero the editor's rounding gives zero, without a sign; the
// host hears the same.
TEST_F(Params, ValuesThatRoundToZeroShowWithoutASign) {
  struct Case {
    int index;
    float value;
    const char* text;
  } cases[] = {{A::P_LEVEL, -0.04f, "0.0"}, {A::P_LEVEL + 1, -0.05f, "-0.1"}, {A::P_OUTPUT, -0.049f, "0.0"},
               {A::P_CUTOFF, -0.0f, "0.0"}, {A::P_OUTPUT, 0.04f, "0.0"}};
  for (const Case& c : cases) {
    A::Param& p = *app.params[c.index];
    p.setWord(std::bit_cast<uint32_t>(c.value));
    p.notify(p.notifyDat());
    EXPECT_STREQ(app.valueText(c.index), c.text) << c.value;
    EXPECT_EQ(hostDisplay(p), c.text) << c.value;
  }
}

TEST_F(Params, ChangesFromAnotherThreadReachTheEditorOnlyWhenFlushed) {
  std::thread host([&] {
    app.params[A::P_TONE1]->setNormalized(1.0f);
    app.params[A::P_TONE1]->setNormalized(0.5f);  // coalesced with the first
    app.flushWidgetUpdates();                      // not the editor thread: does nothing
  });
  host.join();
  EXPECT_EQ(queryReal("%o -f", o(parts.fx.bandFilter[0])), 1100.0f);  // the graph at once
  EXPECT_STREQ(app.valueText(A::P_TONE1), "800");
  app.flushWidgetUpdates();
  EXPECT_STREQ(app.valueText(A::P_TONE1), "1100");
}

TEST(ParamRecord, IntegerKindMapping) {
  A::Param p;
  EXPECT_EQ(p.type, KT_TYPE_QUERY);
  EXPECT_EQ(p.kind, A::KIND_NONE);
  EXPECT_EQ(p.extra, -1);
  char t[32];
  p.writeHostLabel(t, sizeof t);
  EXPECT_STREQ(t, "Yes");
  p.kind = A::KIND_INT;
  p.type = A::KIND_NONE;  // the mapping and texts go by the kind alone
  p.minimum = 0;
  p.maximum = 10;
  p.label = "";
  struct Case {
    float x;
    int32_t value;
  } cases[] = {{0.0f, 0}, {0.5f, 5}, {1.0f, 10}, {std::nanf(""), 10}, {0.0f, 0}, {1e30f, 10}};
  for (const Case& c : cases) {
    p.setNormalized(c.x);
    EXPECT_EQ(p.integer(), c.value) << c.x;
  }
  p.setNormalized(0.5f);
  EXPECT_FLOAT_EQ(p.normalized(), 0.5f);
  p.writeHostDisplay(t, sizeof t);
  EXPECT_STREQ(t, "5");
  p.writeDisplay(t, sizeof t);
  EXPECT_STREQ(t, "5");
  p.label = "st";
  p.writeHostDisplay(t, sizeof t);
  EXPECT_STREQ(t, "5 st");

  // Without a knob a real record maps over its own range.
  p.kind = A::KIND_REAL;
  p.rangeMin = 10.0f;
  p.rangeMax = 20.0f;
  p.setNormalized(0.5f);
  EXPECT_EQ(p.real(), 15.0f);
  EXPECT_EQ(p.normalized(), 0.5f);
}

}  // namespace

namespace {
float hostMap(float x, float mn, float mx) { return mn + x * (mx - mn); }

// No x in 0..1 maps to v: the mapping is monotonic, so it is enough that
// two neighbouring x's step over v.
bool noHostValueFor(float v, float mn, float mx) {
  const bool rising = mx > mn;
  float x = (v - mn) / (mx - mn);
  for (int i = 0; i < 1 << 20; ++i) {
    const float m = hostMap(x, mn, mx);
    if (m == v) return false;
    const bool below = rising ? m < v : m > v;
    const float next = std::nextafter(x, below ? 2.0f : -1.0f);
    const float mn2 = hostMap(next, mn, mx);
    if (mn2 == v) return false;
    if ((rising ? mn2 < v : mn2 > v) != below) return true;
    x = next;
  }
  return false;
}

// A host that saves a state reads every value and restores them into a
// fresh instance by writing them: the state must arrive unchanged, and a
// value written back to where it was read changes nothing.
TEST_F(Params, HostRoundTripsKeepEveryValue) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  KT_Application fresh;
  fresh.build();
  int noExact = 0, editorValues = 0;
  for (int trial = 0; trial < 200; ++trial) {
    for (A::Param* p : app.params) {
      SCOPED_TRACE(p->index);
      if (trial % 2) {
        // A value from the editor or a preset: any float in the range.
        float mn = 0.0f, mx = 0.0f;
        p->range(mn, mx);
        // As a knob computes it, in double.
        const float v = p->kind == A::KIND_SWITCH ? (unit(rng) > 0.5f ? 1.0f : 0.0f)
                                                  : static_cast<float>(mn + unit(rng) * (static_cast<double>(mx) - mn));
        p->setWord(p->kind == A::KIND_SWITCH ? static_cast<uint32_t>(v) : std::bit_cast<uint32_t>(v));
        p->notify(p->notifyDat());
      } else {
        p->setNormalized(unit(rng));
      }
      const uint32_t word = p->word();
      const float x = p->normalized();
      EXPECT_EQ(p->normalized(), x) << "reads the same twice";
      p->setNormalized(x);
      EXPECT_EQ(p->word(), word) << "writing back what was read";
      EXPECT_EQ(p->normalized(), x);
      A::Param& q = *fresh.params[p->index];
      q.setNormalized(x);
      const bool exact = q.word() == word;
      if (trial % 2 == 0) {
        EXPECT_TRUE(exact) << "a host value moved to a fresh instance";
      } else if (p->kind == A::KIND_REAL) {
        ++editorValues;
        noExact += !exact;
        float mn = 0.0f, mx = 0.0f;
        p->range(mn, mx);
        if (!exact) {
          EXPECT_TRUE(noHostValueFor(std::bit_cast<float>(word), mn, mx)) << "an exact one was missed";
        }
      }
      EXPECT_EQ(q.normalized(), x) << "a second hop reads the same";
    }
  }
  std::printf("editor values without an exact host value: %d of %d\n", noExact, editorValues);
  fresh.destroyObjects();
}

// Every knob position the editor can give (one per frame) and every default.
TEST_F(Params, KnobPositionsAndDefaultsHaveExactHostValues) {
  int positions = 0, inexact = 0;
  for (A::Param* p : app.params) {
    if (p->kind != A::KIND_REAL) continue;
    float mn = 0.0f, mx = 0.0f;
    p->range(mn, mx);
    const float def = p->real();
    p->setNormalized(p->normalized());
    EXPECT_EQ(p->real(), def) << p->index << " default";
    // The positions of the knob's strip, as the knob computes their values.
    const auto* knob = dynamic_cast<const KT_Wid_Knob*>(p->widget);
    const int frames = knob && knob->strip.frameCount > 1 ? knob->strip.frameCount : 100;
    for (int frame = 0; frame < frames; ++frame) {
      const float v = static_cast<float>(mn + frame / static_cast<double>(frames - 1) * (static_cast<double>(mx) - mn));
      p->setWord(std::bit_cast<uint32_t>(v));
      const float x = p->normalized();
      const float mapped = mn + x * (mx - mn);
      ++positions;
      if (mapped != v) {
        ++inexact;
        EXPECT_TRUE(noHostValueFor(v, mn, mx)) << p->index << " frame " << frame;
      }
    }
  }
  std::printf("knob positions without an exact host value: %d of %d\n", inexact, positions);
}
}  // namespace
