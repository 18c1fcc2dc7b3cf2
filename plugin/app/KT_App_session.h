// What the user does to the parameters in an editing session: the history
// to undo and redo, the two settings slots A and B, and the preset each
// slot holds (a program, or a file), marked as changed once its values
// differ from the preset's.
//
// Each slot has a history of its own, of at most kSteps steps: a step is
// one gesture on a control (a drag, a click, a wheel turn), or one change
// of many values at once (a program, from the editor's list or the host's,
// a file, a copy into the slot). The other slot keeps its values, its
// preset and its history while it is not shown. Automation and the host's
// own states are no steps.
//
// The parameters are the session's Target: it reads their words and writes
// them, as edits the host hears of or (for what the host asked for) not.
// Any thread but the audio thread; calls from two threads (the host's and
// the editor's) take turns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/app/KT_App_param_table.h"

namespace kt_app {

class Session {
 public:
  static constexpr std::size_t kSteps = 100;
  using Words = std::array<uint32_t, kParamCount>;

  struct Target {
    virtual uint32_t word(int32_t index) const = 0;
    virtual void setWord(int32_t index, uint32_t word, bool asEdit) = 0;

   protected:
    ~Target() = default;
  };

  // Where a slot's values came from. file: the name of the file loaded,
  // empty for a program.
  struct Preset {
    int32_t program = 0;
    std::string file;
    Words values{};
  };

  Session(Target& target, const Preset& initial);

  // A gesture on parameter `index`: its word before, and its end, which
  // makes a step when the word changed.
  void begin(int32_t index);
  void end(int32_t index);

  // Every parameter to `preset`'s values as one step, the slot now holding
  // it; fromHost: the host chose it, and hears of no edits.
  void load(const Preset& preset, bool fromHost = false);
  // The slot now holds `preset` without a step: the values came from
  // elsewhere (the host's state).
  void setPreset(const Preset& preset);

  bool undo();
  bool redo();
  bool canUndo() const;
  bool canRedo() const;

  // The slot shown (0 A, 1 B), and switching to the other one; the values
  // shown go into their slot and the other slot's come back. A slot shown
  // for the first time starts as a copy of the other one.
  int32_t slot() const;
  void select(int32_t slot);
  // The values shown go into the other slot too, as a step of that slot.
  void copyToOther();

  // The shown slot's preset, and whether the values differ from it.
  Preset preset() const;
  bool changed() const;

 private:
  struct Change {
    int32_t index;
    uint32_t before, after;
  };
  struct Step {
    std::vector<Change> changes;
    bool presetChanged = false;
    Preset before, after;
  };
  struct Slot {
    Words words{};  // while the slot is not shown
    Preset preset;
    std::deque<Step> undo, redo;
    bool used = false;  // shown or copied into once
  };

  Words current() const;
  static void push(std::deque<Step>& steps, Step step);
  void apply(const Step& step, bool forward);
  // Writes what differs, or with all every value: a load leaves the host
  // with exactly the preset's values, whatever it last told the editor.
  void write(const Words& words, bool asEdits, bool all = false);
  static Step difference(const Words& before, const Words& after);

  Target& target_;
  // Recursive: a write shows at once on the editor thread, which may ask
  // for the preset it shows.
  mutable std::recursive_mutex lock_;
  std::array<Slot, 2> slots_;
  int32_t shown_ = 0;
  // Words at the begin of each parameter's gesture.
  std::array<uint32_t, kParamCount> gestureStart_{};
  std::array<bool, kParamCount> inGesture_{};
};

}  // namespace kt_app
