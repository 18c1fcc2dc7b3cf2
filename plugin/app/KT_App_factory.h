// The factory presets: the plug-in's programs in every format (VST 2
// programs, the VST 3 program list, LV2 presets, CLAP's), in this order,
// and the editor's preset list. Each names the values it changes by their
// stable identifiers, in the parameters' own units (Hz, dB, 0..1 for a
// share shown as a percentage, 0 or 1 for a switch); every other parameter
// is at its default. Generators read this table as data; static_asserts
// below hold it to the parameter table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "plugin/app/KT_App_param_table.h"

namespace kt_app::factory {

struct Setting {
  std::string_view id;
  float value;
};

struct Preset {
  // Stable once released: LV2 preset URIs and file names are made from it.
  std::string_view slug;
  // What hosts list: at most 23 characters (a VST 2 program name).
  std::string_view name;
  // What it does, for the editor's list and the documentation.
  std::string_view description;
  std::span<const Setting> settings;
};

// clang-format off
inline constexpr Setting kCleanWarmth[] = {
    {"tone.1", 200}, {"tone.2", 800}, {"tone.3", 2000},
    {"band.1", 0.6f}, {"band.2", 0.6f}, {"band.3", 0.6f},
    {"cutoff.1", -12}, {"cutoff.2", -12}, {"cutoff.3", -10},
    {"knee.1", 1}, {"knee.2", 1}, {"knee.3", 1},
    {"level.1", 0}, {"level.2", -2}, {"level.3", -4},
    {"asym.1", 0}, {"asym.3", 0},
    {"outtone.1", 200}, {"outtone.2", 900}, {"outtone.3", 2600},
    {"outband.1", 0.5f}, {"outband.2", 0.5f}, {"outband.3", 0.5f},
    {"output", 10.5f},
};
inline constexpr Setting kWarmGlow[] = {
    {"tone.1", 250}, {"tone.2", 700}, {"tone.3", 1600},
    {"band.1", 0.6f}, {"band.2", 0.55f}, {"band.3", 0.5f},
    {"cutoff.1", -30}, {"cutoff.2", -30}, {"cutoff.3", -24},
    {"knee.1", 0.8f}, {"knee.2", 0.8f}, {"knee.3", 0.9f},
    {"level.1", -2}, {"level.2", -3}, {"level.3", -8},
    {"asym.1", 1}, {"asym.3", 0},
    {"outtone.1", 220}, {"outtone.2", 800}, {"outtone.3", 2000},
    {"outband.1", 0.5f}, {"outband.2", 0.5f}, {"outband.3", 0.45f},
    {"speaker", 0},
    {"output", -3},
};
inline constexpr Setting kEdge[] = {
    {"tone.1", 700}, {"tone.2", 1200}, {"tone.3", 1800},
    {"band.1", 0.3f}, {"band.2", 0.3f}, {"band.3", 0.3f},
    {"cutoff.1", -30}, {"cutoff.2", -36}, {"cutoff.3", -40},
    {"knee.1", 0.4f}, {"knee.2", 0.3f}, {"knee.3", 0.3f},
    {"level.1", -9}, {"level.2", -6}, {"level.3", -6},
    {"outtone.1", 1200}, {"outtone.2", 2000}, {"outtone.3", 3200},
    {"outband.1", 0.4f}, {"outband.2", 0.4f}, {"outband.3", 0.4f},
    {"output", -3},
};
inline constexpr Setting kCrunch[] = {
    {"tone.1", 300}, {"tone.2", 900}, {"tone.3", 1800},
    {"band.1", 0.5f}, {"band.2", 0.45f}, {"band.3", 0.45f},
    {"cutoff.1", -36}, {"cutoff.2", -32}, {"cutoff.3", -36},
    {"knee.1", 0.5f}, {"knee.2", 0.5f}, {"knee.3", 0.5f},
    {"level.1", -6}, {"level.2", -3}, {"level.3", -6},
    {"asym.1", 0}, {"asym.3", 0},
    {"outtone.1", 350}, {"outtone.2", 1200}, {"outtone.3", 2600},
    {"outband.1", 0.45f}, {"outband.2", 0.45f}, {"outband.3", 0.4f},
    {"output", -2.5f},
};
inline constexpr Setting kLead[] = {
    {"tone.1", 600}, {"tone.2", 1000}, {"tone.3", 1600},
    {"band.1", 0.4f}, {"band.2", 0.4f}, {"band.3", 0.35f},
    {"cutoff.1", -54}, {"cutoff.2", -60}, {"cutoff.3", -54},
    {"knee.1", 0.2f}, {"knee.2", 0.15f}, {"knee.3", 0.2f},
    {"feedback.1", 0.03f}, {"feedback.2", 0.03f}, {"feedback.3", 0.03f},
    {"level.1", -12}, {"level.2", -6}, {"level.3", -10},
    {"outtone.1", 800}, {"outtone.2", 1500}, {"outtone.3", 2600},
    {"outband.1", 0.45f}, {"outband.2", 0.4f}, {"outband.3", 0.4f},
    {"output", -4.5f},
};
inline constexpr Setting kFuzz[] = {
    {"tone.1", 300}, {"tone.2", 1200}, {"tone.3", 2000},
    {"band.1", 0.3f}, {"band.2", 0.3f}, {"band.3", 0.3f},
    {"cutoff.1", -72}, {"cutoff.2", -72}, {"cutoff.3", -72},
    {"knee.1", 0.01f}, {"knee.2", 0.01f}, {"knee.3", 0.01f},
    {"feedback.1", 0.06f}, {"feedback.2", 0.06f}, {"feedback.3", 0.06f},
    {"asym.1", 1}, {"asym.2", 1}, {"asym.3", 1},
    {"level.1", -6}, {"level.2", -6}, {"level.3", -6},
    {"outtone.1", 400}, {"outtone.2", 1600}, {"outtone.3", 3500},
    {"outband.1", 0.45f}, {"outband.2", 0.45f}, {"outband.3", 0.45f},
    {"speaker", 0},
    {"output", -5.5f},
};
inline constexpr Setting kDoomFuzz[] = {
    {"tone.1", 200}, {"tone.2", 400}, {"tone.3", 700},
    {"band.1", 0.5f}, {"band.2", 0.4f}, {"band.3", 0.3f},
    {"cutoff.1", -72}, {"cutoff.2", -66}, {"cutoff.3", -60},
    {"knee.1", 0.05f}, {"knee.2", 0.05f}, {"knee.3", 0.1f},
    {"feedback.1", 0.03f}, {"feedback.2", 0.03f}, {"feedback.3", 0.02f},
    {"asym.1", 1}, {"asym.2", 1}, {"asym.3", 0},
    {"level.1", -3}, {"level.2", -6}, {"level.3", -12},
    {"outtone.1", 150}, {"outtone.2", 450}, {"outtone.3", 1000},
    {"outband.1", 0.5f}, {"outband.2", 0.45f}, {"outband.3", 0.4f},
    {"output", -2},
};
inline constexpr Setting kBrokenSpeaker[] = {
    {"tone.1", 450}, {"tone.2", 900}, {"tone.3", 1500},
    {"band.1", 0.05f}, {"band.2", 0.05f}, {"band.3", 0.05f},
    {"cutoff.1", -60}, {"cutoff.2", -66}, {"cutoff.3", -60},
    {"knee.1", 0.01f}, {"knee.2", 0.01f}, {"knee.3", 0.01f},
    {"feedback.1", 0.06f}, {"feedback.2", 0.05f}, {"feedback.3", 0.06f},
    {"asym.1", 1}, {"asym.2", 1}, {"asym.3", 1},
    {"level.1", -6}, {"level.2", -6}, {"level.3", -6},
    {"outtone.1", 700}, {"outtone.2", 1100}, {"outtone.3", 1900},
    {"outband.1", 0.1f}, {"outband.2", 0.1f}, {"outband.3", 0.1f},
};
inline constexpr Setting kBassSafe[] = {
    {"tone.1", 220}, {"tone.2", 900}, {"tone.3", 1800},
    {"band.1", 0.5f}, {"band.2", 0.4f}, {"band.3", 0.4f},
    {"cutoff.1", -6}, {"cutoff.2", -42}, {"cutoff.3", -48},
    {"knee.1", 1}, {"knee.2", 0.3f}, {"knee.3", 0.2f},
    {"level.1", 0}, {"level.2", -12}, {"level.3", -14},
    {"asym.1", 0},
    {"outtone.1", 200}, {"outband.1", 0.5f}, {"outtone.2", 1200}, {"outtone.3", 2600},
    {"outband.2", 0.4f}, {"outband.3", 0.4f},
    {"output", 2},
};
inline constexpr Setting kParallel[] = {
    {"tone.1", 250}, {"tone.2", 1000}, {"tone.3", 2000},
    {"band.1", 0.5f}, {"band.2", 0.45f}, {"band.3", 0.5f},
    {"cutoff.1", -20}, {"cutoff.2", -54}, {"cutoff.3", -66},
    {"knee.1", 0.8f}, {"knee.2", 0.2f}, {"knee.3", 0.05f},
    {"level.1", -6}, {"level.2", -12}, {"level.3", -16},
    {"outtone.1", 250}, {"outtone.2", 1000}, {"outtone.3", 3000},
    {"outband.1", 0.5f}, {"outband.2", 0.45f}, {"outband.3", 0.5f},
    {"mix", 0.5f},
    {"output", 4},
};
inline constexpr Setting kMetalScoop[] = {
    {"tone.1", 250}, {"tone.2", 800}, {"tone.3", 1900},
    {"band.1", 0.45f}, {"band.2", 0.35f}, {"band.3", 0.45f},
    {"cutoff.1", -60}, {"cutoff.2", -48}, {"cutoff.3", -66},
    {"knee.1", 0.1f}, {"knee.2", 0.2f}, {"knee.3", 0.05f},
    {"level.1", -4}, {"level.2", -16}, {"level.3", -4},
    {"asym.1", 0}, {"asym.3", 0},
    {"outtone.1", 160}, {"outtone.2", 800}, {"outtone.3", 3200},
    {"outband.1", 0.5f}, {"outband.2", 0.3f}, {"outband.3", 0.45f},
    {"output", -5},
};
inline constexpr Setting kLoFiRadio[] = {
    {"state.1", 0}, {"state.3", 0},
    {"tone.2", 1000}, {"band.2", 0.15f},
    {"cutoff.2", -40}, {"knee.2", 0.3f}, {"level.2", -3},
    {"asym.2", 1}, {"feedback.2", 0.02f},
    {"outtone.2", 1500}, {"outband.2", 0.15f},
    {"output", 1},
};
inline constexpr Setting kTelephone[] = {
    {"state.1", 0}, {"state.3", 0},
    {"tone.2", 1200}, {"band.2", 0.45f},
    {"cutoff.2", -24}, {"knee.2", 0.6f}, {"level.2", 0},
    {"outtone.2", 1700}, {"outband.2", 0.35f},
    {"speaker", 0},
    {"output", -3.5f},
};
inline constexpr Setting kAirExciter[] = {
    {"state.1", 0}, {"state.2", 0},
    {"tone.3", 2000}, {"band.3", 0.5f},
    {"cutoff.3", -48}, {"knee.3", 0.2f}, {"level.3", 0},
    {"asym.3", 0},
    {"outtone.3", 5000}, {"outband.3", 0.5f},
    {"speaker", 0}, {"mix", 0.3f},
    {"output", 0.5f},
};
inline constexpr Setting kLowGrowl[] = {
    {"state.3", 0},
    {"tone.1", 200}, {"tone.2", 600},
    {"band.1", 0.5f}, {"band.2", 0.4f},
    {"cutoff.1", -60}, {"cutoff.2", -36},
    {"knee.1", 0.05f}, {"knee.2", 0.4f},
    {"feedback.1", 0.04f}, {"asym.1", 1}, {"asym.2", 0},
    {"level.1", 0}, {"level.2", -8},
    {"outtone.1", 150}, {"outtone.2", 700},
    {"outband.1", 0.5f}, {"outband.2", 0.4f},
    {"output", -2},
};
inline constexpr Setting kSparkle[] = {
    {"tone.1", 400}, {"tone.2", 1200}, {"tone.3", 2000},
    {"band.1", 0.45f}, {"band.2", 0.4f}, {"band.3", 0.5f},
    {"cutoff.1", -24}, {"cutoff.2", -30}, {"cutoff.3", -42},
    {"knee.1", 0.7f}, {"knee.2", 0.5f}, {"knee.3", 0.3f},
    {"level.1", -6}, {"level.2", -4}, {"level.3", -2},
    {"asym.1", 0}, {"asym.3", 0},
    {"outtone.1", 500}, {"outtone.2", 3000}, {"outtone.3", 4500},
    {"outband.1", 0.45f}, {"outband.2", 0.45f}, {"outband.3", 0.5f},
    {"speaker", 0},
    {"output", -5.5f},
};
inline constexpr Setting kFixedWah[] = {
    {"tone.1", 300}, {"tone.2", 1100}, {"tone.3", 1800},
    {"band.1", 0.3f}, {"band.2", 0.05f}, {"band.3", 0.3f},
    {"cutoff.1", -30}, {"cutoff.2", -54}, {"cutoff.3", -30},
    {"knee.1", 0.5f}, {"knee.2", 0.15f}, {"knee.3", 0.5f},
    {"level.1", -18}, {"level.2", 0}, {"level.3", -18},
    {"outtone.1", 400}, {"outtone.2", 1100}, {"outtone.3", 2000},
    {"outband.1", 0.3f}, {"outband.2", 0.08f}, {"outband.3", 0.3f},
    {"output", -9},
};
// clang-format on

inline constexpr Preset kPresets[] = {
    {"default", "Default",
     "The settings the plug-in starts with: three narrow bands around 800 to 980 Hz, driven hard.",
     {}},
    {"clean-warmth", "Clean Warmth",
     "Wide bands barely driven, soft knees: rounds and thickens without audible breakup.",
     kCleanWarmth},
    {"warm-glow", "Warm Glow",
     "A little more drive, the low band asymmetric and no speaker: a saturated, even-harmonic glow.",
     kWarmGlow},
    {"edge", "Edge",
     "Upper-mid bands with moderate drive: presence and bite that cut through a mix.",
     kEdge},
    {"crunch", "Crunch",
     "Medium drive on wide bands, soft knees, the speaker on: a rhythm crunch that keeps a chord's notes apart.",
     kCrunch},
    {"lead", "Lead",
     "High drive with some bias feedback, mids forward: sustain for single notes.",
     kLead},
    {"fuzz", "Fuzz",
     "Every band at full drive with hard, asymmetric knees and no speaker: a buzzing, square-edged fuzz.",
     kFuzz},
    {"doom-fuzz", "Doom Fuzz",
     "Full drive on low-tuned bands, the speaker on: a thick, dark wall of fuzz.",
     kDoomFuzz},
    {"broken-speaker", "Broken Speaker",
     "Narrow, asymmetric, feedback-heavy bands: a torn cone that rattles and spits.",
     kBrokenSpeaker},
    {"bass-safe", "Bass-Safe Drive",
     "The low band clean and wide, only the mids and highs driven: drive that keeps the low end tight.",
     kBassSafe},
    {"parallel", "Parallel Bands",
     "Clean lows, crunchy mids, fuzzy highs, blended half and half with the dry signal.",
     kParallel},
    {"metal-scoop", "Metal Scoop",
     "Tight, hard-clipped lows and highs with the mids pulled back: a scooped high-gain rhythm.",
     kMetalScoop},
    {"lo-fi-radio", "Lo-Fi Radio",
     "One narrow, driven band around 1 kHz through the speaker: a small, boxy transistor radio.",
     kLoFiRadio},
    {"telephone", "Telephone",
     "One wide band of the voice range, lightly driven, no speaker: a telephone line.",
     kTelephone},
    {"air-exciter", "Air Exciter",
     "Only the top band, hard driven and opened up, a third of it mixed in: brightness and air.",
     kAirExciter},
    {"low-growl", "Low Growl",
     "An asymmetric, heavily driven low band with a cleaner low-mid: bass growl without fizz.",
     kLowGrowl},
    {"sparkle", "Sparkle Breakup",
     "Bands opened toward the top, driven to the edge of breakup, no speaker: a glassy, bright breakup.",
     kSparkle},
    {"fixed-wah", "Fixed Wah",
     "A very narrow, driven band at 1.1 kHz over quiet neighbours: the nasal peak of a wah left half open.",
     kFixedWah},
};

inline constexpr int32_t kCount = static_cast<int32_t>(std::size(kPresets));

// The value a preset gives a parameter (by index), in its own unit.
constexpr float valueOf(const Preset& p, int32_t index) {
  for (const Setting& s : p.settings) {
    if (s.id == kParamIds[static_cast<std::size_t>(index)].view()) return s.value;
  }
  const ParamRow& r = rowOfIndex(index);
  return r.defaults[index - firstIndex(groupOf(r))];
}

namespace detail {
constexpr int32_t indexOfId(std::string_view id) {
  for (int32_t i = 0; i < kParamCount; ++i) {
    if (kParamIds[static_cast<std::size_t>(i)].view() == id) return i;
  }
  return -1;
}

// The first preset that breaks a rule, or -1: an identifier no parameter
// has or named twice, a value outside its range or a switch not 0 or 1, a
// name too long for a VST 2 program, a slug not of a-z, 0-9 and '-' or
// given twice.
constexpr int32_t firstInconsistentPreset() {
  for (int32_t k = 0; k < kCount; ++k) {
    const Preset& p = kPresets[k];
    if (p.name.empty() || p.name.size() > 23 || p.slug.empty() || p.description.empty()) return k;
    for (char c : p.slug) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return k;
    }
    for (int32_t j = 0; j < k; ++j) {
      if (kPresets[j].slug == p.slug || kPresets[j].name == p.name) return k;
    }
    for (std::size_t s = 0; s < p.settings.size(); ++s) {
      const int32_t i = indexOfId(p.settings[s].id);
      if (i < 0) return k;
      for (std::size_t t = 0; t < s; ++t) {
        if (p.settings[t].id == p.settings[s].id) return k;
      }
      const ParamRow& r = rowOfIndex(i);
      const float v = p.settings[s].value;
      if (r.kind == KIND_SWITCH && v != 0.0f && v != 1.0f) return k;
      const float lo = r.rangeMin < r.rangeMax ? r.rangeMin : r.rangeMax;
      const float hi = r.rangeMin < r.rangeMax ? r.rangeMax : r.rangeMin;
      if (!(v >= lo && v <= hi)) return k;
    }
  }
  return -1;
}
inline constexpr int32_t kFirstInconsistentPreset = firstInconsistentPreset();
}  // namespace detail
// The compiler names the preset in the failed comparison.
static_assert(detail::kFirstInconsistentPreset == -1, "a factory preset breaks a rule of detail::firstInconsistentPreset");
static_assert(kPresets[0].settings.empty(), "the first program is the defaults, where a fresh instance starts");

}  // namespace kt_app::factory
