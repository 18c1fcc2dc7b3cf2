// The preset tests' fixture: a built application and a temporary folder
// for the files.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <system_error>
#include <vector>

#include "app_fixture.h"
#include "plugin/app/KT_App_preset_format.h"

class Preset : public AppTest {
 protected:
  using A = KT_Application;

  void SetUp() override {
    AppTest::SetUp();
    // A folder of our own under the system's temporary folder.
    std::random_device entropy;
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    ASSERT_FALSE(error) << error.message();
    for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
      const std::filesystem::path candidate = base / ("ventrix_preset_" + std::to_string(entropy()));
      if (std::filesystem::create_directory(candidate, error)) dir = candidate.generic_string();
    }
    ASSERT_FALSE(dir.empty()) << "no temporary folder under " << base;
  }
  void TearDown() override {
    for (const std::string& f : files) std::remove(f.c_str());
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove(dir, ignored);
    AppTest::TearDown();
  }
  std::string path(const char* name) {
    files.push_back(dir + "/" + name);
    return files.back();
  }
  std::string write(const char* name, const std::string& bytes) {
    std::string p = path(name);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string header() { return std::string(A::productString, A::productLength); }
  static std::string littleEndian(uint32_t w) {
    std::string s;
    for (int k = 0; k < 4; ++k) s += static_cast<char>(w >> (8 * k));
    return s;
  }
  // The value words of a file of the first release, word(i) for its i-th.
  static std::string words(uint32_t (*word)(int)) {
    std::string s;
    for (std::size_t i = 0; i < std::size(kt_app::preset::kFirstRelease); ++i) s += littleEndian(word(static_cast<int>(i)));
    return s;
  }
  // A preset as this build writes it, with word(i) for parameter i.
  static std::string presetOf(uint32_t (*word)(int)) {
    std::vector<kt_app::preset::Value> values;
    for (int i = 0; i < A::numParams; ++i) values.push_back({kt_app::kParamIds[i].view(), word(i)});
    const std::vector<uint8_t> bytes = kt_app::preset::encode(values);
    return std::string(bytes.begin(), bytes.end());
  }
  // A preset holding the given values, with its header.
  static std::string presetWith(const std::vector<std::pair<std::string, uint32_t>>& values, uint32_t version = 1) {
    std::string s(kt_app::preset::kMagic, sizeof kt_app::preset::kMagic);
    s += littleEndian(version) + littleEndian(static_cast<uint32_t>(values.size()));
    for (const auto& [id, word] : values) s += static_cast<char>(id.size()) + id + littleEndian(word);
    return s;
  }
  // The word of a parameter's default, from its row.
  static uint32_t defaultWord(int i) {
    const kt_app::ParamRow& r = kt_app::rowOfIndex(i);
    const float v = r.defaults[i - kt_app::firstIndex(kt_app::groupOf(r))];
    return r.kind == A::KIND_SWITCH ? (v != 0.0f ? 1u : 0u) : std::bit_cast<uint32_t>(v);
  }
  // The index of a parameter identifier.
  static int indexOf(std::string_view id) {
    for (int i = 0; i < A::numParams; ++i) {
      if (kt_app::kParamIds[i].view() == id) return i;
    }
    ADD_FAILURE() << "no parameter " << id;
    return 0;
  }
  std::vector<uint32_t> current() {
    std::vector<uint32_t> v;
    for (A::Param* p : app.params) v.push_back(p->word());
    return v;
  }
  // The texts of the error boxes shown.
  std::vector<std::string> boxTexts() {
    std::vector<std::string> t;
    for (const CapturedBox& b : captured_boxes()) {
      EXPECT_EQ(b.caption, "Error");
      EXPECT_EQ(b.kind, KT_MESSAGE_ERROR);
      t.push_back(b.text);
    }
    return t;
  }
  static std::string slurp(const std::string& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  }

  // The word a parameter takes from a file: a real limited to its range, a
  // switch on (1) for any word but 0.
  static uint32_t takenWord(const A::Param& p, uint32_t w) {
    if (p.kind == A::KIND_SWITCH) return w != 0 ? 1u : 0u;
    float mn = 0.0f, mx = 0.0f;
    p.range(mn, mx);
    // A range may run downwards, as Cutoff's does from 0 to -72, and std::clamp needs its lower
    // bound first. A stored -100 then becomes -72.
    return std::bit_cast<uint32_t>(std::clamp(std::bit_cast<float>(w), std::min(mn, mx), std::max(mn, mx)));
  }

  std::string dir;
  std::vector<std::string> files;
};
