// The editor: widget geometry, bindings, enabled states, attach and detach,
// and the level meter's feeding.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Wid_Butt.h"
#include "KT/KT/gui/KT_Wid_Knob.h"
#include "KT/KT/gui/KT_Wid_Text.h"
#include "KT/KT/gui/KT_Win.h"
#include "app_fixture.h"
#include "gui/fixture.h"
#include "plugin/app/KT_App_commands.h"

namespace {

using A = KT_Application;
class Editor : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    for (int i = 0; i < A::numWidgets; ++i) ASSERT_NE(parts.widgets[i], nullptr) << "slot " << i;
  }
};

TEST_F(Editor, WidgetGeometry) {
  struct Case {
    int slot;
    int l, t, w, h;
  } cases[] = {
      {A::W_BACKGROUND, 0, 0, 488, 362},
      {A::W_TITLE, 170, 12, 218, 20},
      {A::W_OUTER_FRAME + 1, 10, 0, 468, 10},
      {A::W_OUTER_FRAME + 4, 478, 10, 10, 342},
      {A::W_OUTER_FRAME + 7, 478, 352, 10, 10},
      {A::W_LOAD, 398, 10, 40, 24},
      {A::W_SAVE, 438, 10, 40, 24},
      {A::W_GROUP_FRAME + 4, 16, 42, 456, 238},
      {A::W_GROUP_FRAME + 8, 468, 276, 10, 10},
      {A::W_MASTER, 21, 47, 40, 24},
      {A::W_DIST_CAPTION, 58, 51, 80, 16},
      {A::W_HEADINGS, 11, 81, 52, 14},
      {A::W_HEADINGS + 19, 425, 96, 52, 14},
      {A::W_STATE, 21, 121, 40, 24},
      {A::W_TONE1_KNOB, 67, 117, 32, 32},
      {A::W_TONE1_TEXT, 57, 150, 52, 14},
      {A::W_COLOR_KNOB + 2, 159, 229, 32, 32},
      {A::W_COLOR_TEXT + 2, 159, 262, 32, 14},
      {A::W_FBACK_KNOB + 1, 251, 173, 32, 32},
      {A::W_ASYM, 293, 121, 40, 24},
      {A::W_ASYM + 1, 293, 177, 40, 24},
      {A::W_ASYM + 2, 293, 233, 40, 24},
      {A::W_LEVEL_KNOB + 1, 343, 173, 32, 32},
      {A::W_BAND2_TEXT + 2, 435, 262, 32, 14},
      {A::W_INOUT, 160, 52, 40, 14},
      {A::W_METER, 205, 51, 61, 17},
      {A::W_SPEAKER_CAPTION, 356, 52, 80, 14},
      {A::W_SPEAKER, 427, 47, 40, 24},
      // Under each State button its band's solo.
      {A::W_SOLO, 25, 148, 32, 16},
      {A::W_SOLO + 2, 25, 260, 32, 16},
      // The strip below the group.
      {A::W_STRIP_FRAME, 10, 292, 10, 10},
      {A::W_STRIP_FRAME + 8, 468, 342, 10, 10},
      {A::W_MIX_KNOB, 350, 300, 32, 32},
      {A::W_MIX_TEXT, 340, 333, 52, 14},
      {A::W_OUTPUT_KNOB, 430, 300, 32, 32},
  };
  for (const Case& c : cases) {
    const KT_Wid* w = parts.widgets[c.slot];
    ASSERT_NE(w, nullptr) << c.slot;
    EXPECT_EQ((std::vector<int>{w->l, w->t, w->w, w->h}), (std::vector<int>{c.l, c.t, c.w, c.h})) << "slot " << c.slot;
  }
}

// The title line names the product and its version.
TEST_F(Editor, TitleShowsTheVersion) {
  uintptr_t shown = 0;
  KT_exec("KT_Wid_Text %o -text", o(parts.widgets[A::W_TITLE]), &shown);
  ASSERT_NE(shown, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shown)), std::string(A::productName) + " " + VENTRIX_VERSION);
}

