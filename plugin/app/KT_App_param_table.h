// The host parameters, one row per group of records, in host index order.
// A row is everything about a parameter: its stable identifier, name, unit,
// kind, range, defaults, value text, its place in the editor and its apply,
// the typed calls a change makes on the graph (above the table). Indices,
// counts, masks, widget slots and the preset layout are derived from this
// table, and static_asserts below hold the rows to each other: adding a
// parameter is a row, its apply and, for a panel control, its run in the
// editor's slot list (KT_App_layout.h).
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "KT/KT_object.h"
#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_Application_graph.h"

namespace kt_app {

// Kinds of parameter record (value type codes).
enum : int32_t { KIND_NONE = KT_TYPE_QUERY, KIND_INT = KT_TYPE_INT, KIND_REAL = KT_TYPE_REAL, KIND_SWITCH = 6 };

constexpr int32_t kBands = 3;

// Real and integer records show the unit; switches a pair of two texts of
// ten bytes each, the "on" text first.
inline constexpr char kOnOff[20] = {'O', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 'O', 'f', 'f', 0, 0, 0, 0, 0, 0, 0};

// Objects keep their creating command's text, so every command is a literal.
inline constexpr const char* kButtonCommand = "KT_Wid_Butt -w 40 -h 24 -l %i -t %i -res but -var %o -dat %o";
inline constexpr const char* kSoloCommand = "KT_Wid_Butt -w 32 -h 16 -l %i -t %i -res solo -var %o -dat %o";
inline constexpr const char* kValueTextCommand = "KT_Wid_Text -l %i -t %i -w 32 -h 14 -color 0x00C0C0C0 -text %s";

// Panel geometry: frame piece size, the inner group rectangle, the band rows.
namespace panel {
constexpr int32_t B = 10;
constexpr int32_t X0 = 10, Y0 = 36, W = 468, H = 250;
constexpr int32_t kColumnLeft = X0 + 11, kPitch = 46, kFirstRow = Y0 + 81, kRowPitch = 56;
// The strip below the group: mixing, presets, A/B and the history.
constexpr int32_t kStripTop = Y0 + H + 6, kStripHeight = 60;
}  // namespace panel

// Where a parameter's knob or button sits: in a column of the band rows
// (one per band, under the column's two heading lines), or once in the
// panel at a position of its own: in the distortion group, whose controls
// follow the master switch, or in the strip below it, whose controls act
// whatever the distortion does.
struct Placement {
  static constexpr int32_t kPanel = -1;
  static constexpr int32_t kStrip = -2;
  int32_t column;  // band-row column, or kPanel or kStrip
  int32_t x, y;    // band rows: from the column's left and the row's top; panel: left and top
  const char* command;
  // Band rows: the column's heading lines; a second group in a column
  // has none and shares the first one's.
  const char* heading[2];
};

// The value text beside a knob: where it sits (from the knob's left and
// top), what it shows before the first value, and how a value is written
// ("%f"-style of v, or of v x 100).
struct ValueText {
  const char* command;  // null: the group has no value text
  int32_t dx, dy;
  const char* word;
  const char* format;
  bool percent;
};

// What a change of a record does: its row's apply, typed calls on the
// effects of its band. Values reach the effects as the single-precision
// numbers a script's option would give them (asOption). Jobs that read more
// than one parameter are the application's; they run once per burst of
// changes, reading the newest values.
struct Jobs {
  // Switches the stages after the Distortion, State or Speaker switch.
  virtual void stageSwitching() = 0;
  // The band's gain after the shaper, from its Level and Cutoff.
  virtual void levelGain(int32_t band) = 0;
  // The share of the processed signal at the outputs (0..1), and the
  // output level as a factor: the last stage, on the host's floats.
  virtual void mix(float wet) = 0;
  virtual void outputGain(float gain) = 0;

 protected:
  ~Jobs() = default;
};

struct Change {
  KT_Graph::Effects& fx;
  int32_t band;
  uint32_t word;
  Jobs& jobs;

