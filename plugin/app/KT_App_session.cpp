#include "plugin/app/KT_App_session.h"

#include <utility>

namespace kt_app {

Session::Session(Target& target, const Preset& initial) : target_(target) {
  for (Slot& s : slots_) {
    s.preset = initial;
    s.words = initial.values;
  }
  slots_[0].used = true;
}

Session::Words Session::current() const {
  Words w{};
  for (int32_t i = 0; i < kParamCount; ++i) w[static_cast<std::size_t>(i)] = target_.word(i);
  return w;
}

void Session::write(const Words& words, bool asEdits, bool all) {
  for (int32_t i = 0; i < kParamCount; ++i) {
    const uint32_t w = words[static_cast<std::size_t>(i)];
    if (all || target_.word(i) != w) target_.setWord(i, w, asEdits);
  }
}

Session::Step Session::difference(const Words& before, const Words& after) {
  Step step;
  for (int32_t i = 0; i < kParamCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (before[k] != after[k]) step.changes.push_back({i, before[k], after[k]});
  }
  return step;
}

void Session::push(std::deque<Step>& steps, Step step) {
  steps.push_back(std::move(step));
  while (steps.size() > kSteps) steps.pop_front();
}

void Session::apply(const Step& step, bool forward) {
  for (const Change& c : step.changes) target_.setWord(c.index, forward ? c.after : c.before, true);
  if (step.presetChanged) slots_[static_cast<std::size_t>(shown_)].preset = forward ? step.after : step.before;
}

void Session::begin(int32_t index) {
  if (index < 0 || index >= kParamCount) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const auto k = static_cast<std::size_t>(index);
  gestureStart_[k] = target_.word(index);
  inGesture_[k] = true;
}

void Session::end(int32_t index) {
  if (index < 0 || index >= kParamCount) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const auto k = static_cast<std::size_t>(index);
  if (!inGesture_[k]) return;
  inGesture_[k] = false;
  const uint32_t now = target_.word(index);
  if (now == gestureStart_[k]) return;
  Slot& s = slots_[static_cast<std::size_t>(shown_)];
  Step step;
  step.changes.push_back({index, gestureStart_[k], now});
  push(s.undo, std::move(step));
  s.redo.clear();
}

void Session::load(const Preset& preset, bool fromHost) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Slot& s = slots_[static_cast<std::size_t>(shown_)];
  Step step = difference(current(), preset.values);
  step.presetChanged = true;
  step.before = s.preset;
  step.after = preset;
  write(preset.values, !fromHost, !fromHost);
  s.preset = preset;
  push(s.undo, std::move(step));
  s.redo.clear();
}

void Session::setPreset(const Preset& preset) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  slots_[static_cast<std::size_t>(shown_)].preset = preset;
}

bool Session::undo() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Slot& s = slots_[static_cast<std::size_t>(shown_)];
  if (s.undo.empty()) return false;
  Step step = std::move(s.undo.back());
  s.undo.pop_back();
  apply(step, false);
  push(s.redo, std::move(step));
  return true;
}

bool Session::redo() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Slot& s = slots_[static_cast<std::size_t>(shown_)];
  if (s.redo.empty()) return false;
  Step step = std::move(s.redo.back());
  s.redo.pop_back();
  apply(step, true);
  push(s.undo, std::move(step));
  return true;
}

bool Session::canUndo() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return !slots_[static_cast<std::size_t>(shown_)].undo.empty();
}

bool Session::canRedo() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return !slots_[static_cast<std::size_t>(shown_)].redo.empty();
}

int32_t Session::slot() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return shown_;
}

void Session::select(int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (slot != 0 && slot != 1) return;
  if (slot == shown_) return;
  Slot& from = slots_[static_cast<std::size_t>(shown_)];
  Slot& to = slots_[static_cast<std::size_t>(slot)];
  from.words = current();
  if (!to.used) {
    to.words = from.words;
    to.preset = from.preset;
    to.used = true;
  }
  shown_ = slot;
  // A gesture cut short by the switch is no step of either slot.
  inGesture_.fill(false);
  write(to.words, true);
}

void Session::copyToOther() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Slot& shown = slots_[static_cast<std::size_t>(shown_)];
  Slot& other = slots_[static_cast<std::size_t>(1 - shown_)];
  const Words now = current();
  Step step = difference(other.words, now);
  step.presetChanged = true;
  step.before = other.preset;
  step.after = shown.preset;
  other.words = now;
  other.preset = shown.preset;
  other.used = true;
  push(other.undo, std::move(step));
  other.redo.clear();
}

Session::Preset Session::preset() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return slots_[static_cast<std::size_t>(shown_)].preset;
}

bool Session::changed() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return current() != slots_[static_cast<std::size_t>(shown_)].preset.values;
}

}  // namespace kt_app