TEST_F(Editor, ControlsAreBoundToTheirRecords) {
  for (int b = 0; b < 3; ++b) {
    auto* knob = static_cast<KT_Wid_Knob*>(parts.widgets[A::W_COLOR_KNOB + b]);
    EXPECT_EQ(knob->var, static_cast<KT_value*>(app.params[A::P_CUTOFF + b]));
    EXPECT_EQ(knob->dat, static_cast<void*>(&parts.bandRecords[b]));
    EXPECT_EQ(app.params[A::P_CUTOFF + b]->widget, parts.widgets[A::W_COLOR_KNOB + b]);
    auto* asym = static_cast<KT_Wid_Butt*>(parts.widgets[A::W_ASYM + b]);
    EXPECT_EQ(asym->var, static_cast<KT_value*>(app.params[A::P_ASYM + b]));
  }
  auto* master = static_cast<KT_Wid_Butt*>(parts.widgets[A::W_MASTER]);
  EXPECT_EQ(master->var, static_cast<KT_value*>(app.params[A::P_DISTORTION]));
  EXPECT_EQ(master->dat, static_cast<void*>(&app));
  EXPECT_EQ(app.params[A::P_DISTORTION]->widget, master);
  EXPECT_EQ(static_cast<KT_Wid_Butt*>(parts.widgets[A::W_LOAD])->var, static_cast<KT_value*>(&parts.loadParam));
  // The knobs show the defaults: Cutoff -72 is the last frame of 0..-72.
  EXPECT_FLOAT_EQ(queryReal("KT_Wid_Knob %o -val", o(parts.widgets[A::W_COLOR_KNOB])), -72.0f);
  EXPECT_EQ(queryReal("KT_Wid_Butt %o -val", o(parts.widgets[A::W_ASYM + 1])), 0.0f);
}

// Each knob's command carries its range a second time, beside the row that
// gives the host mapping; the two must agree, in the command text and in
// the knob it built. Every record's slots hold widgets of its row's kind,
// bound to it, each slot one widget's.
TEST_F(Editor, ControlsMatchTheirParameterRows) {
  auto optionOf = [](const char* command, const char* option) {
    const char* at = std::strstr(command, option);
    return at ? std::strtof(at + std::strlen(option), nullptr) : std::nanf("");
  };
  std::set<const KT_Wid*> seen;
  for (const kt_app::ParamRow& r : kt_app::kParamTable) {
    SCOPED_TRACE(r.id);
    for (int b = 0; b < r.records; ++b) {
      const A::Param& p = *app.params[kt_app::firstIndex(kt_app::groupOf(r)) + b];
      EXPECT_EQ(p.row, &r);
      const KT_Wid* control = parts.widgets[A::controlSlot(kt_app::groupOf(r), b)];
      EXPECT_EQ(p.widget, control);
      EXPECT_TRUE(seen.insert(control).second) << "slot shared";
      if (r.kind == A::KIND_SWITCH) {
        const auto* button = dynamic_cast<const KT_Wid_Butt*>(control);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->var, static_cast<const KT_value*>(&p));
        EXPECT_EQ(A::textSlot(kt_app::groupOf(r), b), -1);
        continue;
      }
      EXPECT_EQ(optionOf(r.place.command, " -mn "), r.rangeMin);
      EXPECT_EQ(optionOf(r.place.command, " -mx "), r.rangeMax);
      const auto* knob = dynamic_cast<const KT_Wid_Knob*>(control);
      ASSERT_NE(knob, nullptr);
      EXPECT_EQ(knob->var, static_cast<const KT_value*>(&p));
      EXPECT_EQ(knob->mn, r.rangeMin);
      EXPECT_EQ(knob->mx, r.rangeMax);
      const KT_Wid* text = parts.widgets[A::textSlot(kt_app::groupOf(r), b)];
      EXPECT_NE(dynamic_cast<const KT_Wid_Text*>(text), nullptr);
      EXPECT_TRUE(seen.insert(text).second) << "slot shared";
    }
  }
}

