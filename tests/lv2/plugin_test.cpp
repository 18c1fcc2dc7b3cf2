// The LV2 bundle as a host reads it through lilv, and the plug-in run the
// way a host runs it, against the parameter table and KT_Plugin itself.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plugin/app/KT_App_factory.h"
#include "plugin/app/KT_Plugin.h"
#include "plugin/lv2/KT_Lv2_ports.h"
#include "plugin/lv2/KT_Lv2_ttl.h"
#include "resources/ventrix_resources.h"

namespace {

const bool g_resources = (ventrix_install_resources(), true);

// One world for the whole program: only this build's bundle in it.
class World {
 public:
  World() : world_(lilv_world_new()) {
    LilvNode* bundle = lilv_new_file_uri(world_, nullptr, VENTRIX_LV2_BUNDLE "/");
    lilv_world_load_bundle(world_, bundle);
    lilv_node_free(bundle);
    LilvNode* uri = lilv_new_uri(world_, kt_lv2::kPluginUri);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
  }
  ~World() {
    for (LilvNode* n : nodes_) lilv_node_free(n);
    lilv_world_free(world_);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  LilvWorld* world() const { return world_; }
  const LilvPlugin* plugin() const { return plugin_; }
  // A node that lives as long as the world.
  const LilvNode* uri(const char* text) {
    nodes_.push_back(lilv_new_uri(world_, text));
    return nodes_.back();
  }

 private:
  LilvWorld* world_;
  const LilvPlugin* plugin_ = nullptr;
  std::vector<LilvNode*> nodes_;
};

World& world() {
  static World w;
  return w;
}

const LilvPort* portOf(uint32_t index) { return lilv_plugin_get_port_by_index(world().plugin(), index); }

std::string symbolOf(const LilvPort* port) {
  return lilv_node_as_string(lilv_port_get_symbol(world().plugin(), port));
}

class Lv2Bundle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(world().plugin(), nullptr) << "no plug-in " << kt_lv2::kPluginUri << " in " VENTRIX_LV2_BUNDLE; }
};

TEST_F(Lv2Bundle, AsksNoFeatureOfItsHost) {
  LilvNodes* required = lilv_plugin_get_required_features(world().plugin());
  EXPECT_EQ(lilv_nodes_size(required), 0u);
  lilv_nodes_free(required);
  const std::string binary = lilv_node_as_uri(lilv_plugin_get_library_uri(world().plugin()));
  EXPECT_TRUE(binary.ends_with(std::string("/") + kt_lv2::kBinary)) << binary;
}

TEST_F(Lv2Bundle, OffersTheEditorAsAnX11UiThatAsksNoFeature) {
  LilvUIs* uis = lilv_plugin_get_uis(world().plugin());
  ASSERT_EQ(lilv_uis_size(uis), 1u);
  const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
  EXPECT_STREQ(lilv_node_as_uri(lilv_ui_get_uri(ui)), kt_lv2::kUiUri);
  EXPECT_TRUE(lilv_ui_is_a(ui, world().uri(LV2_UI__X11UI)));
  const std::string binary = lilv_node_as_uri(lilv_ui_get_binary_uri(ui));
  EXPECT_TRUE(binary.ends_with(std::string("/") + kt_lv2::kUiBinary)) << binary;
  const LilvNode* uri = lilv_ui_get_uri(ui);
  auto values = [&](const char* property) {
    std::set<std::string> out;
    LilvNodes* nodes = lilv_world_find_nodes(world().world(), uri, world().uri(property), nullptr);
    LILV_FOREACH (nodes, it, nodes) out.insert(lilv_node_as_uri(lilv_nodes_get(nodes, it)));
    lilv_nodes_free(nodes);
    return out;
  };
  EXPECT_TRUE(values(LV2_CORE__requiredFeature).empty());
  EXPECT_EQ(values(LV2_CORE__extensionData),
            (std::set<std::string>{LV2_UI__idleInterface, LV2_UI__showInterface, LV2_OPTIONS__interface}));
  EXPECT_EQ(values(LV2_OPTIONS__supportedOption), (std::set<std::string>{LV2_UI__scaleFactor}));
  const std::set<std::string> optional = values(LV2_CORE__optionalFeature);
  for (const char* f : {LV2_UI__parent, LV2_UI__resize, LV2_UI__touch, LV2_UI__idleInterface}) {
    EXPECT_EQ(optional.count(f), 1u) << f;
  }
  lilv_uis_free(uis);
}

