// Programs, the history and the two settings slots: what the strip's
// buttons, the host's program calls and the editor's gestures do.
#include <bit>
#include <string>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Win.h"
#include "KT/KT_interp.h"
#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_Application.h"

using kt_app::obj;
using kt_app::Session;

namespace {
int32_t wrapped(int32_t program) {
  constexpr int32_t n = KT_Application::numPrograms;
  return (program % n + n) % n;
}
}  // namespace

const char* KT_Application::programName(int32_t program) {
  if (program < 0 || program >= numPrograms) return "";
  // The names are literals of the factory table, each ending in its zero.
  return kt_app::factory::kPresets[program].name.data();
}

Session::Words KT_Application::programWords(int32_t program) {
  Session::Words words{};
  if (program < 0 || program >= numPrograms) program = 0;
  const kt_app::factory::Preset& p = kt_app::factory::kPresets[program];
  for (int32_t i = 0; i < numParams; ++i) {
    const float v = kt_app::factory::valueOf(p, i);
    words[static_cast<std::size_t>(i)] =
        kt_app::rowOfIndex(i).kind == KIND_SWITCH ? (v != 0.0f ? 1u : 0u) : std::bit_cast<uint32_t>(v);
  }
  return words;
}

Session::Preset KT_Application::programPreset(int32_t program) {
  Session::Preset p;
  p.program = program;
  p.values = programWords(program);
  return p;
}

int32_t KT_Application::programOf(const Session::Words& words) {
  for (int32_t k = 0; k < numPrograms; ++k) {
    if (programWords(k) == words) return k;
  }
  return -1;
}

void KT_Application::setWord(int32_t index, uint32_t word, bool asEdit) {
  Param& p = *params[index];
  p.setWord(word);
  if (!asEdit) {
    p.changed();
    return;
  }
  // Each value is a whole edit for the host, as a preset's are.
  markEdit(index, EDIT_BEGIN);
  p.notify(p.notifyDat());
  markEdit(index, EDIT_END);
}

int32_t KT_Application::program() const { return session_.preset().program; }

void KT_Application::selectProgram(int32_t program, bool fromHost) {
  if (program < 0 || program >= numPrograms) return;
  session_.load(programPreset(program), fromHost);
  widgetChanged(PENDING_SESSION);
}

void KT_Application::applyProgramValues(int32_t program) {
  if (program < 0 || program >= numPrograms) return;
  const Session::Words words = programWords(program);
  for (int32_t i = 0; i < numParams; ++i) {
    if (params[i]->word() == words[static_cast<std::size_t>(i)]) continue;
    params[i]->setWord(words[static_cast<std::size_t>(i)]);
    params[i]->changed();
  }
}

std::string KT_Application::presetName() const {
  const Session::Preset p = session_.preset();
  return p.file.empty() ? std::string(programName(p.program)) : p.file;
}

bool KT_Application::presetChanged() const { return session_.changed(); }

bool KT_Application::undo() {
  const bool done = session_.undo();
  widgetChanged(PENDING_SESSION);
  return done;
}

bool KT_Application::redo() {
  const bool done = session_.redo();
  widgetChanged(PENDING_SESSION);
  return done;
}

void KT_Application::selectSlot(int32_t slot) {
  session_.select(slot);
  widgetChanged(PENDING_SESSION);
}

void KT_Application::copySlot() {
  session_.copyToOther();
  widgetChanged(PENDING_SESSION);
}

void kt_app::ActionParam::notify(void*) {
  if (app && run) run(*app);
}

void KT_Application::bindActions() {
  using Run = void (*)(KT_Application&);
  const Run runs[actionButtons] = {
      [](KT_Application& a) { a.selectProgram(wrapped(a.program() - 1)); },
      [](KT_Application& a) { a.selectProgram(wrapped(a.program() + 1)); },
      [](KT_Application& a) { a.selectSlot(0); },
      [](KT_Application& a) { a.selectSlot(1); },
      [](KT_Application& a) { a.copySlot(); },
      [](KT_Application& a) { a.undo(); },
      [](KT_Application& a) { a.redo(); },
  };
  static_assert(W_PRESET_NEXT == W_PRESET_PREVIOUS + 1 && W_SLOT_A == W_PRESET_NEXT + 1 && W_SLOT_B == W_SLOT_A + 1 &&
                    W_SLOT_COPY == W_SLOT_B + 1 && W_UNDO == W_SLOT_COPY + 1 && W_REDO == W_UNDO + 1,
                "the actions follow the slots of their buttons");
  for (int i = 0; i < actionButtons; ++i) {
    actions_[i].app = this;
    actions_[i].run = runs[i];
  }
  presetList_.app = this;
  presetList_.run = [](KT_Application& a) { a.openPresetList(); };
}

void KT_Application::showSession() {
  // Values that make up a program's, set one by one from outside (an LV2
  // host's preset is a write to each port): the slot holds that program,
  // as it does when a host's state holds one's values.
  if (session_.changed()) {
    Session::Words now{};
    for (int32_t i = 0; i < numParams; ++i) now[static_cast<std::size_t>(i)] = params[i]->word();
    const int32_t program = programOf(now);
    if (program >= 0) session_.setPreset(programPreset(program));
  }
  const Session::Preset p = session_.preset();
  std::string name = p.file.empty() ? std::string(programName(p.program)) : p.file;
  if (session_.changed()) name += " *";
  if (KT_Wid* text = widgets[W_PRESET_NAME]) {
    std::snprintf(presetText_, sizeof presetText_, "%s", name.c_str());
    KT_exec("KT_Wid_Text %o -text %s", obj(text), static_cast<const char*>(presetText_));
    text->update();
    text->redraw();
  }
  const int32_t shown = session_.slot();
  auto set = [](KT_Wid* button, int on) {
    if (button) KT_exec("KT_Wid_Butt %o -val %i", obj(button), on);
  };
  set(widgets[W_SLOT_A], shown == 0);
  set(widgets[W_SLOT_B], shown == 1);
  for (int slot : {W_PRESET_PREVIOUS, W_PRESET_NEXT, W_SLOT_COPY, W_UNDO, W_REDO, W_PRESET_PLATE}) set(widgets[slot], 0);
  if (KT_Wid* w = widgets[W_UNDO]) KT_exec("%o -enabled %i", obj(w), session_.canUndo() ? 1 : 0);
  if (KT_Wid* w = widgets[W_REDO]) KT_exec("%o -enabled %i", obj(w), session_.canRedo() ? 1 : 0);
}

void KT_Application::openPresetList() {
  KT_Wid* plate = widgets[W_PRESET_PLATE];
  if (!window || !plate) return;
  std::vector<std::string> names;
  for (int32_t k = 0; k < numPrograms; ++k) names.push_back(programName(k));
  const Session::Preset p = session_.preset();
  presetMenu_.setItems(std::move(names), p.file.empty() ? p.program : -1, &presetChosen, this);
  // As wide as the name, opening below it or, where there is no room, above.
  presetMenu_.w = plate->w;
  const int32_t below = plate->t + plate->h;
  presetMenu_.placeAt(plate->l, below + presetMenu_.h <= window->height ? below : plate->t - presetMenu_.h,
                      window->width, window->height);
  window->openPopup(&presetMenu_);
}

void KT_Application::presetChosen(void* context, int32_t index) {
  static_cast<KT_Application*>(context)->selectProgram(index);
}