TEST_F(Editor, EnabledStatesFollowTheSwitches) {
  struct Case {
    int d, s1;
  } cases[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
  const int band1[] = {A::W_TONE1_TEXT, A::W_TONE1_KNOB, A::W_BAND1_TEXT, A::W_BAND1_KNOB, A::W_COLOR_TEXT,
                       A::W_COLOR_KNOB, A::W_KNEE_TEXT,  A::W_KNEE_KNOB,  A::W_LEVEL_TEXT, A::W_LEVEL_KNOB,
                       A::W_FBACK_TEXT, A::W_FBACK_KNOB, A::W_ASYM,       A::W_TONE2_TEXT, A::W_TONE2_KNOB,
                       A::W_BAND2_TEXT, A::W_BAND2_KNOB};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "D " << c.d << " S1 " << c.s1);
    app.params[A::P_DISTORTION]->setNormalized(static_cast<float>(c.d));
    app.params[A::P_STATE + 1]->setNormalized(static_cast<float>(c.s1));
    auto enabled = [&](int slot) { return parts.widgets[slot]->enabled != 0; };
    const int always[] = {A::W_BACKGROUND, A::W_LOGO, A::W_TITLE, A::W_LOAD, A::W_SAVE, A::W_MASTER, A::W_DIST_CAPTION};
    for (int slot : always) {
      EXPECT_TRUE(enabled(slot)) << slot;
    }
    const int followD[] = {A::W_INOUT,    A::W_METER,     A::W_SPEAKER,   A::W_SPEAKER_CAPTION, A::W_HEADINGS,
                           A::W_HEADINGS + 19, A::W_STATE + 0, A::W_STATE + 1, A::W_STATE + 2};
    for (int slot : followD) {
      EXPECT_EQ(enabled(slot), c.d != 0) << slot;
    }
    for (int slot : band1) {
      EXPECT_EQ(enabled(slot + 1), c.d && c.s1) << slot;
      EXPECT_EQ(enabled(slot + 2), c.d != 0) << slot;
    }
  }
}

TEST_F(Editor, OpeningTwiceAttachesTheSameWidgets) {
  KT_Win win(A::editorWidth, A::editorHeight);
  for (int round = 0; round < 2; ++round) {
    app.attachWindow(&win);
    EXPECT_EQ(parts.window, &win);
    EXPECT_EQ(parts.dialog.window, &win);
    EXPECT_EQ(win.widgets.count, A::numWidgets);
    EXPECT_EQ(static_cast<KT_Wid*>(win.widgets.first()->data), parts.widgets[0]);  // background first
    for (KT_Wid* w : parts.widgets) EXPECT_EQ(w->window(), &win);
    app.detachWindow();
    EXPECT_EQ(win.widgets.count, 0);
    for (KT_Wid* w : parts.widgets) EXPECT_EQ(w->window(), nullptr);
  }
  EXPECT_EQ(parts.window, &win);  // kept after detaching
  // Changes while detached still reach the widgets.
  app.params[A::P_TONE1]->setNormalized(1.0f);
  EXPECT_FLOAT_EQ(queryReal("KT_Wid_Knob %o -val", o(parts.widgets[A::W_TONE1_KNOB])), 2000.0f);
}

TEST_F(Editor, MetersAreFedOnEverySecondCall) {
  app.clock = 44100;
  app.distributeClock();
  std::vector<float> loud;
  for (int i = 0; i < 256; ++i) loud.push_back(0.9f * static_cast<float>(std::sin(i * 0.2)));
  int changes = 0;
  for (int call = 0; call < 12; ++call) {
    const int phase = parts.meterPhase;
    const float in = parts.inputLine.level, out = parts.outputLine.level;
    run(loud, 256);
    EXPECT_EQ(parts.meterPhase, 1 - phase);
    if (phase == 1) {
      EXPECT_EQ(parts.inputLine.level, in);
      EXPECT_EQ(parts.outputLine.level, out);
    } else {
      changes += parts.inputLine.level != in;
      EXPECT_GE(parts.inputLine.level, 0.0f);
      EXPECT_LE(parts.outputLine.level, 1.0f);
    }
  }
  EXPECT_GT(changes, 0);
  EXPECT_GT(parts.inputLine.level, 0.5f);
  // A call without frames still takes its meter step.
  const int phase = parts.meterPhase;
  run({}, 0);
  EXPECT_EQ(parts.meterPhase, 1 - phase);
}

// A value that keeps the dat of every notice.
struct WriterLog : KT_value {
  std::vector<void*> dats;
  void notify(void* dat) override { dats.push_back(dat); }
};