TEST_F(Lv2Bundle, AudioPortsAndLatency) {
  const LilvPlugin* p = world().plugin();
  ASSERT_EQ(lilv_plugin_get_num_ports(p), uint32_t{kt_lv2::kPortCount});
  const LilvNode* audio = world().uri(LV2_CORE__AudioPort);
  const LilvNode* control = world().uri(LV2_CORE__ControlPort);
  const LilvNode* input = world().uri(LV2_CORE__InputPort);
  const LilvNode* output = world().uri(LV2_CORE__OutputPort);
  EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, audio, input, nullptr), 1u);
  EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, audio, output, nullptr), 2u);
  EXPECT_TRUE(lilv_port_is_a(p, portOf(kt_lv2::kPortIn), audio));
  EXPECT_TRUE(lilv_port_is_a(p, portOf(kt_lv2::kPortOutLeft), output));
  EXPECT_TRUE(lilv_port_is_a(p, portOf(kt_lv2::kPortOutRight), output));
  ASSERT_TRUE(lilv_plugin_has_latency(p));
  EXPECT_EQ(lilv_plugin_get_latency_port_index(p), uint32_t{kt_lv2::kPortLatency});
  EXPECT_TRUE(lilv_port_is_a(p, portOf(kt_lv2::kPortLatency), control));
  EXPECT_TRUE(lilv_port_is_a(p, portOf(kt_lv2::kPortLatency), output));

  std::set<std::string> symbols;
  for (uint32_t i = 0; i < kt_lv2::kPortCount; ++i) symbols.insert(symbolOf(portOf(i)));
  EXPECT_EQ(symbols.size(), std::size_t{kt_lv2::kPortCount}) << "two ports share a symbol";
}

TEST_F(Lv2Bundle, ControlPortsFollowTheParameterTable) {
  const LilvPlugin* p = world().plugin();
  const LilvNode* control = world().uri(LV2_CORE__ControlPort);
  const LilvNode* input = world().uri(LV2_CORE__InputPort);
  const LilvNode* toggled = world().uri(LV2_CORE__toggled);
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
    const KT_Plugin::ParamInfo& info = KT_Plugin::param(i);
    SCOPED_TRACE(info.id);
    const LilvPort* port = portOf(kt_lv2::portOfParam(i));
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(lilv_port_is_a(p, port, control) && lilv_port_is_a(p, port, input));
    EXPECT_EQ(symbolOf(port), info.symbol);
    LilvNode* name = lilv_port_get_name(p, port);
    EXPECT_STREQ(lilv_node_as_string(name), info.name);
    lilv_node_free(name);
    LilvNode *def = nullptr, *mn = nullptr, *mx = nullptr;
    lilv_port_get_range(p, port, &def, &mn, &mx);
    ASSERT_TRUE(def && mn && mx);
    // Read back as a host reads them, the numbers are the table's floats.
    EXPECT_EQ(lilv_node_as_float(def), info.defaultValue);
    EXPECT_EQ(lilv_node_as_float(mn), std::min(info.minimum, info.maximum));
    EXPECT_EQ(lilv_node_as_float(mx), std::max(info.minimum, info.maximum));
    lilv_node_free(def);
    lilv_node_free(mn);
    lilv_node_free(mx);
    EXPECT_EQ(lilv_port_has_property(p, port, toggled), info.isSwitch);
  }
}