  float real() const { return std::bit_cast<float>(word); }
  int32_t integer() const { return static_cast<int32_t>(word); }
};
using Apply = void(const Change&);

namespace detail {
inline long double powerOfTen(long double exponent) { return std::exp(kLn10 * exponent); }
inline long double oneMinus(float v) { return 1.0L - static_cast<long double>(v); }
}  // namespace detail

inline void applySwitches(const Change& c) { c.jobs.stageSwitching(); }

inline void applyBandTone(const Change& c) {
  if (auto* f = c.fx.bandFilter[c.band]) f->setFrequency(asOption(c.real()));
}

// The band's Q from its width: the band edges at f * q and f / q.
inline void applyBandWidth(const Change& c) {
  if (auto* f = c.fx.bandFilter[c.band]) f->setQ(asOption(detail::oneMinus(c.real())));
}

// Cutoff lowers the shaper's clipping level, and the gain after it makes up
// for it (the level gain).
inline void applyCutoff(const Change& c) {
  if (auto* s = c.fx.shaper[c.band]) {
    s->setLevel(asOption(0.5L * detail::powerOfTen(static_cast<long double>(c.real()) * 0.05)));
  }
  c.jobs.levelGain(c.band);
}

inline void applyKnee(const Change& c) {
  if (auto* s = c.fx.shaper[c.band]) s->setKnee(asOption(c.real()));
}

inline void applyLevel(const Change& c) { c.jobs.levelGain(c.band); }

inline void applyFeedback(const Change& c) {
  if (auto* s = c.fx.shaper[c.band]) s->setFeedback(asOption(c.real()));
}

inline void applyAsymmetry(const Change& c) {
  if (auto* s = c.fx.shaper[c.band]) s->setAsymmetry(c.integer());
}

inline void applyOutTone(const Change& c) {
  if (auto* f = c.fx.toneFilter[c.band]) f->setFrequency(asOption(c.real()));
}

inline void applyOutWidth(const Change& c) {
  if (auto* f = c.fx.toneFilter[c.band]) f->setQ(asOption(detail::oneMinus(c.real())));
}

inline void applyMix(const Change& c) { c.jobs.mix(c.real()); }

inline void applyOutput(const Change& c) {
  c.jobs.outputGain(static_cast<float>(detail::powerOfTen(static_cast<long double>(c.real()) * 0.05)));
}

struct ParamRow {
  // Stable identifier of the group, never changed once released: hosts and
  // presets store parameters by it (LV2 symbols, CLAP and VST 3 ids). A
  // record of a band adds ".1" .. ".3".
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
  Placement place;
  ValueText text;
  Apply& apply;  // a reference: a row cannot lack it
};

// clang-format off
inline constexpr ParamRow kParamTable[] = {
    {"distort", "Distortion state", "Distortion state", kOnOff, KIND_SWITCH, 1, 0.0f, 1.0f, {1},
     {Placement::kPanel, panel::X0 + 11, panel::Y0 + 11, kButtonCommand, {}}, {},
     applySwitches},
    {"state", "State", "State", kOnOff, KIND_SWITCH, kBands, 0.0f, 1.0f, {1, 1, 1},
     {0, 0, 4, kButtonCommand, {"State", "on/off"}}, {},
     applySwitches},
    {"tone", "Tone", "Tone", "Hz", KIND_REAL, kBands, 200.0f, 2000.0f, {800.0f, 909.0f, 982.0f},
     {1, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 200 -mx 2000 -var %o -dat %o", {"Tone", "Hz"}},
     {"KT_Wid_Text -l %i -t %i -w 52 -h 14 -color 0x00C0C0C0 -text %s", -10, 33, "Tone", "%.0f", false},
     applyBandTone},
    {"band", "Band", "Band", "%", KIND_REAL, kBands, 0.05f, 0.6f, {0.1f, 0.16f, 0.05f},
     {2, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.05 -mx 0.6 -var %o -dat %o", {"Band", "%"}},
     {kValueTextCommand, 0, 33, "Band", "%.0f", true},
     applyBandWidth},
    {"cutoff", "Cutoff", "Cutoff", "dB", KIND_REAL, kBands, 0.0f, -72.0f, {-72.0f, -72.0f, -72.0f},
     {3, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0 -mx -72 -var %o -dat %o", {"Cutoff", "dB"}},
     {kValueTextCommand, 0, 33, "Band", "%.1f", false},
     applyCutoff},
    {"knee", "Knee", "Knee", "%", KIND_REAL, kBands, 0.01f, 1.0f, {0.01f, 1.0f, 1.0f},
     {4, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn .01 -mx 1 -var %o -dat %o", {"Knee", "%"}},
     {kValueTextCommand, 0, 33, "Knee", "%.0f", true},
     applyKnee},
    {"level", "Level", "Level", "dB", KIND_REAL, kBands, -48.0f, 0.0f, {-12.1f, 0.0f, -7.3f},
     {7, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn -48 -mx 0 -var %o -dat %o", {"Level", "dB"}},
     {kValueTextCommand, 0, 33, "Level", "%.1f", false},
     applyLevel},
    {"feedback", "Feedback", "Feedback", "%", KIND_REAL, kBands, 0.001f, 0.06f, {0.01f, 0.001f, 0.01f},
     {5, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.001 -mx 0.06 -var %o -dat %o", {"F-back", "%"}},
     {kValueTextCommand, 0, 33, "Har. 1", "%.1f", true},
     applyFeedback},
    {"asym", "Asymmetry", "Asymmetry", kOnOff, KIND_SWITCH, kBands, 0.0f, 1.0f, {1, 0, 1},
     {6, -4, 4, kButtonCommand, {"Asym-", "metry"}}, {},
     applyAsymmetry},
    {"outtone", "Tone", "Out tone", "Hz", KIND_REAL, kBands, 100.0f, 5000.0f, {1486.0f, 149.0f, 2129.0f},
     {8, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 100 -mx 5000 -var %o -dat %o", {"Tone", "Hz"}},
     {kValueTextCommand, 0, 33, "Tone", "%.0f", false},
     applyOutTone},
    {"outband", "Band", "Out band", "%", KIND_REAL, kBands, 0.05f, 0.5f, {0.24f, 0.5f, 0.2f},
     {9, 0, 0, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.05 -mx 0.5 -var %o -dat %o", {"Band", "%"}},
     {kValueTextCommand, 0, 33, "Band", "%.0f", true},
     applyOutWidth},
    {"speaker", "Speaker", "Speaker", kOnOff, KIND_SWITCH, 1, 0.0f, 1.0f, {1},
     {Placement::kPanel, panel::X0 + panel::W - 51, panel::Y0 + 11, kButtonCommand, {}}, {},
     applySwitches},
    // Added after the first release: hosts and sessions know the parameters
    // above by their indices, so new ones only ever follow them.
    {"mix", "Mix", "Mix", "%", KIND_REAL, 1, 0.0f, 1.0f, {1.0f},
     {Placement::kStrip, 350, panel::kStripTop + 8, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0 -mx 1 -var %o -dat %o", {}},
     {"KT_Wid_Text -l %i -t %i -w 52 -h 14 -color 0x00C0C0C0 -text %s", -10, 33, "Mix", "%.0f", true},
     applyMix},
    {"output", "Output", "Output", "dB", KIND_REAL, 1, -24.0f, 12.0f, {0.0f},
     {Placement::kStrip, 430, panel::kStripTop + 8, "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn -24 -mx 12 -var %o -dat %o", {}},
     {"KT_Wid_Text -l %i -t %i -w 52 -h 14 -color 0x00C0C0C0 -text %s", -10, 33, "Output", "%.1f", false},
     applyOutput},
    // Under each band's State button: while any band is soloed, only the
    // soloed bands reach the sum.
    {"solo", "Solo", "Solo", kOnOff, KIND_SWITCH, kBands, 0.0f, 1.0f, {0, 0, 0},
     {0, 4, 31, kSoloCommand, {}}, {},
     applySwitches},
};
// clang-format on

// A value as the editor shows it, in every format's host too: a knob's value
// text (a share times 100), "On" or "Off" for a switch; without the unit.
inline void formatValue(const ParamRow& r, float v, char* text, std::size_t size) {
  if (!size) return;
  if (r.kind == KIND_SWITCH) {
    std::snprintf(text, size, "%s", v > 0.5f ? "On" : "Off");
    return;
  }
  const double shown = r.text.percent ? static_cast<double>(static_cast<long double>(v) * 100) : static_cast<double>(v);
  std::snprintf(text, size, r.text.format ? r.text.format : "%g", shown);
  // A value that rounds to zero shows as zero, whichever side it came from.
  if (text[0] == '-' && std::string_view(text + 1).find_first_not_of("0.") == std::string_view::npos) {
    for (char* c = text; *c; ++c) c[0] = c[1];
  }
}

// The band-row widgets take their slots group by group in this order: the
// three value texts of a knob group, then its three knobs; a button group
// its three buttons.
inline constexpr std::string_view kBandSlotOrder[] = {"state",    "tone",    "band",    "cutoff", "knee", "level",
                                                      "feedback", "outtone", "outband", "asym",   "solo"};

inline constexpr int32_t kGroups = static_cast<int32_t>(std::size(kParamTable));

// A group: the position of its row. Named by its identifier, group("tone"),
// which fails to compile for an identifier no row has.
enum class Group : int32_t {};

// The row of an identifier, or -1.
constexpr int32_t rowIndexOf(std::string_view id) {
  for (int32_t g = 0; g < kGroups; ++g) {
    if (kParamTable[g].id == id) return g;
  }
  return -1;
}

consteval Group group(std::string_view id) {
  if (rowIndexOf(id) < 0) throw "no parameter group has this identifier";
  return static_cast<Group>(rowIndexOf(id));
}

constexpr const ParamRow& row(Group g) { return kParamTable[static_cast<int32_t>(g)]; }
constexpr bool inBandRows(const ParamRow& r) { return r.place.column >= 0; }
constexpr bool inPanel(const ParamRow& r) { return r.place.column < 0; }
constexpr bool inStrip(const ParamRow& r) { return r.place.column == Placement::kStrip; }
constexpr bool hasValueText(const ParamRow& r) { return r.text.command != nullptr; }
constexpr Group groupOf(const ParamRow& r) { return static_cast<Group>(&r - kParamTable); }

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

// The stable identifier of each host parameter: the group's, with ".1" ..
// ".3" for a record of a band.
struct ParamId {
  char text[32] = {};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {text, size}; }
};
inline constexpr std::array<ParamId, kParamCount> kParamIds = [] {
  std::array<ParamId, kParamCount> ids{};
  for (int32_t i = 0; i < kParamCount; ++i) {
    const ParamRow& r = rowOfIndex(i);
    ParamId& id = ids[static_cast<std::size_t>(i)];
    for (const char* c = r.id; *c; ++c) id.text[id.size++] = *c;
    if (r.records > 1) {
      id.text[id.size++] = '.';
      id.text[id.size++] = static_cast<char>('1' + (i - firstIndex(groupOf(r))));
    }
  }
  return ids;
}();

// Groups with a value text, numbered in index order: their text buffers.
constexpr int32_t textGroup(Group g) {
  int32_t n = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(g); ++i) n += hasValueText(kParamTable[i]) ? 1 : 0;
  return n;
}
inline constexpr int32_t kTextGroups = textGroup(static_cast<Group>(kGroups));

constexpr int32_t bandColumns() {
  int32_t n = 0;
  for (const ParamRow& r : kParamTable) n = r.place.column + 1 > n ? r.place.column + 1 : n;
  return n;
}

// The group that heads band-row column c (every column has one, see below).
constexpr const ParamRow& rowOfColumn(int32_t c) {
  for (const ParamRow& r : kParamTable) {
    if (r.place.column == c) return r;
  }
  return kParamTable[0];
}

// Widgets a group shows per record: its value text, if any, and its knob or button.
constexpr int32_t widgetsOf(const ParamRow& r) { return hasValueText(r) ? 2 : 1; }

// First slot of a band-row group's value texts (text true) or controls,
// counted from the first band-row slot; band b adds b.
constexpr int32_t bandSlotOffset(Group g, bool text) {
  int32_t slot = 0;
  for (std::string_view id : kBandSlotOrder) {
    const ParamRow& r = kParamTable[rowIndexOf(id)];
    if (&r == &row(g)) return text ? slot : slot + (hasValueText(r) ? kBands : 0);
    slot += widgetsOf(r) * kBands;
  }
  return -1;  // not in the band rows
}
constexpr int32_t bandRowSlots() {
  int32_t n = 0;
  for (std::string_view id : kBandSlotOrder) n += widgetsOf(kParamTable[rowIndexOf(id)]) * kBands;
  return n;
}

namespace detail {
constexpr bool sameText(const char* a, const char* b) { return std::string_view(a) == std::string_view(b); }
constexpr bool isButton(const char* command) { return std::string_view(command).starts_with("KT_Wid_Butt "); }

// A row that holds to the rules, given the rows before it.
constexpr bool rowIsConsistent(int32_t i) {
  const ParamRow& r = kParamTable[i];
  if (r.records != 1 && r.records != kBands) return false;
  if (inBandRows(r) != (r.records == kBands)) return false;  // one control per band in its row
  if (hasValueText(r) != (r.kind == KIND_REAL)) return false;  // knobs have texts, buttons not
  if (hasValueText(r) && r.text.percent != sameText(r.label, "%")) return false;  // a share shows as a percentage
  if ((r.kind == KIND_SWITCH) != isButton(r.place.command)) return false;
  if (r.place.column < Placement::kStrip) return false;
  if (r.kind == KIND_SWITCH && (r.rangeMin != 0.0f || r.rangeMax != 1.0f)) return false;
  if (r.rangeMin == r.rangeMax) return false;
  if (std::string_view(r.id).size() + 2 >= sizeof(ParamId::text)) return false;  // room for ".1"
  if (!*r.id) return false;
  for (const char* c = r.id; *c; ++c) {
    // What hosts and presets take in an identifier; "." comes with the band.
    if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
  }
  for (int32_t b = 0; b < r.records; ++b) {
    const float lo = r.rangeMin < r.rangeMax ? r.rangeMin : r.rangeMax;
    const float hi = r.rangeMin < r.rangeMax ? r.rangeMax : r.rangeMin;
    if (!(r.defaults[b] >= lo && r.defaults[b] <= hi)) return false;  // defaults inside the range
  }
  // Each band-row group takes slots once, each column holds one group.
  int32_t listed = 0;
  for (std::string_view id : kBandSlotOrder) listed += id == r.id ? 1 : 0;
  if (listed != (inBandRows(r) ? 1 : 0)) return false;
  // The first group of a column heads it with two lines, any later one has none.
  bool headed = false;
  for (int32_t j = 0; j < i; ++j) {
    if (sameText(kParamTable[j].id, r.id)) return false;  // identifiers are unique
    headed = headed || (inBandRows(r) && kParamTable[j].place.column == r.place.column);
  }
  if (inBandRows(r) && headed != (!r.place.heading[0] && !r.place.heading[1])) return false;
  if (inBandRows(r) && !headed && (!r.place.heading[0] || !r.place.heading[1])) return false;
  return true;
}

// The first row that breaks a rule, or -1; kGroups when the band-row
// order or the columns are amiss.
constexpr int32_t firstInconsistentRow() {
  for (int32_t i = 0; i < kGroups; ++i) {
    if (!rowIsConsistent(i)) return i;
  }
  for (std::string_view id : kBandSlotOrder) {
    if (rowIndexOf(id) < 0) return kGroups;  // every listed identifier has a row
  }
  for (int32_t c = 0; c < bandColumns(); ++c) {
    bool found = false;
    for (const ParamRow& r : kParamTable) found = found || r.place.column == c;
    if (!found) return kGroups;  // no gaps between the columns
  }
  return -1;
}
inline constexpr int32_t kFirstInconsistentRow = firstInconsistentRow();
}  // namespace detail
// The compiler names the row in the failed comparison.
static_assert(detail::kFirstInconsistentRow == -1, "a row of the parameter table breaks a rule of detail::rowIsConsistent");

}  // namespace kt_app
