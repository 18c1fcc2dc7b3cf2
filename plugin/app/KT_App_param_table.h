// The host parameters, one row per group of records, in host index order:
// everything the host, the presets and the editor need to know about a
// parameter except what a change sends to the graph (the record classes'
// apply). Counts, indices and widget slots of the parameters are derived
// from this table; adding a parameter is a row here, its record and the
// apply of its class.
#pragma once

#include <cstdint>
#include <iterator>

#include "KT/KT_object.h"

namespace kt_app {

// Kinds of parameter record (value type codes).
enum : int32_t { KIND_NONE = KT_TYPE_QUERY, KIND_INT = KT_TYPE_INT, KIND_REAL = KT_TYPE_REAL, KIND_SWITCH = 6 };

constexpr int32_t kBands = 3;

enum class Group : int32_t {
  Distortion,
  State,
  Tone1,
  Band1,
  Cutoff,
  Knee,
  Level,
  Feedback,
  Asymmetry,
  Tone2,
  Band2,
  Speaker,
};

// Real and integer records show the unit; switches a pair of two texts of
// ten bytes each, the "on" text first.
inline constexpr char kOnOff[20] = {'O', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 'O', 'f', 'f', 0, 0, 0, 0, 0, 0, 0};

// Objects keep their creating command's text, so every command is a literal.
inline constexpr const char* kButtonCommand = "KT_Wid_Butt -w 40 -h 24 -l %i -t %i -res but -var %o -dat %o";
inline constexpr const char* kValueTextCommand = "KT_Wid_Text -l %i -t %i -w 32 -h 14 -color 0x00C0C0C0 -text %s";

// The knob or button of a group in each band row. A group outside the rows
// (column -1) has its button placed by the editor layout and no widget of
// its own record: it is not bound to a range.
struct Control {
  int32_t column;  // -1: not in the band rows
  int32_t dx, dy;  // from the column's left and the row's top
  const char* command;
};

// The value text under a knob: what it shows before the first value, and
// how a value is written ("%f"-style of v, or of v x 100).
struct ValueText {
  const char* command;  // null: the group has no value text
  int32_t dx;           // from the column's left
  const char* word;
  const char* format;
  bool percent;
};

struct ParamRow {
  Group group;
  // Stable identifier of the group, never changed once released: hosts
  // store parameters by it (LV2 symbols, CLAP and VST 3 ids). A record of
  // a band adds ".1" .. ".3".
  const char* id;
  const char* name;
  // The name for hosts with room for more than 8 characters.
  const char* longName;
  const char* label;
  int32_t kind;
  int32_t records;  // 1, or one per band
  // The value at host x = 0 and x = 1. For a knob the range of its command,
  // which the editor's tests hold against these.
  float rangeMin, rangeMax;
  float defaults[kBands];
  Control control;
  ValueText text;
};

// clang-format off
inline constexpr ParamRow kParamTable[] = {
    {Group::Distortion, "distort", "Distortion state", "Distortion state", kOnOff, KIND_SWITCH, 1, 0.0f, 1.0f, {1},
     {-1, 0, 0, kButtonCommand}, {}},
    {Group::State, "state", "State", "State", kOnOff, KIND_SWITCH, kBands, 0.0f, 1.0f, {1, 1, 1},
     {0, 0, 4, kButtonCommand}, {}},
    {Group::Tone1, "tone", "Tone", "Tone", "Hz", KIND_REAL, kBands, 200.0f, 2000.0f, {800.0f, 909.0f, 982.0f},
     {1, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 200 -mx 2000 -var %o -dat %o"},
     {"KT_Wid_Text -l %i -t %i -w 52 -h 14 -color 0x00C0C0C0 -text %s", -10, "Tone", "%.0f", false}},
    {Group::Band1, "band", "Band", "Band", "of freq", KIND_REAL, kBands, 0.05f, 0.6f, {0.1f, 0.16f, 0.05f},
     {2, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.05 -mx 0.6 -var %o -dat %o"},
     {kValueTextCommand, 0, "Band", "%.0f", true}},
    {Group::Cutoff, "cutoff", "Cutoff", "Cutoff", "dB", KIND_REAL, kBands, 0.0f, -72.0f, {-72.0f, -72.0f, -72.0f},
     {3, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0 -mx -72 -var %o -dat %o"},
     {kValueTextCommand, 0, "Band", "%.1f", false}},
    {Group::Knee, "knee", "Knee", "Knee", "%", KIND_REAL, kBands, 0.01f, 1.0f, {0.01f, 1.0f, 1.0f},
     {4, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn .01 -mx 1 -var %o -dat %o"},
     {kValueTextCommand, 0, "Knee", "%.0f", true}},
    {Group::Level, "level", "Level", "Level", "dB", KIND_REAL, kBands, -48.0f, 0.0f, {-12.1f, 0.0f, -7.3f},
     {7, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn -48 -mx 0 -var %o -dat %o"},
     {kValueTextCommand, 0, "Level", "%.1f", false}},
    {Group::Feedback, "feedback", "Feedback", "Feedback", "dB", KIND_REAL, kBands, 0.001f, 0.06f, {0.01f, 0.001f, 0.01f},
     {5, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.001 -mx 0.06 -var %o -dat %o"},
     {kValueTextCommand, 0, "Har. 1", "%.1f", true}},
    {Group::Asymmetry, "asym", "Asymmetry", "Asymmetry", kOnOff, KIND_SWITCH, kBands, 0.0f, 1.0f, {1, 0, 1},
     {6, -4, 4, kButtonCommand}, {}},
    {Group::Tone2, "outtone", "Tone", "Out tone", "Hz", KIND_REAL, kBands, 100.0f, 5000.0f, {1486.0f, 149.0f, 2129.0f},
     {8, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 100 -mx 5000 -var %o -dat %o"},
     {kValueTextCommand, 0, "Tone", "%.0f", false}},
    {Group::Band2, "outband", "Band", "Out band", "of freq", KIND_REAL, kBands, 0.05f, 0.5f, {0.24f, 0.5f, 0.2f},
     {9, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.05 -mx 0.5 -var %o -dat %o"},
     {kValueTextCommand, 0, "Band", "%.0f", true}},
    {Group::Speaker, "speaker", "Speaker", "Speaker", kOnOff, KIND_SWITCH, 1, 0.0f, 1.0f, {1},
     {-1, 0, 0, kButtonCommand}, {}},
};
// clang-format on

inline constexpr int32_t kGroups = static_cast<int32_t>(std::size(kParamTable));

// The band-row widgets take their slots group by group in this order: the
// three value texts of a knob group, then its three knobs; a button group
// its three buttons.
inline constexpr Group kBandSlotOrder[] = {Group::State, Group::Tone1,    Group::Band1, Group::Cutoff,
                                           Group::Knee,  Group::Level,    Group::Feedback, Group::Tone2,
                                           Group::Band2, Group::Asymmetry};

constexpr const ParamRow& row(Group g) { return kParamTable[static_cast<int32_t>(g)]; }
constexpr bool inBandRows(const ParamRow& r) { return r.control.column >= 0; }
constexpr bool hasValueText(const ParamRow& r) { return r.text.command != nullptr; }

// Host index of a group's first record.
constexpr int32_t firstIndex(Group g) {
  int32_t index = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(g); ++i) index += kParamTable[i].records;
  return index;
}
inline constexpr int32_t kParamCount = firstIndex(static_cast<Group>(kGroups));

// The row of a host index.
constexpr const ParamRow& rowOfIndex(int32_t index) {
  int32_t g = 0;
  while (g + 1 < kGroups && firstIndex(static_cast<Group>(g + 1)) <= index) ++g;
  return kParamTable[g];
}

// Groups with a value text, numbered in index order: their text buffers.
constexpr int32_t textGroup(Group g) {
  int32_t n = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(g); ++i) n += hasValueText(kParamTable[i]) ? 1 : 0;
  return n;
}
inline constexpr int32_t kTextGroups = textGroup(static_cast<Group>(kGroups));

constexpr int32_t bandColumns() {
  int32_t n = 0;
  for (const ParamRow& r : kParamTable) n = r.control.column + 1 > n ? r.control.column + 1 : n;
  return n;
}

// The group in band-row column c.
constexpr const ParamRow& rowOfColumn(int32_t c) {
  for (const ParamRow& r : kParamTable) {
    if (r.control.column == c) return r;
  }
  return kParamTable[0];
}

// First slot of a group's value texts (text true) or controls, counted from
// the first band-row slot; band b adds b.
constexpr int32_t bandSlotOffset(Group g, bool text) {
  int32_t slot = 0;
  for (Group o : kBandSlotOrder) {
    const ParamRow& r = row(o);
    if (o == g) return text ? slot : slot + (hasValueText(r) ? kBands : 0);
    slot += (hasValueText(r) ? 2 : 1) * kBands;
  }
  return -1;
}
constexpr int32_t bandRowSlots() {
  int32_t n = 0;
  for (Group o : kBandSlotOrder) n += (hasValueText(row(o)) ? 2 : 1) * kBands;
  return n;
}

namespace detail {
constexpr bool tableIsConsistent() {
  for (int32_t i = 0; i < kGroups; ++i) {
    const ParamRow& r = kParamTable[i];
    if (static_cast<int32_t>(r.group) != i) return false;  // rows in Group order
    if (r.records != 1 && r.records != kBands) return false;
    if (inBandRows(r) != (r.records == kBands)) return false;  // one control per band
    if (hasValueText(r) != (r.kind == KIND_REAL)) return false;  // knobs have texts, buttons not
    // Each band-row group takes slots once, each column holds one group.
    int32_t listed = 0;
    for (Group o : kBandSlotOrder) listed += o == r.group ? 1 : 0;
    if (listed != (inBandRows(r) ? 1 : 0)) return false;
    for (int32_t j = 0; j < i; ++j) {
      if (inBandRows(r) && kParamTable[j].control.column == r.control.column) return false;
    }
  }
  for (int32_t c = 0; c < bandColumns(); ++c) {
    bool found = false;
    for (const ParamRow& r : kParamTable) found = found || r.control.column == c;
    if (!found) return false;  // no gaps between the columns
  }
  return true;
}
}  // namespace detail
static_assert(detail::tableIsConsistent());

}  // namespace kt_app
