// The editor's widget slots, in attachment (and drawing) order: one run of
// slots per piece of the panel. The band rows take their slots from the
// parameter table; a parameter placed in the panel has its run here, where
// it is drawn among the other pieces. Every record's knob or button and
// value text get their slots from this list, checked when it compiles.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "plugin/app/KT_App_param_table.h"

namespace kt_app {

enum class Piece : int32_t {
  Background,
  OuterFrame,
  Logo,
  Title,
  GroupFrame,
  Load,
  Save,
  DistortionCaption,
  Headings,
  BandRows,
  InOut,
  Meter,
  SpeakerCaption,
  StripFrame,
  StripHeadings,  // two lines beside each of the strip's knobs
  PresetPlate,    // the preset's name on a button that opens the list
  PresetName,
  PresetPrevious,
  PresetNext,
  SlotA,
  SlotB,
  SlotCopy,
  Undo,
  Redo,
  Control,  // a panel parameter's value text (if any), then its knob or button
};

struct SlotRun {
  Piece piece;
  const char* control = nullptr;  // Piece::Control: the group's identifier
};

inline constexpr int32_t kOuterFramePieces = 8;
inline constexpr int32_t kGroupFramePieces = 9;

inline constexpr SlotRun kSlotOrder[] = {
    {Piece::Background},        {Piece::OuterFrame}, {Piece::Logo},     {Piece::Title},
    {Piece::GroupFrame},        {Piece::Load},       {Piece::Save},     {Piece::Control, "distort"},
    {Piece::DistortionCaption}, {Piece::Headings},   {Piece::BandRows}, {Piece::InOut},
    {Piece::Meter},             {Piece::Control, "speaker"},            {Piece::SpeakerCaption},
    {Piece::StripFrame},        {Piece::StripHeadings},  {Piece::PresetPlate},    {Piece::PresetName},
    {Piece::PresetPrevious},    {Piece::PresetNext},     {Piece::SlotA},          {Piece::SlotB},
    {Piece::SlotCopy},          {Piece::Undo},           {Piece::Redo},           {Piece::Control, "mix"},
    {Piece::Control, "output"},
};

// Knobs of the strip, each with two heading lines at its left.
inline constexpr int32_t kStripKnobs = 2;

constexpr int32_t slotsOf(const SlotRun& r) {
  switch (r.piece) {
    case Piece::OuterFrame: return kOuterFramePieces;
    case Piece::GroupFrame:
    case Piece::StripFrame: return kGroupFramePieces;
    case Piece::Headings: return 2 * bandColumns();  // two lines per band-row column
    case Piece::StripHeadings: return 2 * kStripKnobs;
    case Piece::BandRows: return bandRowSlots();
    case Piece::Control: return rowIndexOf(r.control) < 0 ? 0 : widgetsOf(kParamTable[rowIndexOf(r.control)]);
    default: return 1;
  }
}

inline constexpr int32_t kWidgetSlots = [] {
  int32_t n = 0;
  for (const SlotRun& r : kSlotOrder) n += slotsOf(r);
  return n;
}();

// The first slot of a piece of the panel (not a Control run).
consteval int32_t firstSlot(Piece p) {
  int32_t slot = 0;
  for (const SlotRun& r : kSlotOrder) {
    if (r.piece == p) return slot;
    slot += slotsOf(r);
  }
  throw "the piece has no run in the slot list";
}

// The slots of every record's knob or button and of its value text (-1 for
// a record without one).
struct RecordSlots {
  int32_t control = -1;
  int32_t text = -1;
};
inline constexpr std::array<RecordSlots, kParamCount> kRecordSlots = [] {
  std::array<RecordSlots, kParamCount> slots{};
  int32_t slot = 0;
  for (const SlotRun& run : kSlotOrder) {
    if (run.piece == Piece::Control && rowIndexOf(run.control) >= 0) {
      const Group g = static_cast<Group>(rowIndexOf(run.control));
      RecordSlots& s = slots[static_cast<std::size_t>(firstIndex(g))];
      s.text = hasValueText(row(g)) ? slot : -1;
      s.control = slot + widgetsOf(row(g)) - 1;
    } else if (run.piece == Piece::BandRows) {
      for (const ParamRow& r : kParamTable) {
        if (!inBandRows(r)) continue;
        for (int32_t b = 0; b < r.records; ++b) {
          RecordSlots& s = slots[static_cast<std::size_t>(firstIndex(groupOf(r)) + b)];
          s.control = slot + bandSlotOffset(groupOf(r), false) + b;
          s.text = hasValueText(r) ? slot + bandSlotOffset(groupOf(r), true) + b : -1;
        }
      }
    }
    slot += slotsOf(run);
  }
  return slots;
}();

// Band b's slots of a group (b is 0 outside the band rows): its knob or
// button, and its value text (-1 for none).
constexpr int32_t controlSlot(Group g, int32_t b) {
  return kRecordSlots[static_cast<std::size_t>(firstIndex(g) + b)].control;
}
constexpr int32_t textSlot(Group g, int32_t b) { return kRecordSlots[static_cast<std::size_t>(firstIndex(g) + b)].text; }

namespace detail {
// -1 when every run and slot holds to the rules; the index of a parameter
// without a slot of its own; kParamCount for a run amiss.
constexpr int32_t firstParameterWithoutSlot() {
  // Each piece once, each panel parameter once, no band-row parameter in a run of its own.
  for (const SlotRun& r : kSlotOrder) {
    int32_t same = 0;
    for (const SlotRun& o : kSlotOrder) {
      same += o.piece == r.piece && (r.piece != Piece::Control || std::string_view(o.control) == r.control);
    }
    if (same != 1) return kParamCount;
    if (r.piece == Piece::Control && (rowIndexOf(r.control) < 0 || !inPanel(kParamTable[rowIndexOf(r.control)]))) {
      return kParamCount;
    }
  }
  // Every record has a knob or button of its own, inside the slots, and
  // no two widgets share a slot.
  std::array<bool, kWidgetSlots> taken{};
  for (int32_t i = 0; i < kParamCount; ++i) {
    const RecordSlots& s = kRecordSlots[static_cast<std::size_t>(i)];
    if (s.control < 0 || s.control >= kWidgetSlots) return i;
    if (taken[static_cast<std::size_t>(s.control)]) return i;
    taken[static_cast<std::size_t>(s.control)] = true;
    if (s.text >= kWidgetSlots) return i;
    if (s.text >= 0) {
      if (taken[static_cast<std::size_t>(s.text)]) return i;
      taken[static_cast<std::size_t>(s.text)] = true;
    }
    if ((s.text >= 0) != hasValueText(rowOfIndex(i))) return i;
  }
  return -1;
}
inline constexpr int32_t kFirstParameterWithoutSlot = firstParameterWithoutSlot();
}  // namespace detail
// The compiler names the parameter in the failed comparison.
static_assert(detail::kFirstParameterWithoutSlot == -1,
              "a parameter has no widget slot of its own: a panel parameter needs its run in kSlotOrder");

}  // namespace kt_app