TEST_F(Lv2Bundle, UnitsDescribeThePlainValues) {
  // Values the editor shows as percentages are ratios; switches have no unit.
  const struct {
    const char* symbol;
    const char* unit;  // null: none
  } cases[] = {
      {"tone_1", LV2_UNITS__hz},      {"outtone_3", LV2_UNITS__hz},   {"cutoff_2", LV2_UNITS__db},
      {"level_1", LV2_UNITS__db},     {"band_1", LV2_UNITS__coef},    {"outband_2", LV2_UNITS__coef},
      {"knee_3", LV2_UNITS__coef},    {"feedback_1", LV2_UNITS__coef}, {"distort", nullptr},
      {"asym_2", nullptr},
  };
  const LilvPlugin* p = world().plugin();
  const LilvNode* unitProperty = world().uri(LV2_UNITS__unit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    const int32_t index = [&] {
      for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
        if (std::strcmp(KT_Plugin::param(i).symbol, c.symbol) == 0) return i;
      }
      return -1;
    }();
    ASSERT_GE(index, 0);
    LilvNodes* units = lilv_port_get_value(p, portOf(kt_lv2::portOfParam(index)), unitProperty);
    if (!c.unit) {
      EXPECT_EQ(lilv_nodes_size(units), 0u);
    } else {
      ASSERT_EQ(lilv_nodes_size(units), 1u);
      EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(units)), c.unit);
    }
    lilv_nodes_free(units);
  }
}

// URIDs for lilv's state: numbered in order of first use.
struct UridMap {
  std::vector<std::string> uris;
  LV2_URID_Map map{this, &UridMap::mapUri};
  static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto* self = static_cast<UridMap*>(handle);
    auto it = std::find(self->uris.begin(), self->uris.end(), uri);
    if (it == self->uris.end()) it = self->uris.insert(self->uris.end(), uri);
    return static_cast<LV2_URID>(it - self->uris.begin() + 1);
  }
};

// The factory presets, as hosts read them: each under its program's name
// with the values its row gives (the others at their defaults).
TEST_F(Lv2Bundle, FactoryPresetsHoldTheirValues) {
  const LilvNode* presetClass = world().uri(LV2_PRESETS__Preset);
  LilvNodes* presets = lilv_plugin_get_related(world().plugin(), presetClass);
  ASSERT_EQ(lilv_nodes_size(presets), static_cast<unsigned>(KT_Plugin::numPrograms));
  std::map<std::string, std::map<std::string, float>> found;
  UridMap urids;
  int files = 0;
  LILV_FOREACH(nodes, it, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, it);
    // They share one file: the first load reads it.
    const int read = lilv_world_load_resource(world().world(), preset);
    EXPECT_GE(read, 0);
    files += read;
    LilvNodes* labels = lilv_world_find_nodes(world().world(), preset, world().uri(LILV_NS_RDFS "label"), nullptr);
    ASSERT_EQ(lilv_nodes_size(labels), 1u);
    const std::string label = lilv_node_as_string(lilv_nodes_get_first(labels));
    lilv_nodes_free(labels);
    LilvState* state = lilv_state_new_from_world(world().world(), &urids.map, preset);
    ASSERT_NE(state, nullptr) << label;
    struct Seen {
      UridMap* urids;
      std::map<std::string, float> values;
    } seen{&urids, {}};
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
          auto* s = static_cast<Seen*>(data);
          if (type == UridMap::mapUri(s->urids, LV2_ATOM__Float) && size == sizeof(float)) {
            s->values[symbol] = *static_cast<const float*>(value);
          }
        },
        &seen);
    lilv_state_free(state);
    found[label] = seen.values;
  }
  lilv_nodes_free(presets);
  EXPECT_GT(files, 0);

  for (int32_t k = 0; k < KT_Plugin::numPrograms; ++k) {
    SCOPED_TRACE(KT_Plugin::programName(k));
    const auto it = found.find(KT_Plugin::programName(k));
    ASSERT_NE(it, found.end());
    ASSERT_EQ(it->second.size(), std::size_t{KT_Plugin::numParams});
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
      const KT_Plugin::ParamInfo& info = KT_Plugin::param(i);
      EXPECT_EQ(it->second.at(info.symbol), kt_app::factory::valueOf(kt_app::factory::kPresets[k], i)) << info.id;
    }
  }
}

