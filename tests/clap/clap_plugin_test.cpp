// Ventrix.clap as our own CLAP host drives it: the entry and descriptor,
// ports, parameters and their texts, output bit for bit equal to the VST 2
// module's at the same settings and automation, the state into a fresh
// instance, parameter events flooding in while processing, and the thread
// rules, which the plug-in checks through the host's thread-check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin/app/KT_App_factory.h"
#include "plugin/app/KT_App_param_table.h"
#include "plugin/app/KT_App_preset_format.h"
#include "tests/clap/clap_host.h"
#include "tools/common/random.h"

namespace {

using clap_test::Host;
using clap_test::InputEvents;
using clap_test::Instance;
using clap_test::Module;
using clap_test::OutputEvents;

// CLAP counts and indexes parameters with uint32_t while the table functions take int32_t, hence
// the casts back at each call into kt_app below.
constexpr uint32_t kParams = static_cast<uint32_t>(kt_app::kParamCount);

using Random = kt_tools::SplitMix64;

// Noise whose level changes now and then, up to twice full scale.
std::vector<float> signal(std::size_t n, uint64_t seed) {
  // The draw below picks among exactly these five, so below(5) has to change with the array. 0.0
  // gives stretches of silence, 2.0 overloads the input.
  static constexpr float kLevels[] = {0.0f, 0.01f, 0.25f, 1.0f, 2.0f};
  // The seed alone decides the result: the same n and seed give the same samples, which lets two
  // instances be fed the same input and compared.
  Random r{seed};
  std::vector<float> out(n);
  float level = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    // The test is true at i = 0 as well, so a level is drawn before the first sample. A signal of
    // 6000 samples draws four levels, at 0, 1500, 3000 and 4500.
    if (i % 1500 == 0) level = kLevels[r.below(5)];
    // The upper 32 bits, read as a signed integer, are scaled by 2^-31 to -1..1: 0x40000000
    // becomes 0.5 and 0x80000000 becomes -1.0. The level then scales that.
    out[i] = static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(r.next() >> 32))) * 0x1p-31f * level;
  }
  return out;
}

// The table's kind decides, so the test of the stepped flag compares the plug-in with the table
// and not with a second list kept here.
bool isSwitch(uint32_t index) { return kt_app::rowOfIndex(static_cast<int32_t>(index)).kind == kt_app::KIND_SWITCH; }

// One module is loaded for a whole suite, while each test gets a host of its own, so logs and
// counters start afresh. Instances are locals of the test body and are gone before TearDown runs,
// so whatever they log while being destroyed is still checked there.
class ClapPlugin : public ::testing::Test {
 protected:
  // Render derives from this fixture but is a suite of its own; it comes through here again and
  // loads the module anew after the other suite has deleted it.
  static void SetUpTestSuite() { module_ = new Module(VENTRIX_CLAP); }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }
  // A fatal failure in SetUp makes googletest skip the test body, so no test runs into the null
  // entry or factory of a module that failed to load.
  void SetUp() override { ASSERT_TRUE(module_->ok()) << VENTRIX_CLAP << ": " << module_->why(); }
  // A host that keeps to the thread rules hears of no misbehaviour.
  void TearDown() override {
    if (checkThreads) {
      EXPECT_EQ(host.logged(CLAP_LOG_HOST_MISBEHAVING), std::vector<std::string>{});
    }
  }
  const Module& module() const { return *module_; }

  Host host;
  // Tests that call from the wrong thread on purpose, or run without the usual thread roles, set
  // this to false; otherwise TearDown would fail them for the very lines they provoke.
  bool checkThreads = true;

 private:
  static Module* module_;
};

Module* ClapPlugin::module_ = nullptr;

TEST_F(ClapPlugin, EntryFactoryAndDescriptor) {
  const clap_plugin_entry* entry = module().entry;
  EXPECT_TRUE(clap_version_is_compatible(entry->clap_version));
  // Factory ids match as whole strings: this one is neither of the two ids that the preset test
  // below asks for with success, so the answer is null.
  EXPECT_EQ(entry->get_factory("clap.preset-discovery-factory"), nullptr);
  const clap_plugin_factory* f = module().factory;
  ASSERT_EQ(f->get_plugin_count(f), 1u);
  // With a count of 1 the only valid index is 0, and 1 is the first one past the end.
  EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
  const clap_plugin_descriptor* d = f->get_plugin_descriptor(f, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->id, "com.northbank-audio.ventrix");
  EXPECT_STREQ(d->name, "Ventrix");
  EXPECT_STREQ(d->vendor, "Northbank Audio");
  EXPECT_STREQ(d->version, "1.0.0");
  std::set<std::string> features;
  // The feature list ends with a null pointer. The check of p itself lets a missing list fail the
  // expectations below instead of crashing the loop.
  for (const char* const* p = d->features; p && *p; ++p) features.insert(*p);
  EXPECT_TRUE(features.count("audio-effect"));
  EXPECT_FALSE(features.count("instrument"));
  EXPECT_EQ(f->create_plugin(f, host.record(), "com.northbank-audio.other"), nullptr);
  // Only the version differs from the host that every other test uses, so the refusal can have no
  // other cause. CLAP counts versions below major 1 as incompatible.
  clap_host old = *host.record();
  old.clap_version = {0, 9, 0};
  EXPECT_EQ(f->create_plugin(f, &old, d->id), nullptr);
}