TEST_F(Editor, ABoundValueLearnsWhichWidgetWroteIt) {
  WriterLog value;
  int first = 0, second = 0, third = 0;
  auto make = [&](const char* command, int* dat) {
    return kt_app::create<KT_Wid>(command, static_cast<void*>(&value), static_cast<void*>(dat));
  };
  auto* knob1 = static_cast<KT_Wid_Knob*>(make("KT_Wid_Knob -res knob -mn 0 -mx 10 -var %o -dat %o", &first));
  auto* knob2 = static_cast<KT_Wid_Knob*>(make("KT_Wid_Knob -res knob -mn 0 -mx 10 -var %o -dat %o", &second));
  auto* button = static_cast<KT_Wid_Butt*>(make("KT_Wid_Butt -res but -var %o -dat %o", &third));
  ASSERT_TRUE(knob1 && knob2 && button);
  if (!knob1->strip.bound()) GTEST_SKIP() << "no knob strip in this build";

  knob1->mouseDown(0, 0);
  knob1->mouseMove(3, 0);
  EXPECT_EQ(value.type, KT_TYPE_REAL);  // the knob writes type and extra as well
  EXPECT_EQ(value.extra, -1);
  EXPECT_EQ(value.asReal(), knob1->frameToValue());
  knob2->mouseDown(0, 0);
  knob2->mouseMove(0, -2);
  EXPECT_EQ(value.asReal(), knob2->frameToValue());
  button->mouseDown(0, 0);
  EXPECT_EQ(value.value, 1u);  // the button writes the value word only
  EXPECT_EQ(value.type, KT_TYPE_REAL);
  EXPECT_EQ(value.dats, (std::vector<void*>{&first, &second, &third}));
  for (KT_Wid* w : {static_cast<KT_Wid*>(knob1), static_cast<KT_Wid*>(knob2), static_cast<KT_Wid*>(button)}) {
    KT_exec("%o -delete", o(w));
  }
}

// Frame to value divides by F - 1; only an empty strip (F = 0) divides by 1.
TEST(KnobStrip, FrameToValueDividesByTheFramesLessOne) {
  struct Case {
    int32_t frames, frame;
    float value;  // NaN: 0 / 0 for the one-frame strip
  } cases[] = {{0, 0, 2.0f}, {1, 0, std::nanf("")}, {2, 1, 10.0f}, {5, 2, 6.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    KT_Wid_Knob knob;
    const std::vector<uint8_t> data = guitest::ktvf(4, 4, c.frames, [](int32_t, int32_t, int32_t) {
      return KT_Pix_A32::ofWord(0xFFFFFFFFu);
    });
    if (c.frames > 0) {
      ASSERT_TRUE(knob.strip.map(data.data(), data.size()));
    }
    knob.mn = 2.0f;
    knob.mx = 10.0f;
    knob.frame = c.frame;
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(knob.frameToValue())) << knob.frameToValue();
    } else {
      EXPECT_EQ(knob.frameToValue(), c.value);
    }
  }
}

// A one-frame knob hands its NaN to the record; nothing on the way turns
// it into an integer unchecked.
TEST_F(Editor, AOneFrameKnobPassesItsNaNOn) {
  static const std::vector<uint8_t> oneFrame =
      guitest::ktvf(4, 4, 1, [](int32_t, int32_t, int32_t) { return KT_Pix_A32::ofWord(0xFFFFFFFFu); });
  auto* knob = static_cast<KT_Wid_Knob*>(parts.widgets[A::W_TONE1_KNOB + 1]);
  ASSERT_TRUE(knob->strip.map(oneFrame.data(), oneFrame.size()));
  knob->frame = 0;
  knob->mouseDown(0, 0);
  knob->mouseMove(5, 0);
  EXPECT_TRUE(std::isnan(parts.tone1[1].real()));
  EXPECT_EQ(parts.tone1[1].kind, A::KIND_REAL);
  EXPECT_TRUE(std::isnan(queryReal("%o -f", o(parts.fx.bandFilter[1]))));
  EXPECT_NE(std::string(app.valueText(A::P_TONE1 + 1)).find("nan"), std::string::npos) << app.valueText(A::P_TONE1 + 1);
  EXPECT_EQ(knob->frame, 0);  // the application's answer through val
  EXPECT_TRUE(std::isnan(parts.tone1[1].normalized()));
  run({0.5f, -0.5f}, 64);
}

TEST_F(Editor, DestroyingReportsEmptySlots) {
  KT_Object* spare = parts.widgets[A::W_LOGO];
  parts.widgets[A::W_LOGO] = nullptr;
  KT_exec("%o -delete", o(spare));
  ::testing::internal::CaptureStdout();
  app.destroyObjects();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "NULL WIDGET\n");
  for (KT_Wid* w : parts.widgets) EXPECT_EQ(w, nullptr);
}

}  // namespace
