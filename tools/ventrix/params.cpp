/*
 * Gives the plug-in's parameters typeable keys and turns a NAME_OR_INDEX=VALUE text into a
 * normalised value from 0 to 1. describeParams reads the list from the host, findParam looks a
 * word up in it, and applySetting uses both results to write the value. Ranges are not stored
 * here: they are read from the plug-in's display texts, so applySetting moves the parameter while
 * it works. The list is a snapshot and does not follow later changes.
 */
#include "tools/ventrix/params.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace ventrix {
namespace {
std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for non-ASCII bytes.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces and tabs at both ends; a blank text gives an empty one.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// A whole word as a finite number.
bool parseNumber(const std::string& text, double& out) {
  std::string t = trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  // Refuses "800Hz" for its leftover characters, and "inf" and "nan", which strtod accepts, for
  // not being finite. out is written only on success.
  if (errno != 0 || end == t.c_str() || *end != 0 || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// The leading number of a display text ("800.000", "-72.000 dB").
bool parseDisplay(const std::string& text, double& out) {
  const char* s = text.c_str();
  char* end = nullptr;
  // Unlike parseNumber it allows text after the number, so "-72.000 dB" gives -72.
  double v = std::strtod(s, &end);
  if (end == s || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Ignores case and outer blanks. on is left unset when the word is not recognised, so the result
// must be checked first.
bool parseSwitch(const std::string& text, bool& on) {
  std::string t = lower(trim(text));
  if (t == "on" || t == "1" || t == "yes" || t == "true") {
    on = true;
    return true;
  }
  if (t == "off" || t == "0" || t == "no" || t == "false") {
    on = false;
    return true;
  }
  return false;
}

// Whether a parameter is an on/off switch: its display at either end of
// the range is not a number.
bool isSwitch(const ParamInfo& p) {
  double ignored = 0.0;
  return !parseDisplay(p.display, ignored);
}

bool sameName(const std::string& word, const std::string& name) {
  if (word.empty() || name.empty()) return false;
  // The host name may be cut: "feedbac" stands for "feedback".
  return word == name || (word.size() > name.size() && word.compare(0, name.size(), name) == 0 &&
                          name.size() == 7);
}
}  // namespace

// Works in two passes, because a name gets a number only if it is shared, which is known once all
// are read. Three parameters named "Tone" become tone.1, tone.2 and tone.3; a single "Speaker"
// stays speaker.
std::vector<ParamInfo> describeParams(VstHost& host) {
  std::vector<ParamInfo> params;
  std::map<std::string, int> count;
  const int32_t n = host.numParams();
  for (int32_t i = 0; i < n; ++i) {
    ParamInfo p;
    p.index = i;
    p.name = host.paramName(i);
    p.label = host.paramLabel(i);
    p.display = host.paramDisplay(i);
    p.normalized = host.getParameter(i);
    ++count[lower(p.name)];
    params.push_back(p);
  }
  std::map<std::string, int> seen;
  for (ParamInfo& p : params) {
    std::string base = lower(p.name);
    for (char& c : base) {
      if (c == ' ') c = '-';
    }
    if (base.empty()) base = "param";
    p.key = count[lower(p.name)] > 1 ? base + "." + std::to_string(++seen[lower(p.name)]) : base;
  }
  return params;
}

int32_t findParam(const std::vector<ParamInfo>& params, const std::string& word, std::string& error) {
  std::string w = lower(trim(word));
  double number = 0.0;
  // Numbers are tried first, so "3" is an index. "3.5" is refused as one and not looked up as a
  // name.
  if (parseNumber(w, number)) {
    if (number != std::floor(number) || number < 0 || number >= static_cast<double>(params.size())) {
      error = "no parameter with index " + trim(word) + " (0 to " + std::to_string(params.size() - 1) + ")";
      return -1;
    }
    return static_cast<int32_t>(number);
  }
  std::string base = w;
  std::string suffix;
  size_t dot = w.rfind('.');
  if (dot != std::string::npos) {
    base = w.substr(0, dot);
    // The suffix keeps its dot: "tone.1" splits into "tone" and ".1".
    suffix = w.substr(dot);
  }
  std::vector<int32_t> hits;
  for (const ParamInfo& p : params) {
    std::string keyBase = p.key;
    std::string keySuffix;
    size_t kd = p.key.rfind('.');
    if (kd != std::string::npos) {
      keyBase = p.key.substr(0, kd);
      keySuffix = p.key.substr(kd);
    }
    // The base may match a cut name, but the suffix must be equal, so a bare "tone" does not pick
    // tone.1 by itself.
    if (sameName(base, keyBase) && suffix == keySuffix) hits.push_back(p.index);
  }
  if (hits.size() == 1) return hits[0];
  if (hits.empty()) {
    // Finds out whether the word is a shared name without its number, to give the more helpful
    // message.
    bool family = std::any_of(params.begin(), params.end(), [&](const ParamInfo& p) {
      size_t kd = p.key.rfind('.');
      return kd != std::string::npos && sameName(w, p.key.substr(0, kd));
    });
    error = family ? "parameter name '" + trim(word) + "' is shared; add .N as 'ventrix info' lists it"
                   : "no parameter named '" + trim(word) + "' (see 'ventrix info')";
  } else {
    error = "parameter name '" + trim(word) + "' is ambiguous";
  }
  return -1;
}

bool applySetting(VstHost& host, const std::vector<ParamInfo>& params, const std::string& setting,
                  std::string& error) {
  size_t eq = setting.find('=');
  // Both sides of the first '=' must be non-empty.
  if (eq == std::string::npos || eq == 0 || eq + 1 == setting.size()) {
    error = "a setting reads NAME_OR_INDEX=VALUE, not '" + setting + "'";
    return false;
  }
  int32_t index = findParam(params, setting.substr(0, eq), error);
  if (index < 0) return false;
  const std::string value = setting.substr(eq + 1);
  // Indexes by position, which equals the parameter index because describeParams adds them in
  // order.
  const ParamInfo& p = params[static_cast<size_t>(index)];

  if (isSwitch(p)) {
    bool on;
    if (!parseSwitch(value, on)) {
      error = p.key + " is a switch: use on or off, not '" + value + "'";
      return false;
    }
    host.setParameter(index, on ? 1.0f : 0.0f);
    return true;
  }

  double v = 0.0;
  if (!parseNumber(value, v)) {
    error = p.key + " takes a number, not '" + value + "'";
    return false;
  }
  // The mapping is linear; its ends are read back from the display.
  double lo = 0.0, hi = 0.0;
  // Sets the parameter to each end in turn to read its display there. From here on, a refusal must
  // put back the value held in params.
  host.setParameter(index, 0.0f);
  bool okLo = parseDisplay(host.paramDisplay(index), lo);
  host.setParameter(index, 1.0f);
  bool okHi = parseDisplay(host.paramDisplay(index), hi);
  if (!okLo || !okHi || lo == hi) {
    host.setParameter(index, p.normalized);
    error = "cannot find the range of " + p.key;
    return false;
  }
  const double mn = std::min(lo, hi), mx = std::max(lo, hi);
  // Tolerates rounding in the displayed ends: a range of -72 to 0 allows 0.000072 beyond either
  // one.
  const double slack = (mx - mn) * 1e-6;
  if (v < mn - slack || v > mx + slack) {
    host.setParameter(index, p.normalized);
    char range[96];
    std::snprintf(range, sizeof range, "%g to %g", mn, mx);
    error = "value " + trim(value) + " is outside the range of " + p.key + " (" + range + ")";
    return false;
  }
  // With ends -72 and 0, a value of -36 gives 36 / 72 = 0.5. It also holds for a falling range:
  // from 10 to 0, 2.5 gives 0.75. The clamp trims what the slack let through.
  double x = std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
  host.setParameter(index, static_cast<float>(x));
  return true;
}

}  // namespace ventrix