// The factory presets through the preset-discovery factory, as a host's
// indexer lists them, and loaded by the plug-in from their load keys.
struct Indexer {
  // The record hands the provider a pointer back to this object, and the callback finds it again
  // through indexer_data. An Indexer must therefore stay where it was built: a copy's record would
  // still write into the first object.
  clap_preset_discovery_indexer record{};
  std::vector<clap_preset_discovery_location> locations;
  std::vector<std::string> locationNames;
  Indexer() {
    // Lambdas without captures convert to the C function pointers the record needs. Only
    // declare_location is filled in afterwards; the other callbacks stay null, so a provider that
    // called one of them would crash the test.
    record = {CLAP_VERSION, "test indexer", "", "", "", this, nullptr, nullptr, nullptr, nullptr};
    record.declare_location = [](const clap_preset_discovery_indexer* i, const clap_preset_discovery_location* l) {
      auto* self = static_cast<Indexer*>(i->indexer_data);
      // This copies the struct but not the strings it points to. The name is therefore also kept
      // as a string of its own, with a null name stored as empty.
      self->locations.push_back(*l);
      self->locationNames.push_back(l->name ? l->name : "");
      return true;
    };
  }
};

// One preset as the provider described it, with its texts copied, since the pointers are only
// handed over for the length of each callback.
struct Listed {
  std::string name, key, description;
  std::vector<std::string> pluginIds;
  uint32_t flags = 0;
};

// Collects what get_metadata reports. The provider must call begin_preset before the callbacks
// that add details, as those write to presets.back(), which is undefined while the list is empty.
// Like Indexer, it must not be copied or moved once its record is in use.
struct Receiver {
  clap_preset_discovery_metadata_receiver record{};
  std::vector<Listed> presets;
  std::size_t stopAfter = SIZE_MAX;
  Receiver() {
    record.receiver_data = this;
    record.begin_preset = [](const clap_preset_discovery_metadata_receiver* r, const char* name, const char* key) {
      auto* self = static_cast<Receiver*>(r->receiver_data);
      // The limit is checked before anything is stored. With stopAfter = 2 the third call returns
      // false and leaves two presets; the default SIZE_MAX accepts them all.
      if (self->presets.size() >= self->stopAfter) return false;
      self->presets.push_back({name ? name : "", key ? key : "", "", {}, 0});
      return true;
    };
    record.add_plugin_id = [](const clap_preset_discovery_metadata_receiver* r, const clap_universal_plugin_id* id) {
      // The ABI and the id are joined, as in "clap:" followed by the plug-in's id, so one
      // comparison covers both.
      static_cast<Receiver*>(r->receiver_data)->presets.back().pluginIds.push_back(std::string(id->abi) + ":" + id->id);
    };
    record.set_flags = [](const clap_preset_discovery_metadata_receiver* r, uint32_t flags) {
      static_cast<Receiver*>(r->receiver_data)->presets.back().flags = flags;
    };
    record.set_description = [](const clap_preset_discovery_metadata_receiver* r, const char* d) {
      static_cast<Receiver*>(r->receiver_data)->presets.back().description = d;
    };
  }
};

TEST_F(ClapPlugin, FactoryPresetsAreDiscoveredAndLoaded) {
  const auto* f = static_cast<const clap_preset_discovery_factory*>(
      module().entry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
  ASSERT_NE(f, nullptr);
  // Hosts that know only the older id must get the very same factory, so the pointers are compared
  // and not just checked for null.
  EXPECT_EQ(module().entry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT), f);
  ASSERT_EQ(f->count(f), 1u);
  const clap_preset_discovery_provider_descriptor* d = f->get_descriptor(f, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(f->get_descriptor(f, 1), nullptr);
  Indexer indexer;
  EXPECT_EQ(f->create(f, &indexer.record, "no.such.provider"), nullptr);
  // A provider has a fixed life: create, then init, during which it declares its locations to the
  // indexer, then get_metadata as often as wanted, and destroy at the end.
  const clap_preset_discovery_provider* p = f->create(f, &indexer.record, d->id);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->init(p));
  ASSERT_EQ(indexer.locations.size(), 1u);
  EXPECT_EQ(indexer.locations[0].kind, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN);
  // The presets live inside the plug-in, so the location has no path. The same kind and null
  // location are then passed to get_metadata and from_location.
  EXPECT_EQ(indexer.locations[0].location, nullptr);
  EXPECT_EQ(indexer.locations[0].flags, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);

  Receiver all;
  ASSERT_TRUE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &all.record));
  ASSERT_EQ(all.presets.size(), static_cast<std::size_t>(kt_app::factory::kCount));
  // Presets must arrive in the order of the factory table, as entry k of the list is compared with
  // row k.
  for (std::size_t k = 0; k < all.presets.size(); ++k) {
    const Listed& l = all.presets[k];
    SCOPED_TRACE(l.name);
    EXPECT_EQ(l.name, kt_app::factory::kPresets[k].name);
    EXPECT_EQ(l.key, kt_app::factory::kPresets[k].slug);
    EXPECT_EQ(l.description, kt_app::factory::kPresets[k].description);
    EXPECT_EQ(l.pluginIds, std::vector<std::string>{std::string("clap:") + module().factory->get_plugin_descriptor(module().factory, 0)->id});
    EXPECT_EQ(l.flags, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
  }
  Receiver few;
  few.stopAfter = 2;
  // Stopping early is the receiver's choice and no error, so the call still returns true.
  EXPECT_TRUE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &few.record));
  EXPECT_EQ(few.presets.size(), 2u) << "a receiver that wants no more is told no more";
  Receiver none;
  // The provider only knows the location inside the plug-in. A file is refused before begin_preset
  // is called, which is why the list stays empty.
  EXPECT_FALSE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/x.zelk", &none.record));
  EXPECT_TRUE(none.presets.empty());
  p->destroy(p);

  // Loading: the preset's values, which the host reads afresh; no edits.
  Instance a(module(), host);
  ASSERT_TRUE(a.ok());
  const auto* load = a.extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(a.extension<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD_COMPAT), load);
  // The last preset, so that a lookup which stops one short of the end of the table would be
  // noticed.
  const int32_t k = kt_app::factory::kCount - 1;
  const std::string key(kt_app::factory::kPresets[k].slug);
  host.rescans = 0;
  ASSERT_TRUE(load->from_location(a.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, key.c_str()));
  EXPECT_EQ(host.presetsLoaded, std::vector<std::string>{key});
  EXPECT_TRUE(host.rescanFlags & CLAP_PARAM_RESCAN_VALUES);
  for (uint32_t i = 0; i < kParams; ++i) {
    // The comparison is exact: loading may not round or convert a value on its way from the table
    // to the host.
    EXPECT_EQ(a.value(a.paramId(i)), kt_app::factory::valueOf(kt_app::factory::kPresets[k], static_cast<int32_t>(i))) << i;
  }
  OutputEvents out;
  a.flush(InputEvents(), &out);
  EXPECT_TRUE(out.events.empty());
  // Two ways to fail: an unknown key in the right location, then a known key in the wrong one.
  // Each reports its load key to the host, in the order of the calls, as the list of errors shows.
  EXPECT_FALSE(load->from_location(a.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "no-such-preset"));
  EXPECT_FALSE(load->from_location(a.plugin, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/x.zelk", key.c_str()));
  EXPECT_EQ(host.presetErrors, (std::vector<std::string>{"no-such-preset", key}));
}

TEST_F(ClapPlugin, PortsLatencyAndNoNotePorts) {
  Instance p(module(), host);
  ASSERT_TRUE(p.ok());
  const auto* ports = p.extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
  ASSERT_NE(ports, nullptr);
  struct Case {
    bool input;
    uint32_t channels;
    const char* type;
  };
  // One mono input and one stereo output, which is also the layout that the calls to process use:
  // one input pointer, two output pointers.
  for (const Case& c : {Case{true, 1, "mono"}, Case{false, 2, "stereo"}}) {
    SCOPED_TRACE(c.input ? "input" : "output");
    EXPECT_EQ(ports->count(p.plugin, c.input), 1u);
    clap_audio_port_info info{};
    ASSERT_TRUE(ports->get(p.plugin, 0, c.input, &info));
    EXPECT_EQ(info.channel_count, c.channels);
    EXPECT_STREQ(info.port_type, c.type);
    EXPECT_TRUE(info.flags & CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_FALSE(info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS);
    EXPECT_GT(std::strlen(info.name), 0u);
    EXPECT_FALSE(ports->get(p.plugin, 1, c.input, &info));
  }
  const auto* notes = p.extension<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS);
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->count(p.plugin, true), 0u);
  EXPECT_EQ(notes->count(p.plugin, false), 0u);
  const auto* latency = p.extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
  ASSERT_NE(latency, nullptr);
  // CLAP lets a host ask for the latency only while the plug-in is active or being activated, so
  // activation comes first.
  ASSERT_TRUE(p.activate(48000));
  EXPECT_EQ(latency->get(p.plugin), 0u);
  EXPECT_NE(p.state, nullptr);
  // An extension the plug-in does not offer gives null rather than a stub.
  EXPECT_EQ(p.extension<void>("clap.voice-info"), nullptr);
}

