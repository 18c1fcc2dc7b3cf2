// The bytes of a preset file (and of the host's state), apart from what the
// application does with the values.
//
// A preset names its values by the parameters' stable identifiers, so that
// it survives parameters added, reordered or retired:
//
//   offset  size  content (integers little-endian)
//   0       4     magic "VxPr"
//   4       4     format version, 1
//   8       4     n, the number of values
//   12      ...   n values, each: the identifier's length L (one byte,
//                 1..63), its L characters (a-z, 0-9, '.', '_'), the
//                 32-bit value word (a float's bits, or 0/1 for a switch)
//
// Nothing follows the last value. Files of the first release have no such
// header: the product string with its zero byte, then the 32 value words of
// that release's parameters in their index order, 152 bytes in all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

namespace kt_app::preset {

inline constexpr char kMagic[4] = {'V', 'x', 'P', 'r'};
inline constexpr uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxIdLength = 63;
// Far more than any build will have; a longer file is refused unread.
inline constexpr std::size_t kMaxValues = 4096;
inline constexpr std::size_t kMaxSize = kHeaderSize + kMaxValues * (1 + kMaxIdLength + 4);

// The first release's parameters, in the order of its files' value words.
inline constexpr std::string_view kFirstRelease[] = {
    "distort",    "state.1",    "state.2",    "state.3",    "tone.1",     "tone.2",     "tone.3",
    "band.1",     "band.2",     "band.3",     "cutoff.1",   "cutoff.2",   "cutoff.3",   "knee.1",
    "knee.2",     "knee.3",     "level.1",    "level.2",    "level.3",    "feedback.1", "feedback.2",
    "feedback.3", "asym.1",     "asym.2",     "asym.3",     "outtone.1",  "outtone.2",  "outtone.3",
    "outband.1",  "outband.2",  "outband.3",  "speaker"};
inline constexpr std::string_view kProductString{"Northbank Audio Ventrix\0", 24};
inline constexpr std::size_t kFirstReleaseSize = kProductString.size() + 4 * std::size(kFirstRelease);

// The messages a preset's bytes can give; arrays, so that each has one
// address in the whole program.
inline constexpr char kBadContent[] = "Bad content in preset file.";
inline constexpr char kCannotReadHeader[] = "Cannot read header in preset file.";
inline constexpr char kWrongHeader[] = "Wrong header in preset file.";
inline constexpr char kCannotReadParams[] = "Cannot read params from preset file.";
inline constexpr char kNewerFormat[] = "This preset file is from a newer version of Ventrix; its format is not known here.";

struct Value {
  std::string_view id;  // into the decoded bytes, or kFirstRelease
  uint32_t word;
};

struct Decoded {
  // Null: every value read. kCannotReadParams: the values before a read
  // error. Any other message: the file is refused and `values` is empty.
  const char* message = nullptr;
  bool firstRelease = false;  // a file of the first release
  std::vector<Value> values;
};

// A preset's bytes. `complete` is false when reading the file failed after
// `size` bytes: the values read completely before that are given.
Decoded decode(const uint8_t* data, std::size_t size, bool complete = true);

// The bytes of a preset holding `values`, in their order. Identifiers that
// break the rules above are left out.
std::vector<uint8_t> encode(const std::vector<Value>& values);

// How many bytes the preset that starts with these `have` bytes takes in
// all, as far as they tell: more than `have` while more must be read to
// know. A reader that may not read past the preset (a host's stream holding
// more after it) reads until this is `have`. For bytes that are no preset
// it is `have` or less: decode then refuses them.
std::size_t bytesNeeded(const uint8_t* data, std::size_t have);

// The size of a preset holding values with these identifiers.
constexpr std::size_t sizeFor(std::size_t values, std::size_t idCharacters) {
  return kHeaderSize + values * 5 + idCharacters;
}

constexpr bool validId(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kt_app::preset
