#include "plugin/clap/KT_Main_Clap_presets.h"

#include <cstring>
#include <new>

#include "plugin/app/KT_App_factory.h"
#include "plugin/clap/KT_Main_Clap.h"

namespace kt_clap {
namespace {

namespace factory = kt_app::factory;

constexpr clap_preset_discovery_provider_descriptor kDescriptor = {
    CLAP_VERSION, "com.northbank-audio.ventrix.factory-presets", "Ventrix factory presets",
    KT_Application::vendorString};

struct Provider {
  clap_preset_discovery_provider record{};
  const clap_preset_discovery_indexer* indexer = nullptr;
};

const Provider* of(const clap_preset_discovery_provider* p) { return static_cast<const Provider*>(p->provider_data); }

bool KT_CLAP_CALL providerInit(const clap_preset_discovery_provider* p) {
  const clap_preset_discovery_indexer* indexer = of(p)->indexer;
  if (!indexer || !indexer->declare_location) return false;
  const clap_preset_discovery_location inside = {CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, kDescriptor.name,
                                                 CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
  return indexer->declare_location(indexer, &inside);
}

void KT_CLAP_CALL providerDestroy(const clap_preset_discovery_provider* p) { delete of(p); }

// The metadata calls the host may have left out are skipped.
bool KT_CLAP_CALL providerMetadata(const clap_preset_discovery_provider*, uint32_t kind, const char* location,
                                   const clap_preset_discovery_metadata_receiver* r) {
  if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location || !r || !r->begin_preset) return false;
  const clap_universal_plugin_id ours = {"clap", KT_Main_Clap::descriptor.id};
  for (const factory::Preset& p : factory::kPresets) {
    // The table's texts are literals, each ending in its zero.
    if (!r->begin_preset(r, p.name.data(), p.slug.data())) break;
    if (r->add_plugin_id) r->add_plugin_id(r, &ours);
    if (r->set_flags) r->set_flags(r, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    if (r->add_creator) r->add_creator(r, KT_Application::vendorString);
    if (r->set_description) r->set_description(r, p.description.data());
    if (r->add_feature) r->add_feature(r, "audio-effect");
    if (r->add_feature) r->add_feature(r, "distortion");
  }
  return true;
}

const void* KT_CLAP_CALL providerExtension(const clap_preset_discovery_provider*, const char*) { return nullptr; }

uint32_t KT_CLAP_CALL factoryCount(const clap_preset_discovery_factory*) { return 1; }

const clap_preset_discovery_provider_descriptor* KT_CLAP_CALL factoryDescriptor(const clap_preset_discovery_factory*,
                                                                               uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}

const clap_preset_discovery_provider* KT_CLAP_CALL factoryCreate(const clap_preset_discovery_factory*,
                                                                 const clap_preset_discovery_indexer* indexer,
                                                                 const char* id) {
  if (!indexer || !id || std::strcmp(id, kDescriptor.id) != 0) return nullptr;
  auto* p = new (std::nothrow) Provider;
  if (!p) return nullptr;
  p->indexer = indexer;
  p->record = {&kDescriptor, p, providerInit, providerDestroy, providerMetadata, providerExtension};
  return &p->record;
}

}  // namespace

const clap_preset_discovery_factory kPresetDiscovery = {factoryCount, factoryDescriptor, factoryCreate};

int32_t programOfLoadKey(const char* key) {
  if (!key) return -1;
  for (int32_t k = 0; k < factory::kCount; ++k) {
    if (factory::kPresets[k].slug == key) return k;
  }
  return -1;
}

}  // namespace kt_clap