TEST_F(ClapPlugin, ParameterInfoFollowsTheTable) {
  Instance p(module(), host);
  ASSERT_TRUE(p.ok() && p.params);
  ASSERT_EQ(p.params->count(p.plugin), kParams);
  std::set<clap_id> ids;
  std::set<std::string> names;
  for (uint32_t i = 0; i < kParams; ++i) {
    SCOPED_TRACE(i);
    clap_param_info info{};
    ASSERT_TRUE(p.params->get_info(p.plugin, i, &info));
    EXPECT_NE(info.id, CLAP_INVALID_ID);
    ids.insert(info.id);
    names.insert(info.name);
    EXPECT_TRUE(info.flags & CLAP_PARAM_IS_AUTOMATABLE);
    // Stepped in both directions: each switch must have the flag and no other parameter may have
    // it.
    EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, isSwitch(i));
    EXPECT_FALSE(info.flags & (CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_BYPASS));
    const kt_app::ParamRow& r = kt_app::rowOfIndex(static_cast<int32_t>(i));
    // The table may give a range from high to low, while CLAP wants the minimum below the maximum.
    // Taking the smaller and larger end covers both orders.
    EXPECT_EQ(info.min_value, std::fmin(r.rangeMin, r.rangeMax));
    EXPECT_EQ(info.max_value, std::fmax(r.rangeMin, r.rangeMax));
    // Defaults are stored per group, so the index is made relative to the group's first parameter:
    // one that lies two places after it reads defaults[2].
    const int32_t band = static_cast<int32_t>(i) - kt_app::firstIndex(kt_app::groupOf(r));
    EXPECT_EQ(info.default_value, static_cast<double>(r.defaults[band]));
    // An instance that has just been created reports its defaults before anything is set or
    // activated.
    EXPECT_EQ(p.value(info.id), info.default_value);
  }
  // Sets drop duplicates, so a size equal to the count proves that no two parameters share an id,
  // and likewise for names.
  EXPECT_EQ(ids.size(), kParams);
  EXPECT_EQ(names.size(), kParams);
  clap_param_info info{};
  EXPECT_FALSE(p.params->get_info(p.plugin, kParams, &info));
  double v = 0;
  EXPECT_FALSE(p.params->get_value(p.plugin, CLAP_INVALID_ID, &v));
}

