#include "plugin/app/KT_App_preset_format.h"

#include <algorithm>
#include <cstring>

namespace kt_app::preset {

namespace {

uint32_t wordAt(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void putWord(std::vector<uint8_t>& out, uint32_t w) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(w >> shift));
}

Decoded refused(const char* message) {
  Decoded d;
  d.message = message;
  return d;
}

Decoded firstRelease(const uint8_t* data, std::size_t size, bool complete) {
  if (complete && size != kFirstReleaseSize) return refused(kBadContent);
  if (size < kProductString.size()) return refused(kCannotReadHeader);
  if (std::memcmp(data, kProductString.data(), kProductString.size()) != 0) return refused(kWrongHeader);
  Decoded d;
  d.firstRelease = true;
  d.message = complete ? nullptr : kCannotReadParams;
  const std::size_t words = std::min((size - kProductString.size()) / 4, std::size(kFirstRelease));
  for (std::size_t i = 0; i < words; ++i) {
    d.values.push_back({kFirstRelease[i], wordAt(data + kProductString.size() + 4 * i)});
  }
  return d;
}

}  // namespace

Decoded decode(const uint8_t* data, std::size_t size, bool complete) {
  if (!data) size = 0;
  const bool tagged = size >= sizeof kMagic && std::memcmp(data, kMagic, sizeof kMagic) == 0;
  if (!tagged) {
    // Too short to tell: a read that failed this early failed in the header.
    if (!complete && size < sizeof kMagic) return refused(kCannotReadHeader);
    return firstRelease(data, size, complete);
  }
  if (size < kHeaderSize) return refused(complete ? kBadContent : kCannotReadHeader);
  if (complete && size > kMaxSize) return refused(kBadContent);
  const uint32_t version = wordAt(data + 4);
  if (version == 0) return refused(kBadContent);
  if (version > kVersion) return refused(kNewerFormat);
  const uint32_t count = wordAt(data + 8);
  if (count > kMaxValues) return refused(kBadContent);

  Decoded d;
  std::size_t at = kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (at >= size || at + 1 + data[at] + 4 > size) {
      // The rest was not read, or is not there.
      if (complete) return refused(kBadContent);
      break;
    }
    const std::string_view id(reinterpret_cast<const char*>(data + at + 1), data[at]);
    if (!validId(id)) return refused(kBadContent);
    d.values.push_back({id, wordAt(data + at + 1 + id.size())});
    at += 1 + id.size() + 4;
  }
  if (complete && at != size) return refused(kBadContent);  // bytes after the last value
  // One value per parameter.
  std::vector<std::string_view> ids;
  for (const Value& v : d.values) ids.push_back(v.id);
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return refused(kBadContent);
  if (!complete) d.message = kCannotReadParams;
  return d;
}

std::size_t bytesNeeded(const uint8_t* data, std::size_t have) {
  if (!data || have < sizeof kMagic) return sizeof kMagic;
  if (std::memcmp(data, kMagic, sizeof kMagic) != 0) return kFirstReleaseSize;
  if (have < kHeaderSize) return kHeaderSize;
  const uint32_t count = wordAt(data + 8);
  if (count > kMaxValues) return have;
  std::size_t at = kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (at >= have) return at + 1;
    const std::size_t next = at + 1 + data[at] + 4;
    if (next > have) return next;
    at = next;
  }
  return at;
}

std::vector<uint8_t> encode(const std::vector<Value>& values) {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  putWord(out, kVersion);
  const auto valid = static_cast<uint32_t>(
      std::count_if(values.begin(), values.end(), [](const Value& v) { return validId(v.id); }));
  putWord(out, valid);
  for (const Value& v : values) {
    if (!validId(v.id)) continue;
    out.push_back(static_cast<uint8_t>(v.id.size()));
    out.insert(out.end(), v.id.begin(), v.id.end());
    putWord(out, v.word);
  }
  return out;
}

}  // namespace kt_app::preset