TEST(Lv2Ttl, DecimalsReadBackToTheSameFloat) {
  for (float v : {0.0f, 1.0f, -72.0f, -12.1f, 0.01f, 0.001f, 0.16f, 909.0f, 1e-7f, 3e9f,
                  std::numeric_limits<float>::denorm_min()}) {
    const std::string text = kt_lv2::decimal(v);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find('.'), std::string::npos);  // a Turtle decimal, not an integer
    EXPECT_EQ(text.find('e'), std::string::npos);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), v);
  }
}

TEST(Lv2Ttl, PresetWithoutSlugIsRefused) {
  kt_lv2::Bundle bundle;
  bundle.presets = kt_lv2::bundlePresets();
  bundle.presets.push_back({"bad slug", "Crunch", {}});
  std::string error;
  EXPECT_TRUE(kt_lv2::manifestTtl(bundle, error).empty());
  EXPECT_NE(error.find("Crunch"), std::string::npos) << error;
  error.clear();
  EXPECT_TRUE(kt_lv2::presetsTtl(bundle, error).empty());
  EXPECT_NE(error.find("Crunch"), std::string::npos) << error;
}

// --- The plug-in run through lilv, against KT_Plugin driven directly ---

struct ControlChange {
  int32_t block;  // before this block
  const char* symbol;
  float value;
};

struct RunCase {
  const char* name;
  bool inPlace;  // the host hands the input buffer as the left output
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class Lv2Run : public ::testing::TestWithParam<RunCase> {};

int32_t indexOfSymbol(const char* symbol) {
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
    if (std::strcmp(KT_Plugin::param(i).symbol, symbol) == 0) return i;
  }
  return -1;
}

std::vector<float> testSignal(std::size_t frames, double rate) {
  std::vector<float> s(frames);
  uint32_t noise = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    s[i] = static_cast<float>(0.6 * std::sin(2 * M_PI * 196 * t) * std::exp(-3 * std::fmod(t, 0.25)) +
                              0.02 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5));
  }
  return s;
}

TEST_P(Lv2Run, RendersAsThePluginWithChangesAtBlockStarts) {
  ASSERT_NE(world().plugin(), nullptr);
  const double rate = 44100;
  // Blocks of uneven lengths, one longer than the application's sub-block.
  const std::vector<uint32_t> blocks = {1, 64, 700, 512, 33, 2048, 128, 4096, 256};
  // Values outside the range are limited; a NaN is no value and changes nothing.
  const ControlChange changes[] = {
      {1, "level_1", -24.0f},  {2, "cutoff_2", -36.0f},  {3, "speaker", 0.0f},
      {3, "tone_1", 1500.0f},  {4, "asym_2", 1.0f},      {5, "cutoff_3", -100.0f},
      {6, "knee_1", std::nanf("")}, {6, "state_2", 0.0f}, {7, "speaker", 1.0f},
      {7, "distort", 0.0f},    {8, "distort", 1.0f},
  };
  std::size_t total = 0;
  for (uint32_t b : blocks) total += b;
  const std::vector<float> input = testSignal(total, rate);

  LilvInstance* instance = lilv_plugin_instantiate(world().plugin(), rate, nullptr);
  ASSERT_NE(instance, nullptr);
  float controls[KT_Plugin::numParams];
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
    controls[i] = KT_Plugin::param(i).defaultValue;
    lilv_instance_connect_port(instance, kt_lv2::portOfParam(i), &controls[i]);
  }
  float latency = -1.0f;
  lilv_instance_connect_port(instance, kt_lv2::kPortLatency, &latency);
  lilv_instance_activate(instance);

  KT_Plugin reference;
  ASSERT_TRUE(reference.setSampleRate(rate));
  reference.reset();

  std::vector<float> inBuf, left, right, wantLeft, wantRight;
  std::size_t at = 0;
  for (int32_t k = 0; k < static_cast<int32_t>(blocks.size()); ++k) {
    for (const ControlChange& c : changes) {
      if (c.block != k) continue;
      const int32_t index = indexOfSymbol(c.symbol);
      ASSERT_GE(index, 0) << c.symbol;
      controls[index] = c.value;
      reference.setPlain(index, c.value);
    }
    const uint32_t n = blocks[static_cast<std::size_t>(k)];
    inBuf.assign(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + n));
    right.assign(n, 0.0f);
    left.assign(n, 0.0f);
    float* leftOut = GetParam().inPlace ? inBuf.data() : left.data();
    lilv_instance_connect_port(instance, kt_lv2::kPortIn, inBuf.data());
    lilv_instance_connect_port(instance, kt_lv2::kPortOutLeft, leftOut);
    lilv_instance_connect_port(instance, kt_lv2::kPortOutRight, right.data());
    lilv_instance_run(instance, n);

    wantLeft.assign(n, 0.0f);
    wantRight.assign(n, 0.0f);
    reference.process(input.data() + at, wantLeft.data(), wantRight.data(), static_cast<int32_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(leftOut[i]), std::bit_cast<uint32_t>(wantLeft[i]))
          << "block " << k << " frame " << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(right[i]), std::bit_cast<uint32_t>(wantRight[i]))
          << "block " << k << " frame " << i;
    }
    at += n;
  }
  EXPECT_EQ(latency, 0.0f);
  // A limited value reads back as its limit on the reference's side.
  EXPECT_EQ(reference.plain(indexOfSymbol("cutoff_3")), -72.0f);
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
}