// The ids are the hosts' keys to saved projects and automation: they may
// never change.
TEST_F(ClapPlugin, ParameterIdsAreStable) {
  Instance p(module(), host);
  ASSERT_TRUE(p.ok());
  struct Case {
    uint32_t index;
    const char* name;
    clap_id id;
  };
  // From the identifiers "distort", "tone.1", "cutoff.3" and "speaker".
  const Case cases[] = {{0, "Distortion state", 0x453843dcu},
                        {4, "Tone 1", 0x50565ea4u},
                        {12, "Cutoff 3", 0x5791d4bbu},
                        {31, "Speaker", 0x6849a642u}};
  // The cases are looked up by index, so they pin down the position and the name as well as the
  // id. A parameter inserted before one of them fails here even if all ids stay the same.
  for (const Case& c : cases) {
    clap_param_info info{};
    ASSERT_TRUE(p.params->get_info(p.plugin, c.index, &info));
    EXPECT_STREQ(info.name, c.name);
    EXPECT_EQ(info.id, c.id) << c.name;
  }
}

TEST_F(ClapPlugin, ValueTextsAreTheEditorsAndReadBack) {
  Instance p(module(), host);
  ASSERT_TRUE(p.ok());
  struct Case {
    int32_t index;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {kt_app::firstIndex(kt_app::group("tone")), 800.0, "800 Hz"},
      {kt_app::firstIndex(kt_app::group("cutoff")), -36.0, "-36.0 dB"},
      {kt_app::firstIndex(kt_app::group("knee")), 0.01f, "1 %"},
      {kt_app::firstIndex(kt_app::group("band")) + 2, 0.6f, "60 %"},
      {kt_app::firstIndex(kt_app::group("level")) + 1, -12.1f, "-12.1 dB"},
      {kt_app::firstIndex(kt_app::group("speaker")), 1.0, "On"},
      {kt_app::firstIndex(kt_app::group("asym")), 0.0, "Off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const clap_id id = p.paramId(static_cast<uint32_t>(c.index));
    char text[64] = {};
    ASSERT_TRUE(p.params->value_to_text(p.plugin, id, c.value, text, sizeof text));
    EXPECT_STREQ(text, c.text);
    // Starts at a value that no case expects, so a call that returns true without writing its
    // result fails the comparison.
    double back = -1;
    ASSERT_TRUE(p.params->text_to_value(p.plugin, id, text, &back));
    // A text holds fewer digits than the value, so some loss is allowed: 1 % of the value plus
    // 0.001. For 800 Hz that is 8.001; for "Off", whose value is 0, only the 0.001 remains.
    EXPECT_NEAR(back, c.value, std::fabs(c.value) * 0.01 + 0.001);
  }
  // A field too small for the text gets what fits.
  const clap_id tone = p.paramId(static_cast<uint32_t>(kt_app::firstIndex(kt_app::group("tone"))));
  // Filled with 'x' so that a missing terminator would show. Four bytes hold three characters and
  // the final zero, so the text of 1234 is cut to "123".
  char small[4] = {'x', 'x', 'x', 'x'};
  ASSERT_TRUE(p.params->value_to_text(p.plugin, tone, 1234.0, small, sizeof small));
  EXPECT_STREQ(small, "123");
  double v = 0;
  EXPECT_FALSE(p.params->text_to_value(p.plugin, tone, "loud", &v));
  EXPECT_FALSE(p.params->text_to_value(p.plugin, CLAP_INVALID_ID, "800", &v));
  char text[16];
  EXPECT_FALSE(p.params->value_to_text(p.plugin, CLAP_INVALID_ID, 1.0, text, sizeof text));
  // NaN has no text, so the call fails even though the parameter itself is known.
  EXPECT_FALSE(p.params->value_to_text(p.plugin, tone, NAN, text, sizeof text));
}

TEST_F(ClapPlugin, ActivationRefusesRatesItCannotRun) {
  Instance p(module(), host);
  ASSERT_TRUE(p.ok());
  // NaN needs a case of its own: every comparison with it is false, so a check that only asks
  // whether the rate is too low or too high would let it through.
  for (double rate : {0.0, -44100.0, 1e12, static_cast<double>(NAN)}) {
    SCOPED_TRACE(rate);
    EXPECT_FALSE(p.activate(rate));
  }
  const auto errors = host.logged(CLAP_LOG_ERROR);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find("sample rate"), std::string::npos) << errors[0];
  // A refused activation must leave the instance usable: the same one then starts at an ordinary
  // rate.
  EXPECT_TRUE(p.activate(44100));
}

// Settings and automation given to both formats the way each takes them:
// the VST 2 module gets the host value x between shorter blocks, the CLAP
// module the parameter's value for x as events inside whole blocks.
struct RenderCase {
  int32_t rate;
  uint32_t block;
  uint64_t seed;
};

// googletest finds this overload by the argument's type and uses it in its messages; without it
// the case would be printed as raw bytes.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.rate << " Hz, blocks of " << c.block; }

