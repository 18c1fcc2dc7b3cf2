#include "plugin/lv2/KT_Lv2_ttl.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <sstream>

#include "plugin/app/KT_App_factory.h"
#include "plugin/app/KT_Application.h"
#include "plugin/lv2/KT_Lv2_ports.h"

namespace kt_lv2 {
namespace {

constexpr const char* kPrefixes[][2] = {
    {"doap", "http://usefulinc.com/ns/doap#"},
    {"foaf", "http://xmlns.com/foaf/0.1/"},
    {"lv2", "http://lv2plug.in/ns/lv2core#"},
    {"opts", "http://lv2plug.in/ns/ext/options#"},
    {"pprops", "http://lv2plug.in/ns/ext/port-props#"},
    {"pset", "http://lv2plug.in/ns/ext/presets#"},
    {"rdfs", "http://www.w3.org/2000/01/rdf-schema#"},
    {"ui", "http://lv2plug.in/ns/extensions/ui#"},
    {"units", "http://lv2plug.in/ns/extensions/units#"},
    {"urid", "http://lv2plug.in/ns/ext/urid#"},
};

std::string header(std::initializer_list<const char*> names) {
  std::string out;
  for (const char* name : names) {
    for (const auto& p : kPrefixes) {
      if (std::strcmp(p[0], name) == 0) out += std::string("@prefix ") + p[0] + ": <" + p[1] + "> .\n";
    }
  }
  return out + "\n";
}

std::string uri(const std::string& text) { return "<" + text + ">"; }

std::string literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The LV2 unit of a parameter's plain value; false for a unit that has none.
bool unitOf(const KT_Plugin::ParamInfo& p, std::string& unit) {
  unit.clear();
  if (p.isSwitch) return true;
  // Shown as a percentage, the value itself is a ratio, whatever the label.
  if (p.percent) {
    unit = "units:coef";
    return true;
  }
  static constexpr const char* kUnits[][2] = {{"Hz", "units:hz"}, {"dB", "units:db"}};
  for (const auto& u : kUnits) {
    if (std::strcmp(p.unit, u[0]) == 0) {
      unit = u[1];
      return true;
    }
  }
  return false;
}

bool validSlug(const std::string& slug) {
  return !slug.empty() && std::all_of(slug.begin(), slug.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

std::string presetUri(const Preset& p) { return uri(kPresetUriPrefix + p.slug); }

void audioPort(std::ostringstream& out, uint32_t index, bool input, const char* symbol, const char* name) {
  out << "        a lv2:" << (input ? "InputPort" : "OutputPort") << " , lv2:AudioPort ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << literal(symbol) << " ;\n"
      << "        lv2:name " << literal(name) << "\n";
}

}  // namespace

std::string decimal(float value) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  std::string out(text, r.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::vector<Preset> bundlePresets() {
  std::vector<Preset> all;
  for (const kt_app::factory::Preset& f : kt_app::factory::kPresets) {
    Preset p{std::string(f.slug), std::string(f.name), {}, std::string(f.description)};
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) p.values[static_cast<std::size_t>(i)] = kt_app::factory::valueOf(f, i);
    all.push_back(std::move(p));
  }
  return all;
}

std::string manifestTtl(const Bundle& b, std::string& error) {
  std::ostringstream out;
  out << header({"lv2", "pset", "rdfs", "ui"});
  out << uri(kPluginUri) << "\n"
      << "    a lv2:Plugin ;\n"
      << "    lv2:binary " << uri(kBinary) << " ;\n"
      << "    rdfs:seeAlso " << uri(kPluginTtl) << " .\n";
  if (b.withUi) {
    out << "\n"
        << uri(kUiUri) << "\n"
        << "    a ui:X11UI ;\n"
        << "    ui:binary " << uri(kUiBinary) << " ;\n"
        << "    rdfs:seeAlso " << uri(kPluginTtl) << " .\n";
  }
  for (const Preset& p : b.presets) {
    if (!validSlug(p.slug)) {
      error = "preset '" + p.label + "' has no slug of letters, digits and '-'";
      return {};
    }
    out << "\n"
        << presetUri(p) << "\n"
        << "    a pset:Preset ;\n"
        << "    lv2:appliesTo " << uri(kPluginUri) << " ;\n"
        << "    rdfs:seeAlso " << uri(kPresetsTtl) << " .\n";
  }
  return out.str();
}

std::string pluginTtl(const Bundle& b, std::string& error) {
  std::ostringstream out;
  out << header({"doap", "foaf", "lv2", "opts", "pprops", "rdfs", "ui", "units", "urid"});
  out << uri(kPluginUri) << "\n"
      << "    a lv2:Plugin , lv2:DistortionPlugin , doap:Project ;\n"
      << "    doap:name " << literal(KT_Application::productName) << " ;\n"
      << "    doap:maintainer [\n"
      << "        foaf:name " << literal(KT_Application::vendorString) << "\n"
      << "    ] ;\n"
      << "    rdfs:comment "
      << literal("Three-band distortion: each band eight times oversampled through a soft-knee shaper, "
                 "toned, summed and optionally through a speaker simulation.")
      << " ;\n"
      << "    lv2:minorVersion " << b.minorVersion << " ;\n"
      << "    lv2:microVersion " << b.microVersion << " ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable ;\n";
  if (b.withUi) out << "    ui:ui " << uri(kUiUri) << " ;\n";
  out << "    lv2:port [\n";
  audioPort(out, kPortIn, true, "in", "In");
  out << "    ] , [\n";
  audioPort(out, kPortOutLeft, false, "out_l", "Out left");
  out << "    ] , [\n";
  audioPort(out, kPortOutRight, false, "out_r", "Out right");
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
    const KT_Plugin::ParamInfo& p = KT_Plugin::param(i);
    std::string unit;
    if (!unitOf(p, unit)) {
      error = std::string("parameter '") + p.id + "' has the unit '" + p.unit + "', which LV2 has no name for";
      return {};
    }
    const float lo = std::min(p.minimum, p.maximum), hi = std::max(p.minimum, p.maximum);
    out << "    ] , [\n"
        << "        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << portOfParam(i) << " ;\n"
        << "        lv2:symbol " << literal(p.symbol) << " ;\n"
        << "        lv2:name " << literal(p.name) << " ;\n"
        << "        lv2:default " << decimal(p.defaultValue) << " ;\n"
        << "        lv2:minimum " << decimal(lo) << " ;\n"
        << "        lv2:maximum " << decimal(hi);
    // Switches step in every host: they never ramp through the middle.
    if (p.isSwitch) out << " ;\n        lv2:portProperty lv2:integer , lv2:toggled";
    if (!unit.empty()) out << " ;\n        units:unit " << unit;
    out << "\n";
  }
  out << "    ] , [\n"
      << "        a lv2:OutputPort , lv2:ControlPort ;\n"
      << "        lv2:index " << kPortLatency << " ;\n"
      << "        lv2:symbol \"latency\" ;\n"
      << "        lv2:name \"Latency\" ;\n"
      << "        lv2:designation lv2:latency ;\n"
      << "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
      << "        lv2:minimum 0 ;\n"
      << "        lv2:maximum 0 ;\n"
      << "        units:unit units:frame\n"
      << "    ] .\n";
  if (b.withUi) {
    // Embedded through ui:parent, or shown in a window of its own; idle
    // comes from the host, which the UI tells its size and its gestures.
    // The host's display scale arrives as the option ui:scaleFactor.
    out << "\n"
        << uri(kUiUri) << "\n"
        << "    a ui:X11UI ;\n"
        << "    lv2:optionalFeature ui:parent , ui:resize , ui:touch , ui:idleInterface , ui:noUserResize ,\n"
        << "        urid:map , opts:options ;\n"
        << "    opts:supportedOption ui:scaleFactor ;\n"
        << "    lv2:extensionData ui:idleInterface , ui:showInterface , opts:interface .\n";
  }
  return out.str();
}

std::string presetsTtl(const Bundle& b, std::string& error) {
  std::ostringstream out;
  out << header({"lv2", "pset", "rdfs"});
  for (const Preset& p : b.presets) {
    if (!validSlug(p.slug)) {
      error = "preset '" + p.label + "' has no slug of letters, digits and '-'";
      return {};
    }
    out << presetUri(p) << "\n"
        << "    a pset:Preset ;\n"
        << "    lv2:appliesTo " << uri(kPluginUri) << " ;\n"
        << "    rdfs:label " << literal(p.label) << " ;\n";
    if (!p.comment.empty()) out << "    rdfs:comment " << literal(p.comment) << " ;\n";
    out << "    lv2:port [\n";
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
      if (i) out << "    ] , [\n";
      out << "        lv2:symbol " << literal(KT_Plugin::param(i).symbol) << " ;\n"
          << "        pset:value " << decimal(p.values[static_cast<std::size_t>(i)]) << "\n";
    }
    out << "    ] .\n\n";
  }
  return out.str();
}

}  // namespace kt_lv2
