#include "plugin/app/KT_Editor_Settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace KT_editor_settings {

namespace {

std::mutex g_lock;
std::string g_file;  // empty: the user's
// The scale this process last remembered, -1 for none: it holds for the
// session even when the file could not be written.
int32_t g_session = -1;
constexpr const char* kScale = "scale";

std::string pathLocked() { return g_file.empty() ? userFile() : g_file; }

// Every line of the file, or none.
std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::FILE* f = path.empty() ? nullptr : open(path, "rb");
  if (!f) return lines;
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r' && line.size() < 4096) {
      line.push_back(static_cast<char>(c));
    }
  }
  if (!line.empty()) lines.push_back(line);
  std::fclose(f);
  return lines;
}

bool isSetting(const std::string& line, const char* name) {
  const std::size_t n = std::strlen(name);
  return line.size() > n && line.compare(0, n, name) == 0 && line[n] == '=';
}

}  // namespace

std::string file() {
  std::lock_guard<std::mutex> guard(g_lock);
  return pathLocked();
}

void useFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_file = path;
  g_session = -1;
}

int32_t scale() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_session >= 0) return g_session;
  for (const std::string& line : readLines(pathLocked())) {
    if (!isSetting(line, kScale)) continue;
    const std::string v = line.substr(std::strlen(kScale) + 1);
    if (v == "100" || v == "150" || v == "200") return std::atoi(v.c_str());
    return 0;  // "auto" or anything unknown
  }
  return 0;
}

bool setScale(int32_t percent) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_session = percent;
  const std::string path = pathLocked();
  if (path.empty()) return false;
  // Other settings (of later versions) stay as they are.
  std::vector<std::string> lines = readLines(path);
  const std::string mine = std::string(kScale) + "=" + (percent ? std::to_string(percent) : std::string("auto"));
  bool replaced = false;
  for (std::string& line : lines) {
    if (isSetting(line, kScale)) {
      line = mine;
      replaced = true;
    }
  }
  if (!replaced) lines.push_back(mine);
  if (!makeFolders(path)) return false;
  // Written beside and moved over, so that a reader never sees half a file.
  const std::string temp = path + ".new";
  std::FILE* f = open(temp, "wb");
  if (!f) return false;
  bool ok = true;
  for (const std::string& line : lines) ok = ok && std::fprintf(f, "%s\n", line.c_str()) > 0;
  ok = std::fclose(f) == 0 && ok;
  ok = ok && moveOver(temp, path);
  if (!ok) removeFile(temp);
  return ok;
}

}  // namespace KT_editor_settings