// ClapPlugin already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class Render : public ClapPlugin, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(Render, EqualsTheVst2ModuleBitForBit) {
  const RenderCase c = GetParam();
  clap_test::Vst2 vst(VENTRIX_VST);
  ASSERT_TRUE(vst.ok()) << VENTRIX_VST << ": " << vst.why();
  Instance p(module(), host);
  ASSERT_TRUE(p.ok());
  std::vector<clap_id> ids(kParams);
  for (uint32_t i = 0; i < kParams; ++i) ids[i] = p.paramId(i);

  // A single generator drives settings, times and changes, so the order of the draws is part of
  // the case: an extra draw anywhere alters everything after it, identically for both formats.
  Random random{c.seed};
  InputEvents start;
  vst.dispatch(effOpen);
  vst.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(c.rate));
  vst.dispatch(effSetBlockSize, 0, static_cast<intptr_t>(c.block));
  // Each format gets the same setting in its own terms: x itself for VST 2, and for CLAP the plain
  // value that x stands for, as an event at time 0.
  for (uint32_t i = 0; i < kParams; ++i) {
    const float x = random.unit();
    vst.effect->setParameter(vst.effect, static_cast<int32_t>(i), x);
    start.value(0, ids[i], clap_test::plainOfNormalized(static_cast<int32_t>(i), x));
  }
  vst.dispatch(effMainsChanged, 0, 1);
  vst.dispatch(effStartProcess);
  // The flush comes before activation, just as the VST 2 module was set before it was switched on.
  // Both thus enter their first block with the same settings already in place.
  p.flush(start);
  ASSERT_TRUE(p.activate(c.rate, c.block));

  // At least four blocks, however large they are. For the largest block in use, 4 * 4096 = 16384
  // is below 24000, so each case listed below renders 24000 samples.
  const std::size_t frames = std::max<std::size_t>(24000, 4 * c.block);
  const std::vector<float> in = signal(frames, c.seed);
  std::vector<float> vl(c.block), vr(c.block), cl(c.block), cr(c.block);
  std::size_t changes = 0, sounding = 0;
  for (std::size_t done = 0; done < frames;) {
    // The last block may be shorter: blocks of 511 leave 494 samples after 46 full ones, so a
    // block below the announced maximum is tested too.
    const auto n = static_cast<uint32_t>(std::min<std::size_t>(c.block, frames - done));
    // A few changes at sorted times in some blocks, two at the same time now and then.
    std::vector<std::pair<uint32_t, uint32_t>> at;
    // About one block in three gets changes, one to four of them. Times are drawn below n, the
    // real length of this block, so none falls outside it.
    if (random.below(3) == 0) {
      for (uint32_t k = 1 + random.below(4); k > 0; --k) at.push_back({random.below(n), random.below(kParams)});
      // Repeats a time already drawn, so that two changes meet on one sample, possibly for the
      // same parameter; then their order decides the result.
      if (random.below(2) == 0) at.push_back({at.front().first, random.below(kParams)});
      // CLAP wants events sorted by time. The sort has to be stable so that changes at equal times
      // keep the order in which they were drawn.
      std::stable_sort(at.begin(), at.end(), [](auto& a, auto& b) { return a.first < b.first; });
    }
    InputEvents events;
    uint32_t pos = 0;
    for (const auto& [time, index] : at) {
      const float x = random.unit();
      // VST 2 has no times within a block, so its block is split at each change. With n = 64 and
      // changes at 10, 10 and 40 it processes 10, 30 and 24 samples, while the CLAP module gets
      // all 64 at once with three events. A change at time 0, or a second at the same time, makes
      // no empty call.
      if (time > pos) {
        vst.process(in.data() + done + pos, vl.data() + pos, vr.data() + pos, static_cast<int32_t>(time - pos));
        pos = time;
      }
      vst.effect->setParameter(vst.effect, static_cast<int32_t>(index), x);
      events.value(time, ids[index], clap_test::plainOfNormalized(static_cast<int32_t>(index), x));
      ++changes;
    }
    if (n > pos) vst.process(in.data() + done + pos, vl.data() + pos, vr.data() + pos, static_cast<int32_t>(n - pos));
    ASSERT_EQ(p.process(in.data() + done, cl.data(), cr.data(), n, &events), CLAP_PROCESS_CONTINUE);
    for (uint32_t i = 0; i < n; ++i) {
      // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different here,
      // though == calls them equal.
      ASSERT_EQ(std::memcmp(&cl[i], &vl[i], sizeof(float)), 0) << "left, sample " << done + i << ": " << cl[i]
                                                               << " against " << vl[i];
      ASSERT_EQ(std::memcmp(&cr[i], &vr[i], sizeof(float)), 0) << "right, sample " << done + i;
      if (cl[i] != 0.0f) ++sounding;
    }
    done += n;
  }
  EXPECT_GT(changes, 0u);
  // Guards against a hollow success: two silent outputs would be equal too, so more than a quarter
  // of the left samples must be non-zero.
  EXPECT_GT(sounding, frames / 4);
  // The host reads the VST 2 plug-in's last settings back from the CLAP one.
  for (uint32_t i = 0; i < kParams; ++i) {
    // getParameter answers in host values, so x is converted to the plain value again before the
    // two are compared, as float.
    const float x = vst.effect->getParameter(vst.effect, static_cast<int32_t>(i));
    EXPECT_EQ(static_cast<float>(p.value(ids[i])), clap_test::plainOfNormalized(static_cast<int32_t>(i), x)) << i;
  }
  // Switched off in the reverse order of the start: processing stops first, then the effect is
  // suspended.
  vst.dispatch(effStopProcess);
  vst.dispatch(effMainsChanged, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, Render,
                         ::testing::Values(RenderCase{44100, 1, 1}, RenderCase{44100, 64, 2}, RenderCase{48000, 511, 3},
                                           RenderCase{48000, 513, 4}, RenderCase{96000, 1024, 5},
                                           RenderCase{22050, 4096, 6}, RenderCase{192000, 256, 7}),
                         [](const ::testing::TestParamInfo<RenderCase>& i) {
                           // Test names may hold only letters, digits and underscores, and must be
                           // unique within the suite. The seed is not part of the name, so two
                           // cases that differ only in their seed would clash.
                           return std::to_string(i.param.rate) + "Hz_block" + std::to_string(i.param.block);
                         });

// --- State ------------------------------------------------------------------------

// Instance p with every parameter set from random x, as a host would.
void randomSettings(Instance& p, uint64_t seed) {
  // Values are drawn in index order, so two instances given the same seed end up with the same
  // settings.
  Random r{seed};
  InputEvents e;
  for (uint32_t i = 0; i < kParams; ++i) {
    e.value(0, p.paramId(i), clap_test::plainOfNormalized(static_cast<int32_t>(i), r.unit()));
  }
  // Sent as one flush, so the values arrive without any audio being processed and the instance
  // need not be active.
  p.flush(e);
}

