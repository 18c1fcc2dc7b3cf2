#include "plugin/app/KT_Plugin.h"

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/app/KT_Plugin_module.h"

namespace {

using kt_app::kParamTable;
using kt_app::ParamRow;

// FNV-1a: the same identifier gives the same number in every build.
constexpr uint32_t hashOf(const char* text) {
  uint32_t h = 2166136261u;
  for (; *text; ++text) h = (h ^ static_cast<unsigned char>(*text)) * 16777619u;
  return h & 0x7FFFFFFFu;  // VST 3 keeps the upper half for hosts
}

float mapToReal(float x, float mn, float mx) {
  float d = mx - mn;
  float p = x * d;
  return mn + p;
}

struct InfoTable {
  std::array<std::string, KT_Plugin::numParams> ids, symbols, names;
  std::array<KT_Plugin::ParamInfo, KT_Plugin::numParams> info{};

  InfoTable() {
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
      const ParamRow& r = kt_app::rowOfIndex(i);
      const int32_t b = i - kt_app::firstIndex(kt_app::groupOf(r));
      const std::string band = r.records > 1 ? std::to_string(b + 1) : std::string();
      ids[i] = std::string(kt_app::kParamIds[static_cast<std::size_t>(i)].view());
      symbols[i] = r.records > 1 ? std::string(r.id) + "_" + band : std::string(r.id);
      names[i] = r.records > 1 ? std::string(r.longName) + " " + band : std::string(r.longName);
      KT_Plugin::ParamInfo& p = info[i];
      p.id = ids[i].c_str();
      p.symbol = symbols[i].c_str();
      p.numericId = hashOf(p.id);
      p.name = names[i].c_str();
      p.shortName = r.name;
      p.isSwitch = r.kind == kt_app::KIND_SWITCH;
      p.unit = p.isSwitch ? "" : r.label;
      p.percent = r.text.percent;
      p.minimum = r.rangeMin;
      p.maximum = r.rangeMax;
      p.defaultValue = r.defaults[b];
      p.defaultNormalized = KT_Plugin::normalizedOf(i, p.defaultValue);
    }
  }
};

const InfoTable& table() {
  static const InfoTable t;
  return t;
}

bool validIndex(int32_t index) { return index >= 0 && index < KT_Plugin::numParams; }

}  // namespace

std::mutex& kt_plugin::moduleLock() {
  static std::mutex lock;
  return lock;
}

const KT_Plugin::ParamInfo& KT_Plugin::param(int32_t index) {
  return table().info[static_cast<std::size_t>(validIndex(index) ? index : 0)];
}

int32_t KT_Plugin::indexOf(const char* id) {
  if (!id) return -1;
  for (int32_t i = 0; i < numParams; ++i) {
    if (std::strcmp(table().info[i].id, id) == 0) return i;
  }
  return -1;
}

int32_t KT_Plugin::indexOfNumericId(uint32_t numericId) {
  for (int32_t i = 0; i < numParams; ++i) {
    if (table().info[i].numericId == numericId) return i;
  }
  return -1;
}

KT_Plugin::KT_Plugin() {
  std::lock_guard<std::mutex> guard(kt_plugin::moduleLock());
  app_.build();
}

KT_Plugin::~KT_Plugin() {
  std::lock_guard<std::mutex> guard(kt_plugin::moduleLock());
  app_.destroyObjects();
}

bool KT_Plugin::setSampleRate(double rate) {
  if (!(rate >= 1.0) || !(rate < static_cast<double>(kMaxRate))) return false;
  app_.clock = static_cast<int32_t>(rate);
  app_.distributeClock();
  return true;
}

void KT_Plugin::reset() { app_.resetGraph(); }

KT_Plugin::FormCounts KT_Plugin::formCounts() const {
  FormCounts out;
  if (const KT_Form_counts* c = app_.formCounts()) {
    for (int32_t u = 0; u < KT_UNITS; ++u) {
      for (int32_t f = 0; f < KT_ISAS; ++f) out.samples[u][f] = c->samples[u][f].load(std::memory_order_relaxed);
      out.without[u] = c->without[u].load(std::memory_order_relaxed);
      out.carried[u] = c->carried[u].load(std::memory_order_relaxed);
    }
  }
  return out;
}

void KT_Plugin::process(const float* in, float* left, float* right, int32_t frames) {
  float* inputs[1] = {const_cast<float*>(in)};
  float* outputs[2] = {left, right};
  app_.process(inputs, outputs, frames);
}

void KT_Plugin::setNormalized(int32_t index, float x) {
  if (validIndex(index)) app_.params[index]->setNormalized(x);
}