INSTANTIATE_TEST_SUITE_P(Buffers, Lv2Run,
                         ::testing::Values(RunCase{"separate", false}, RunCase{"in_place", true}),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST(Lv2Instance, ActivationStartsFromSilence) {
  ASSERT_NE(world().plugin(), nullptr);
  LilvInstance* instance = lilv_plugin_instantiate(world().plugin(), 48000, nullptr);
  ASSERT_NE(instance, nullptr);
  float controls[KT_Plugin::numParams];
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
    controls[i] = KT_Plugin::param(i).defaultValue;
    lilv_instance_connect_port(instance, kt_lv2::portOfParam(i), &controls[i]);
  }
  const std::vector<float> input = testSignal(4096, 48000);
  std::vector<float> first(4096), second(4096), right(4096), scratch(4096);
  lilv_instance_connect_port(instance, kt_lv2::kPortIn, const_cast<float*>(input.data()));
  lilv_instance_connect_port(instance, kt_lv2::kPortOutRight, right.data());
  lilv_instance_connect_port(instance, kt_lv2::kPortLatency, nullptr);
  lilv_instance_activate(instance);
  lilv_instance_connect_port(instance, kt_lv2::kPortOutLeft, first.data());
  lilv_instance_run(instance, 4096);
  lilv_instance_connect_port(instance, kt_lv2::kPortOutLeft, scratch.data());
  lilv_instance_run(instance, 4096);  // filters ringing with the signal
  lilv_instance_deactivate(instance);
  lilv_instance_activate(instance);
  lilv_instance_connect_port(instance, kt_lv2::kPortOutLeft, second.data());
  lilv_instance_run(instance, 4096);
  EXPECT_EQ(first, second) << "state of the last run survived the new activation";
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
}

TEST(Lv2Instance, RefusesRatesItCannotRunAt) {
  ASSERT_NE(world().plugin(), nullptr);
  for (double rate : {0.0, -44100.0, 1e12}) {
    SCOPED_TRACE(rate);
    ::testing::internal::CaptureStderr();
    LilvInstance* instance = lilv_plugin_instantiate(world().plugin(), rate, nullptr);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(instance, nullptr);
    if (instance) lilv_instance_free(instance);
    EXPECT_NE(said.find("Ventrix: cannot run at a sample rate"), std::string::npos) << said;
  }
}

}  // namespace