std::vector<float> render(Instance& p, const std::vector<float>& in) {
  // Left fills the first half and right the second: 6000 samples in give 12000 out. The whole
  // input goes through as one block, and the instance must have been activated before.
  std::vector<float> out(2 * in.size());
  const uint32_t n = static_cast<uint32_t>(in.size());
  p.process(in.data(), out.data(), out.data() + n, n);
  return out;
}

TEST_F(ClapPlugin, StateLoadsIntoAFreshInstanceInAnyPieces) {
  // Streams that move everything at once, a byte at a time, and odd pieces.
  for (std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(piece);
    Instance a(module(), host);
    ASSERT_TRUE(a.ok());
    // Random settings, since a load that did nothing would go unnoticed if the saved values were
    // the defaults.
    randomSettings(a, 99);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(a.save(bytes, piece));
    ASSERT_FALSE(bytes.empty());
    ASSERT_GE(bytes.size(), sizeof kt_app::preset::kMagic);
    EXPECT_EQ(std::memcmp(bytes.data(), kt_app::preset::kMagic, sizeof kt_app::preset::kMagic), 0) << "a preset's bytes";

    // The second instance has a host of its own, so the counts of rescans and flush requests below
    // belong to this load alone.
    Host otherHost;
    Instance b(module(), otherHost);
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(b.load(bytes, piece));
    for (uint32_t i = 0; i < kParams; ++i) EXPECT_EQ(b.value(b.paramId(i)), a.value(a.paramId(i))) << i;
    // The host learns that the values changed; they are no edits of the user's.
    EXPECT_EQ(otherHost.rescans, 1);
    EXPECT_TRUE(otherHost.rescanFlags & CLAP_PARAM_RESCAN_VALUES);
    EXPECT_EQ(otherHost.flushRequests, 0);
    OutputEvents out;
    b.flush(InputEvents(), &out);
    EXPECT_TRUE(out.events.empty());

    const std::vector<float> in = signal(6000, 5);
    ASSERT_TRUE(a.activate(48000));
    ASSERT_TRUE(b.activate(48000));
    // Values read back could be right while the processing still used old ones, so the sound is
    // compared as well. Neither instance has processed anything yet, so both start from the same
    // point.
    const std::vector<float> want = render(a, in);
    EXPECT_EQ(render(b, in), want);
    // TearDown looks only at the fixture's host, so this one has to be checked here.
    EXPECT_EQ(otherHost.logged(CLAP_LOG_HOST_MISBEHAVING), std::vector<std::string>{});
  }
}

// A state of a newer build, with a value this build has no parameter for,
// loads the rest; the host's log says what was left out.
TEST_F(ClapPlugin, StateOfANewerBuildLoadsWhatItKnows) {
  Instance a(module(), host);
  ASSERT_TRUE(a.ok());
  randomSettings(a, 7);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(a.save(bytes));
  ASSERT_GT(bytes.size(), 12u);
  // The saved bytes are altered in two places: byte 8 goes up by one, and a further entry is
  // appended at the end.
  bytes[8] = static_cast<uint8_t>(bytes[8] + 1);
  // An entry starts with the length of its identifier: 0x0A is 10, the length of "later.trim". The
  // escape ends at the 'l' because that is no hex digit; a name starting with a to f would be
  // swallowed by it. The four zero bytes added next are the entry's value.
  const std::string extra = "\x0Alater.trim";  // no group's own identifier has a "."
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  bytes.insert(bytes.end(), {0, 0, 0, 0});
  Instance b(module(), host);
  ASSERT_TRUE(b.ok());
  // Counted before the load, so that the check below sees exactly one new warning whatever was
  // logged earlier.
  const std::size_t warnings = host.logged(CLAP_LOG_WARNING).size();
  ASSERT_TRUE(b.load(bytes, 5));
  for (uint32_t i = 0; i < kParams; ++i) EXPECT_EQ(b.value(b.paramId(i)), a.value(a.paramId(i))) << i;
  const auto logged = host.logged(CLAP_LOG_WARNING);
  ASSERT_EQ(logged.size(), warnings + 1);
  EXPECT_NE(logged.back().find("later.trim"), std::string::npos) << logged.back();
}

TEST_F(ClapPlugin, StateThatIsNoneOfOursChangesNothing) {
  Instance good(module(), host);
  ASSERT_TRUE(good.ok());
  std::vector<uint8_t> saved;
  // This instance was never changed, so the state holds the defaults. The instance that is to
  // refuse it gets random settings, and a load that applied even a part before failing would show.
  ASSERT_TRUE(good.save(saved));
  std::vector<uint8_t> otherProduct = saved;
  otherProduct[0] = 'X';
  std::vector<uint8_t> nanLevel = saved;
  // The word after the identifier of the first band's Level.
  const std::string id = std::string("\x07") + "level.1";
  // The leading length byte, 7 for "level.1", is part of the search, so the match is a whole
  // identifier and not the tail of a longer one.
  const auto at = std::search(saved.begin(), saved.end(), id.begin(), id.end());
  ASSERT_NE(at, saved.end());
  const std::size_t level = static_cast<std::size_t>(at - saved.begin()) + id.size();
  // The value is stored with its low byte first, so offset 3 is the top byte. 0x7F followed by
  // 0xC0 sets all exponent bits and the highest fraction bit, which is a NaN whatever the two
  // lower bytes hold.
  nanLevel[level + 3] = 0x7F;
  nanLevel[level + 2] = 0xC0;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte short", std::vector<uint8_t>(saved.begin(), saved.end() - 1)},
      {"one byte long", [&] {
         // Copies the good state and adds one byte, so everything before the end is valid and only
         // the surplus can be the reason to refuse.
         auto b = saved;
         b.push_back(0);
         return b;
       }()},
      {"another product's header", otherProduct},
      {"a level that is no number", nanLevel},
      {"far too large", std::vector<uint8_t>(100000, 0x55)},
  };
  Instance p(module(), host);
  ASSERT_TRUE(p.ok());
  randomSettings(p, 3);
  std::vector<double> before;
  for (uint32_t i = 0; i < kParams; ++i) before.push_back(p.value(p.paramId(i)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t errors = host.logged(CLAP_LOG_ERROR).size();
    EXPECT_FALSE(p.load(c.bytes, 100));
    // One error for each refused load, no more, so a host's log is not filled by a single bad
    // file.
    EXPECT_EQ(host.logged(CLAP_LOG_ERROR).size(), errors + 1);
    for (uint32_t i = 0; i < kParams; ++i) EXPECT_EQ(p.value(p.paramId(i)), before[i]) << i;
  }
  // The host is not told to read values again, since none of the loads changed any.
  EXPECT_EQ(host.rescans, 0);
}