float KT_Plugin::normalized(int32_t index) const {
  return validIndex(index) ? app_.params[index]->normalized() : 0.0f;
}

void KT_Plugin::setPlain(int32_t index, float value) {
  if (!validIndex(index) || !std::isfinite(value)) return;
  kt_app::Param& p = *app_.params[index];
  uint32_t w = 0;
  if (p.kind == kt_app::KIND_SWITCH) {
    w = value > 0.5f ? 1u : 0u;
  } else {
    w = std::bit_cast<uint32_t>(p.clampToRange(value));
  }
  if (w == p.word()) return;
  p.setWord(w);
  p.changed();
}

float KT_Plugin::plain(int32_t index) const {
  if (!validIndex(index)) return 0.0f;
  const kt_app::Param& p = *app_.params[index];
  return p.kind == kt_app::KIND_SWITCH ? (p.on() ? 1.0f : 0.0f) : p.real();
}

float KT_Plugin::plainOf(int32_t index, float x) {
  if (!validIndex(index)) return 0.0f;
  const ParamRow& r = kt_app::rowOfIndex(index);
  x = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
  if (r.kind == kt_app::KIND_SWITCH) return x > 0.5f ? 1.0f : 0.0f;
  return mapToReal(x, r.rangeMin, r.rangeMax);
}

float KT_Plugin::normalizedOf(int32_t index, float v) {
  if (!validIndex(index)) return 0.0f;
  const ParamRow& r = kt_app::rowOfIndex(index);
  if (r.kind == kt_app::KIND_SWITCH) return v > 0.5f ? 1.0f : 0.0f;
  float above = v - r.rangeMin;
  float d = r.rangeMax - r.rangeMin;
  float x = above / d;
  return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
}

void KT_Plugin::valueText(int32_t index, float v, char* text, std::size_t size) {
  if (!size) return;
  text[0] = '\0';
  if (!validIndex(index)) return;
  const ParamRow& r = kt_app::rowOfIndex(index);
  // The editor's own text and rounding, then the unit.
  char shown[64];
  kt_app::formatValue(r, v, shown, sizeof shown);
  if (r.kind == kt_app::KIND_SWITCH) {
    std::snprintf(text, size, "%s", shown);
  } else {
    std::snprintf(text, size, "%s %s", shown, r.label);
  }
}

bool KT_Plugin::parseText(int32_t index, const char* text, float& value) {
  if (!validIndex(index) || !text) return false;
  const ParamRow& r = kt_app::rowOfIndex(index);
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (r.kind == kt_app::KIND_SWITCH) {
    auto is = [text](const char* word) {
      const char* c = text;
      for (; *word; ++word, ++c) {
        if (std::tolower(static_cast<unsigned char>(*c)) != *word) return false;
      }
      for (; *c; ++c) {
        if (!std::isspace(static_cast<unsigned char>(*c))) return false;
      }
      return true;
    };
    if (is("on") || is("1") || is("yes")) {
      value = 1.0f;
      return true;
    }
    if (is("off") || is("0") || is("no")) {
      value = 0.0f;
      return true;
    }
    return false;
  }
  char* end = nullptr;
  const double number = std::strtod(text, &end);
  if (end == text || !std::isfinite(number)) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end && std::strncmp(end, r.label, std::strlen(r.label)) != 0) return false;
  const double v = r.text.percent ? number / 100.0 : number;
  const float lo = std::fmin(r.rangeMin, r.rangeMax), hi = std::fmax(r.rangeMin, r.rangeMax);
  value = std::fmin(std::fmax(static_cast<float>(v), lo), hi);
  return true;
}

KT_Plugin::MeterLevels KT_Plugin::meterLevels() const {
  MeterLevels levels;
  app_.meterLevels(levels.input, levels.output);
  return levels;
}

const char* KT_Plugin::programName(int32_t program) { return KT_Application::programName(program); }

void KT_Plugin::setProgram(int32_t program) { app_.selectProgram(program, true); }

std::vector<uint8_t> KT_Plugin::saveState() const { return app_.presetBytes(); }

const char* KT_Plugin::loadState(const void* data, std::size_t size) {
  const char* message = nullptr;
  loadState(data, size, message);
  return message;
}

std::size_t KT_Plugin::stateBytesNeeded(const void* data, std::size_t have) {
  return kt_app::preset::bytesNeeded(static_cast<const uint8_t*>(data), have);
}

bool KT_Plugin::loadState(const void* data, std::size_t size, const char*& message) {
  const char* failure = app_.loadPresetBytes(static_cast<const uint8_t*>(data), size, false);
  message = failure ? failure : app_.presetNote()[0] ? app_.presetNote() : nullptr;
  return !failure;
}
