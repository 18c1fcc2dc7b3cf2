// The module's entry record, its plug-in factory (one plug-in, Ventrix) and
// its preset-discovery factory (the factory presets).
// The platform units beside it set the module up when it is loaded.
#include <cstring>

#include "KT/KT_export.h"
#include "plugin/clap/KT_Main_Clap.h"
#include "plugin/clap/KT_Main_Clap_presets.h"

namespace {

bool KT_CLAP_CALL entryInit(const char*) { return true; }
void KT_CLAP_CALL entryDeinit() {}

uint32_t KT_CLAP_CALL factoryCount(const clap_plugin_factory*) { return 1; }

const clap_plugin_descriptor* KT_CLAP_CALL factoryDescriptor(const clap_plugin_factory*, uint32_t index) {
  return index == 0 ? &KT_Main_Clap::descriptor : nullptr;
}

const clap_plugin* KT_CLAP_CALL factoryCreate(const clap_plugin_factory*, const clap_host* host, const char* id) {
  if (!host || !id || !clap_version_is_compatible(host->clap_version)) return nullptr;
  if (std::strcmp(id, KT_Main_Clap::descriptor.id) != 0) return nullptr;
  try {
    return KT_Main_Clap::create(host);
  } catch (...) {
    return nullptr;
  }
}

constexpr clap_plugin_factory kFactory = {factoryCount, factoryDescriptor, factoryCreate};

const void* KT_CLAP_CALL entryFactory(const char* id) {
  if (!id) return nullptr;
  if (std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) return &kFactory;
  if (std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 || std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0) {
    return &kt_clap::kPresetDiscovery;
  }
  return nullptr;
}

}  // namespace

extern "C" KT_API const clap_plugin_entry clap_entry = {CLAP_VERSION, entryInit, entryDeinit, entryFactory};