TEST_F(ClapPlugin, SaveIntoAStreamThatFailsSaysSo) {
  Instance p(module(), host);
  ASSERT_TRUE(p.ok());
  struct Full {
    // A negative return is how a CLAP stream reports failure. save must pass that on as false and
    // log it once.
    static int64_t KT_CLAP_CALL write(const clap_ostream*, const void*, uint64_t) { return -1; }
  };
  clap_ostream out{nullptr, &Full::write};
  EXPECT_FALSE(p.state->save(p.plugin, &out));
  EXPECT_EQ(host.logged(CLAP_LOG_ERROR).size(), 1u);
}

// --- Events -----------------------------------------------------------------------

TEST_F(ClapPlugin, EventsApplyInOrderAndFromTheirSample) {
  Instance p(module(), host);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p.activate(48000));
  const clap_id level = p.paramId(static_cast<uint32_t>(kt_app::firstIndex(kt_app::group("level"))));
  const clap_id speaker = p.paramId(static_cast<uint32_t>(kt_app::firstIndex(kt_app::group("speaker"))));
  std::vector<float> in = signal(256, 1), l(256), r(256);
  InputEvents e;
  // Two events on one sample, a stepped value and a time past the end of the 256 samples. The last
  // one must not be lost: level reads -40 as soon as the block is done.
  e.value(10, level, -20.0);
  e.value(10, level, -30.0);    // the later of two at one time wins
  e.value(20, speaker, 0.25);   // a stepped value below one half is off
  e.value(300, level, -40.0);   // after the block: for the next one
  p.process(in.data(), l.data(), r.data(), 256, &e);
  EXPECT_EQ(p.value(level), -40.0);
  EXPECT_EQ(p.value(speaker), 0.0);
  // Values outside the range are the nearer end; others that are no value,
  // of unknown ids, of other spaces and kinds, change nothing.
  InputEvents odd;
  // Far above the range, so it becomes the upper end, 0.0. That is the value the rest of this list
  // must leave alone: the other events carry -48 and -10 for the same parameter.
  odd.value(0, level, 1000.0);
  odd.value(1, speaker, NAN);
  odd.value(2, level, INFINITY);
  odd.value(3, 0x12345u, 1.0);
  clap_event_param_value other{};
  // An event type has a meaning only within its event space. This one has the number of a
  // parameter value but space 7, so it is to be skipped.
  other.header = {sizeof other, 4, 7, CLAP_EVENT_PARAM_VALUE, 0};
  other.param_id = level;
  other.value = -48.0;
  odd.add(other.header);
  clap_event_param_mod mod{};
  // A modulation is an offset and not a new value. Were it taken for one, level would read -10
  // instead of 0.
  mod.header = {sizeof mod, 5, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0};
  mod.param_id = level;
  mod.amount = -10.0;
  odd.add(mod.header);
  odd.gesture(6, level, true);
  // The header claims to be a parameter value, but its size covers the header alone. The size must
  // be checked before the event is read as a clap_event_param_value, or the read goes past its
  // end.
  clap_event_header shortEvent{sizeof(clap_event_header), 7, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  odd.add(shortEvent);
  odd.gesture(8, level, false);
  p.process(in.data(), l.data(), r.data(), 256, &odd);
  EXPECT_EQ(p.value(level), 0.0);
  EXPECT_EQ(p.value(speaker), 0.0);
  // The NaN and infinite values in the events must not have reached the signal either.
  for (float s : l) EXPECT_TRUE(std::isfinite(s));
  // A host's own changes are not sent back to it.
  OutputEvents out;
  p.flush(InputEvents(), &out);
  EXPECT_TRUE(out.events.empty());
  EXPECT_EQ(host.flushRequests, 0);
}

TEST_F(ClapPlugin, FlushAppliesValuesInactiveAndActive) {
  Instance p(module(), host);
  ASSERT_TRUE(p.ok());
  // The second parameter of its group, so a mix-up of neighbours within a group would show as
  // well.
  const clap_id tone = p.paramId(static_cast<uint32_t>(kt_app::firstIndex(kt_app::group("outtone")) + 1));
  InputEvents e;
  e.value(0, tone, 4000.0);
  p.flush(e);
  EXPECT_EQ(p.value(tone), 4000.0);
  // CLAP wants flush on the main thread while inactive and on the audio thread while active.
  // TearDown's check applies here, so both calls must come from the right one.
  ASSERT_TRUE(p.activate(44100));
  InputEvents later;
  later.value(0, tone, 100.0);
  p.flush(later);
  EXPECT_EQ(p.value(tone), 100.0);
}

