// What the editor's user does to the parameters: undo and redo (the strip's
// buttons and the keys), the settings slots A and B with their copy, the
// programs from the strip and its list, and the preset shown with its
// changed mark. Each sequence drives the editor as the pointer and the
// keyboard do, through a window, and says after each step which earlier
// step's values must be back (or that the values are new).
#include <ostream>
#include <string>
#include <vector>

#include "KT/KT/gui/KT_Wid_Menu.h"
#include "KT/KT/gui/KT_Wid_Text.h"
#include "KT/KT/gui/KT_Win.h"
#include "app_fixture.h"

namespace {

using A = KT_Application;

class Session : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    app.attachWindow(&win);
  }
  void TearDown() override {
    app.detachWindow();
    AppTest::TearDown();
  }

  std::vector<uint32_t> words() const {
    std::vector<uint32_t> w;
    for (const A::Param* p : app.params) w.push_back(p->word());
    return w;
  }
  void centreOf(int slot, int& x, int& y) const {
    const KT_Wid* w = parts.widgets[slot];
    x = w->l + w->w / 2;
    y = w->t + w->h / 2;
  }
  void click(int slot) {
    int x = 0, y = 0;
    centreOf(slot, x, y);
    win.mouseMove(x, y);
    win.mousePress(x, y);
    win.mouseRelease();
  }
  void wheel(int slot, int steps) {
    int x = 0, y = 0;
    centreOf(slot, x, y);
    win.mouseWheel(x, y, steps);
  }

  KT_Win win{A::editorWidth, A::editorHeight};
};

enum class Op { Turn, Reset, Click, Key, Program };

struct Step {
  Op op;
  int slot = 0;          // the widget turned, reset or clicked; Program: the program
  int amount = 0;        // Turn: wheel steps; Key: the key
  uint32_t mods = 0;     // Key: modifiers
  int back = -1;         // the step whose values must be back (0: as at first), -1: new ones
};

constexpr uint32_t kCtrl = KT_Win::KEY_CONTROL, kShift = KT_Win::KEY_SHIFT;
namespace step {
Step turn(int slot, int steps, int back = -1) { return {Op::Turn, slot, steps, 0, back}; }
Step reset(int slot, int back = -1) { return {Op::Reset, slot, 0, 0, back}; }
Step click(int slot, int back = -1) { return {Op::Click, slot, 0, 0, back}; }
Step key(int k, uint32_t mods, int back) { return {Op::Key, 0, k, mods, back}; }
Step program(int k) { return {Op::Program, k, 0, 0, -1}; }
}  // namespace step

struct Sequence {
  const char* what;
  std::vector<Step> steps;
  friend void PrintTo(const Sequence& s, std::ostream* os) { *os << s.what; }
};

std::vector<Sequence> sequences() {
  using namespace step;
  return {
      {"undo and redo by keys and buttons",
       {turn(A::W_TONE1_KNOB, 5), turn(A::W_COLOR_KNOB + 1, -3), key('z', kCtrl, 1), key('z', kCtrl, 0),
        key('z', kCtrl, 0), key('z', kCtrl | kShift, 1), key('y', kCtrl, 2), click(A::W_REDO, 2), click(A::W_UNDO, 1),
        click(A::W_REDO, 2)}},
      {"a new edit ends what could be redone",
       {turn(A::W_LEVEL_KNOB, 4), key('z', kCtrl, 0), click(A::W_ASYM + 1), key('y', kCtrl, 3), key('z', kCtrl, 0),
        key('y', kCtrl, 3)}},
      {"each gesture a step: switches, wheel turns, a reset",
       {click(A::W_SOLO + 1), click(A::W_SPEAKER), reset(A::W_TONE1_KNOB, 2), turn(A::W_MIX_KNOB, -20),
        reset(A::W_MIX_KNOB, 2), key('z', kCtrl, 4), key('z', kCtrl, 2), key('z', kCtrl, 1), key('z', kCtrl, 0)}},
      {"keys that are no shortcut change nothing",
       {turn(A::W_TONE1_KNOB, 2), key('z', 0, 1), key('y', kCtrl | kShift, 1), key('x', kCtrl, 1)}},
      {"B starts as A; then each keeps its own values and history",
       {turn(A::W_TONE1_KNOB, 5), click(A::W_SLOT_B, 1), turn(A::W_LEVEL_KNOB, -4), click(A::W_SLOT_A, 1),
        click(A::W_SLOT_B, 3), key('z', kCtrl, 1), key('z', kCtrl, 1), click(A::W_SLOT_A, 1), key('z', kCtrl, 0),
        click(A::W_SLOT_B, 1), key('y', kCtrl, 3), click(A::W_SLOT_A, 0)}},
      {"the copy goes to the other slot, a step of its own there",
       {turn(A::W_TONE1_KNOB, 5), click(A::W_SLOT_COPY, 1), turn(A::W_TONE1_KNOB, -9), click(A::W_SLOT_B, 1),
        key('z', kCtrl, 0), click(A::W_SLOT_A, 3), click(A::W_SLOT_B, 0), key('y', kCtrl, 1)}},
      {"programs from the strip and the host, undone",
       {program(3), turn(A::W_KNEE_KNOB, 6), click(A::W_PRESET_NEXT), key('z', kCtrl, 2), key('z', kCtrl, 1),
        key('z', kCtrl, 0), click(A::W_PRESET_PREVIOUS)}},
  };
}

