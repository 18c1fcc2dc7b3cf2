// Writes the LV2 bundle's descriptions into a folder:
//   lv2_ttl DIR [--no-ui]
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/lv2/KT_Lv2_ports.h"
#include "plugin/lv2/KT_Lv2_ttl.h"

namespace {
bool writeFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "lv2_ttl: cannot write %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "lv2_ttl: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--no-ui") != 0)) {
    std::fprintf(stderr, "usage: lv2_ttl DIR [--no-ui]\n");
    return 2;
  }
  kt_lv2::Bundle bundle;
  bundle.withUi = argc == 2;
  bundle.minorVersion = KT_LV2_MINOR_VERSION;
  bundle.microVersion = KT_LV2_MICRO_VERSION;
  bundle.presets = kt_lv2::bundlePresets();

  const std::string dir = argv[1];
  struct File {
    const char* name;
    std::string (*write)(const kt_lv2::Bundle&, std::string&);
  };
  const File files[] = {{"manifest.ttl", &kt_lv2::manifestTtl},
                        {kt_lv2::kPluginTtl, &kt_lv2::pluginTtl},
                        {kt_lv2::kPresetsTtl, &kt_lv2::presetsTtl}};
  for (const File& f : files) {
    std::string error;
    const std::string text = f.write(bundle, error);
    if (!error.empty()) {
      std::fprintf(stderr, "lv2_ttl: %s: %s\n", f.name, error.c_str());
      return 1;
    }
    if (!writeFile(dir + "/" + f.name, text)) return 1;
  }
  return 0;
}