// A host's automation lane and a control surface at once: blocks full of
// events on the audio thread while the main thread reads values and texts.
TEST_F(ClapPlugin, FloodOfEventsWhileProcessing) {
  Instance p(module(), host);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p.activate(48000, 512));
  std::vector<clap_id> ids(kParams);
  for (uint32_t i = 0; i < kParams; ++i) ids[i] = p.paramId(i);
  // The audio thread writes this without a lock. The main thread reads it again only after join,
  // which makes those writes visible; reading it in the loop below would be a data race.
  std::vector<double> last(kParams);
  for (uint32_t i = 0; i < kParams; ++i) last[i] = p.value(ids[i]);

  std::atomic<bool> done{false};
  std::atomic<int> nonFinite{0};
  std::thread audio([&] {
    // Makes this thread count as the audio thread when the plug-in asks the host's thread-check.
    Host::AudioThread scope;
    Random r{42};
    const std::vector<float> in = signal(512, 9);
    std::vector<float> l(512), rr(512);
    for (int block = 0; block < 200; ++block) {
      InputEvents e;
      uint32_t time = 0;
      for (int k = 0; k < 300; ++k) {
        // Each step adds 0 to 3 samples and stops at 511, so the times stay sorted and inside the
        // block, and many events share a sample.
        time = std::min<uint32_t>(511, time + r.below(4));
        const uint32_t i = r.below(kParams);
        const double v = clap_test::plainOfNormalized(static_cast<int32_t>(i), r.unit());
        e.value(time, ids[i], v);
        // A later event for the same parameter overwrites this, just as it must in the plug-in.
        last[i] = v;
      }
      p.process(in.data(), l.data(), rr.data(), 512, &e);
      for (uint32_t s = 0; s < 512; ++s) {
        if (!std::isfinite(l[s]) || !std::isfinite(rr[s])) ++nonFinite;
      }
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    // Walks through the parameters in turn. The value may change between the two calls, so the
    // loop checks only that both succeed; the final values are compared after the join.
    const uint32_t i = static_cast<uint32_t>(reads++) % kParams;
    double v = 0;
    char text[64];
    EXPECT_TRUE(p.params->get_value(p.plugin, ids[i], &v));
    EXPECT_TRUE(p.params->value_to_text(p.plugin, ids[i], v, text, sizeof text));
  }
  audio.join();
  EXPECT_EQ(nonFinite, 0);
  EXPECT_GT(reads, 0);
  // The plug-in keeps floats, so the double that was sent is narrowed before the exact comparison.
  for (uint32_t i = 0; i < kParams; ++i) EXPECT_EQ(p.value(ids[i]), static_cast<float>(last[i])) << i;
}

// --- Threads ----------------------------------------------------------------------

TEST_F(ClapPlugin, CallsOnTheWrongThreadAreLoggedOnceEach) {
  checkThreads = false;
  Instance p(module(), host);
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p.activate(48000));
  const clap_id id = p.paramId(0);
  std::thread other([&] {
    // This thread claims the audio role and then calls a function meant for the main thread, three
    // times, to see that only the first call is logged.
    Host::AudioThread audio;
    double v = 0;
    for (int k = 0; k < 3; ++k) p.params->get_value(p.plugin, id, &v);
  });
  other.join();
  // A block processed on the main thread.
  clap_process none{};
  // In CLAP, -1 means that the host offers no steady time.
  none.steady_time = -1;
  InputEvents in;
  OutputEvents out;
  none.in_events = in.list();
  none.out_events = out.list();
  // A call on the wrong thread is logged but still carried out, so the status is the usual one
  // both times.
  EXPECT_EQ(p.plugin->process(p.plugin, &none), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(p.plugin->process(p.plugin, &none), CLAP_PROCESS_CONTINUE);
  const auto lines = host.logged(CLAP_LOG_HOST_MISBEHAVING);
  // Five wrong calls give two lines, one per function. Their order is fixed because the other
  // thread was joined before the first process call.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("params.get_value"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("main thread"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("process"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("audio thread"), std::string::npos) << lines[1];
}

TEST_F(ClapPlugin, WithoutThreadCheckNothingIsChecked) {
  // Set before the instance is created, as a plug-in may look up the host's extensions as early as
  // its init.
  host.offerThreadCheck = false;
  Instance p(module(), host);
  ASSERT_TRUE(p.ok());
  std::thread other([&] {
    double v = 0;
    p.params->get_value(p.plugin, p.paramId(0), &v);
  });
  other.join();
  // The whole log must be empty, not just the misbehaviour lines: having no thread-check is no
  // reason for a warning.
  EXPECT_TRUE(host.log().empty());
}

TEST_F(ClapPlugin, InstancesOnSeveralThreadsAtOnce) {
  // Hosts that load projects in parallel create instances on other threads
  // than the one that plays them; each sounds as one alone.
  checkThreads = false;
  host.offerThreadCheck = false;
  const std::vector<float> in = signal(2048, 77);
  std::vector<float> want;
  {
    // This instance lives only inside the braces, so it is gone before the threads begin and the
    // wanted sound comes from an instance with no neighbours.
    Instance alone(module(), host);
    ASSERT_TRUE(alone.ok());
    randomSettings(alone, 8);
    ASSERT_TRUE(alone.activate(44100));
    want = render(alone, in);
  }
  std::atomic<int> different{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // Everything is captured by reference: in and want are only read, the counters are atomic, and
    // the host is shared by all instances.
    threads.emplace_back([&] {
      for (int round = 0; round < 4; ++round) {
        Instance p(module(), host);
        // The comma sets the parameters first and then lets the result of activate decide, and
        // neither runs if the instance is not ok. The order is that of the lone instance above,
        // which the comparison relies on.
        if (!p.ok() || (randomSettings(p, 8), !p.activate(44100))) {
          ++failed;
          continue;
        }
        // Exact equality of all 4096 samples, left and right, so even a slight influence of one
        // instance on another counts.
        if (render(p, in) != want) ++different;
      }
    });
  }
  // The threads use locals of this function, so they must end before it returns; joining also
  // makes both counters final.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(different, 0);
}

}  // namespace