class Sequences : public Session, public ::testing::WithParamInterface<Sequence> {};

// From the defaults, in slot A, with no history.
TEST_P(Sequences, LeaveTheValuesTheyMust) {
  const Sequence& s = GetParam();
  {
    std::vector<std::vector<uint32_t>> states = {words()};
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      const Step& st = s.steps[i];
      SCOPED_TRACE(testing::Message() << "step " << i + 1);
      switch (st.op) {
        case Op::Turn: wheel(st.slot, st.amount); break;
        case Op::Reset: {
          int x = 0, y = 0;
          centreOf(st.slot, x, y);
          win.mouseDoubleClick(x, y);
          break;
        }
        case Op::Click: click(st.slot); break;
        case Op::Key: win.keyPress(st.amount, st.mods); break;
        case Op::Program: app.selectProgram(st.slot, true); break;
      }
      states.push_back(words());
      if (st.back >= 0) {
        EXPECT_EQ(states.back(), states[static_cast<std::size_t>(st.back)]) << "the values of step " << st.back;
      } else {
        EXPECT_NE(states.back(), states[states.size() - 2]) << "new values";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Editor, Sequences, ::testing::ValuesIn(sequences()));

// The preset shown: a program's name, marked once its values differ, the
// mark gone when an undo brings them back; the list under the name chooses.
TEST_F(Session, ThePresetShownAndItsList) {
  auto shown = [&] { return std::string(static_cast<KT_Wid_Text*>(parts.widgets[A::W_PRESET_NAME])->text); };
  EXPECT_EQ(shown(), "Default");
  wheel(A::W_TONE1_KNOB, 3);
  EXPECT_EQ(shown(), "Default *");
  EXPECT_TRUE(app.presetChanged());
  win.keyPress('z', kCtrl);
  EXPECT_EQ(shown(), "Default");
  click(A::W_PRESET_NEXT);
  EXPECT_EQ(app.program(), 1);
  EXPECT_EQ(shown(), A::programName(1));
  click(A::W_PRESET_PREVIOUS);
  click(A::W_PRESET_PREVIOUS);
  EXPECT_EQ(app.program(), A::numPrograms - 1) << "previous from the first is the last";

  click(A::W_PRESET_PLATE);
  const KT_Wid_Menu& list = parts.presetMenu;
  ASSERT_EQ(win.popup(), &list);
  ASSERT_EQ(list.items().size(), static_cast<std::size_t>(A::numPrograms));
  EXPECT_EQ(list.marked(), A::numPrograms - 1);
  for (int32_t k = 0; k < A::numPrograms; ++k) EXPECT_EQ(list.items()[static_cast<std::size_t>(k)], A::programName(k));
  const int pick = 4;
  const int x = list.l + list.w / 2, y = list.t + KT_Wid_Menu::padding + pick * KT_Wid_Menu::itemHeight + 5;
  win.mouseMove(x, y);
  win.mousePress(x, y);
  win.mouseRelease();
  EXPECT_EQ(win.popup(), nullptr);
  EXPECT_EQ(app.program(), pick);
  EXPECT_EQ(shown(), A::programName(pick));
  EXPECT_FALSE(app.presetChanged());
  // Undo and redo follow whether there is something to undo or redo.
  EXPECT_EQ(parts.widgets[A::W_UNDO]->enabled, 1);
  EXPECT_EQ(parts.widgets[A::W_REDO]->enabled, 0);
}

// A host that sets a program's values one by one (an LV2 host's preset
// menu writes each port) shows that program, unmarked; values that make up
// no program keep the preset shown before, marked.
TEST_F(Session, AProgramsValuesFromTheHostShowThatProgram) {
  auto shown = [&] { return std::string(static_cast<KT_Wid_Text*>(parts.widgets[A::W_PRESET_NAME])->text); };
  const int32_t program = 5;
  const auto words = A::programWords(program);
  for (int32_t i = 0; i < A::numParams; ++i) {
    A::Param& p = *app.params[i];
    if (p.word() == words[static_cast<std::size_t>(i)]) continue;
    p.setWord(words[static_cast<std::size_t>(i)]);
    p.changed();
    if (i == 0) {
      app.flushWidgetUpdates();
      EXPECT_EQ(shown(), "Default *") << "part of the way there";
    }
  }
  app.flushWidgetUpdates();
  EXPECT_EQ(app.program(), program);
  EXPECT_EQ(shown(), A::programName(program));
  EXPECT_FALSE(app.presetChanged());
  app.params[A::P_TONE1]->setNormalized(0.9f);
  app.flushWidgetUpdates();
  EXPECT_EQ(app.program(), program);
  EXPECT_EQ(shown(), std::string(A::programName(program)) + " *");
}

// The history keeps its last steps only; older ones are gone.
TEST_F(Session, TheHistoryIsBounded) {
  const std::vector<uint32_t> first = words();
  const int edits = static_cast<int>(kt_app::Session::kSteps) + 20;
  std::vector<std::vector<uint32_t>> states = {first};
  for (int i = 0; i < edits; ++i) {
    wheel(A::W_TONE1_KNOB + i % 3, i % 2 ? 1 : -1);
    states.push_back(words());
  }
  int undone = 0;
  while (app.undo()) ++undone;
  EXPECT_EQ(undone, static_cast<int>(kt_app::Session::kSteps));
  EXPECT_EQ(words(), states[states.size() - 1 - kt_app::Session::kSteps]);
  EXPECT_NE(words(), first);
}

}  // namespace
