// The settings file on Linux: $XDG_CONFIG_HOME/ventrix/editor.conf, or
// ~/.config/ventrix/editor.conf.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "plugin/app/KT_Editor_Settings.h"

namespace KT_editor_settings {

std::string userFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/ventrix/editor.conf";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.config/ventrix/editor.conf";
  return {};
}

std::FILE* open(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool makeFolders(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string dir = path.substr(0, at);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool moveOver(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

void removeFile(const std::string& path) { std::remove(path.c_str()); }

}  // namespace KT_editor_settings
