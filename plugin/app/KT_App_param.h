// The parameter records: one per host parameter, written by the host, by a
// knob or button of the editor (bound with -var) and by presets. Whoever
// writes a value calls the record's notify (or changed); the record's row
// of KT_App_param_table.h says what the change sends to the graph (its
// apply) and the record shows it in the editor (show).
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "KT/KT_object.h"
#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_App_param_table.h"

class KT_Application;
class KT_Wid;
class KT_Win;

namespace kt_app {

// A host parameter (KT_Application::Param). value, type and extra are the
// KT_value part; a widget bound with -var writes them and calls notify.
// The mapping and texts read the kind from `kind`, which only build writes,
// so that they never read a field a widget writes.
struct Param : KT_value {
  const char* name = "";
  // Real and integer: the unit. Switch: two texts of 10 bytes each, the
  // "on" text first.
  const char* label = defaultLabelPair;
  KT_Wid* widget = nullptr;
  int32_t minimum = 0;
  int32_t maximum = 0;
  // Range of a real parameter without a knob; with one, the knob's -mn
  // and -mx count.
  float rangeMin = 0.0f;
  float rangeMax = 1.0f;
  int32_t kind = KIND_NONE;
  Coalesced applying;  // a record outside an application's table
  // The table row of a host parameter; null for the load and save records.
  const ParamRow* row = nullptr;
  // The application and the band this record belongs to.
  KT_Application* app = nullptr;
  int32_t band = 0;
  int32_t index = -1;

  static const char defaultLabelPair[20];
  // The host's last x (low word) and the value word it gave (high word).
  static constexpr uint64_t kNoHostValue = ~uint64_t{0};
  std::atomic<uint64_t> hostValue_{kNoHostValue};

  Param() = default;
  Param(const Param&) = delete;
  Param& operator=(const Param&) = delete;

  // A new value has been stored by the editor or a preset; dat is the
  // writer's -dat. The records know their band already, so apply does not
  // need it. The change is applied (see KT_Application::requestApply) and
  // reported to the host as an edit.
  void notify(void* dat) override;
  // The same for a value the host itself set: nothing is reported back.
  void changed();
  virtual void writeName(char* text, std::size_t size) const;
  virtual void writeDisplay(char* text, std::size_t size) const;
  virtual void writeLabel(char* text, std::size_t size) const;
  // Sends the value to the graph (the row's apply) and, through the editor
  // thread, to the widgets.
  void apply();
  // The editor part: the knob or button, and the value text. On the editor
  // thread only.
  void show();

  // What the record's own writes (host, presets, build) pass to notify:
  // the -dat of its knob or button, or the application without one.
  void* notifyDat() const;
  // The range of a real value: the knob's -mn and -mx, or rangeMin and
  // rangeMax when the record has no knob.
  void range(float& mn, float& mx) const;

  // Host mapping: x in 0..1 to the value, then the change is applied. x
  // outside 0..1 is taken as the nearer end; NaN and infinities are
  // ignored. normalized() reads back exactly what the host wrote while
  // the value is the one that write gave, and otherwise an x that maps
  // back to the value exactly wherever there is one.
  void setNormalized(float x);
  float normalized() const;
  // v limited to the range of a real parameter.
  float clampToRange(float v) const;
  void writeHostName(char* text, std::size_t size) const;
  void writeHostLabel(char* text, std::size_t size) const;
  void writeHostDisplay(char* text, std::size_t size) const;

  // The value word as stored (32 bits), safe against a writer on another thread.
  uint32_t word() const;
  void setWord(uint32_t w);
  float real() const { return std::bit_cast<float>(word()); }
  int32_t integer() const { return static_cast<int32_t>(word()); }
  bool on() const { return word() != 0; }

 protected:
  // Runs the preset dialog behind the Load (or Save) button.
  void runPresetButton(bool saving) const;
};

// The load and save parameters behind the Load and Save buttons.
struct LoadParam : Param {
  void notify(void* dat) override;
};
struct SaveParam : Param {
  void notify(void* dat) override;
};

// Behind a button of the strip (presets, A/B, the history): its press runs
// the application's action; the application shows the button's state.
struct ActionParam : Param {
  void (*run)(KT_Application&) = nullptr;
  void notify(void* dat) override;
};

}  // namespace kt_app
