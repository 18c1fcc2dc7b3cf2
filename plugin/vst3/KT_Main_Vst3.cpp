#include "plugin/vst3/KT_Main_Vst3.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>

namespace kt_vst3 {

namespace {
constexpr char kBypassTag[4] = {'b', 'y', 'p', 's'};
constexpr char kProgramTag[4] = {'p', 'r', 'o', 'g'};
constexpr std::size_t kTrailer = sizeof kBypassTag + 4;

// Reads up to size bytes, however the stream cuts them; the count read.
std::size_t readFully(vst3::IBStream* stream, uint8_t* to, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    vst3::int32 got = 0;
    const auto want = static_cast<vst3::int32>(size - done);
    if (stream->read(to + done, want, &got) != vst3::kResultOk || got <= 0 || got > want) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool writeFully(vst3::IBStream* stream, const uint8_t* from, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    vst3::int32 put = 0;
    const auto want = static_cast<vst3::int32>(size - done);
    if (stream->write(const_cast<uint8_t*>(from + done), want, &put) != vst3::kResultOk || put <= 0 ||
        put > want) {
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}
}  // namespace

namespace {
std::mutex& tapLock() {
  static std::mutex lock;
  return lock;
}
std::set<const MeterTap*>& liveTaps() {
  static std::set<const MeterTap*> taps;
  return taps;
}
}  // namespace

MeterTap* MeterTap::create() {
  auto* tap = new (std::nothrow) MeterTap;
  if (!tap) return nullptr;
  std::lock_guard<std::mutex> guard(tapLock());
  try {
    liveTaps().insert(tap);
  } catch (...) {
    delete tap;
    return nullptr;
  }
  return tap;
}

MeterTap* MeterTap::claim(int64_t address) {
  std::lock_guard<std::mutex> guard(tapLock());
  for (const MeterTap* tap : liveTaps()) {
    if (tap->address() == address) {
      auto* live = const_cast<MeterTap*>(tap);
      ++live->refs_;
      return live;
    }
  }
  return nullptr;
}

void MeterTap::addRef() {
  std::lock_guard<std::mutex> guard(tapLock());
  ++refs_;
}

void MeterTap::release() {
  {
    std::lock_guard<std::mutex> guard(tapLock());
    if (--refs_ > 0) return;
    liveTaps().erase(this);
  }
  delete this;
}

int32_t indexOfId(vst3::ParamID id) {
  if (id == kBypassId) return kBypassIndex;
  if (id == kProgramId) return kProgramIndex;
  return KT_Plugin::indexOfNumericId(id);
}

vst3::ParamID idOfIndex(int32_t index) {
  if (index == kBypassIndex) return kBypassId;
  if (index == kProgramIndex) return kProgramId;
  return KT_Plugin::param(index).numericId;
}

int32_t programOf(double x) {
  const int32_t last = KT_Plugin::numPrograms - 1;
  if (!(x > 0.0)) return 0;  // NaN too
  if (x >= 1.0) return last;
  return static_cast<int32_t>(x * last + 0.5);
}

double normalizedOfProgram(int32_t program) {
  return static_cast<double>(program) / static_cast<double>(KT_Plugin::numPrograms - 1);
}

bool readState(vst3::IBStream* stream, State& state) {
  if (!stream) return false;
  // The preset's length shows as it is read (older and newer builds write
  // other lengths); nothing after it is taken but the trailer.
  state.preset.clear();
  for (std::size_t need = KT_Plugin::stateBytesNeeded(nullptr, 0); need > state.preset.size();
       need = KT_Plugin::stateBytesNeeded(state.preset.data(), state.preset.size())) {
    const std::size_t have = state.preset.size();
    state.preset.resize(need);
    if (readFully(stream, state.preset.data() + have, need - have) != need - have) return false;
  }
  uint8_t trailer[kTrailer] = {};
  state.hasBypass = readFully(stream, trailer, kTrailer) == kTrailer &&
                    std::memcmp(trailer, kBypassTag, sizeof kBypassTag) == 0;
  state.bypass = state.hasBypass && (trailer[4] | trailer[5] | trailer[6] | trailer[7]) != 0;
  if (!state.hasBypass) return true;
  state.hasProgram = readFully(stream, trailer, kTrailer) == kTrailer &&
                     std::memcmp(trailer, kProgramTag, sizeof kProgramTag) == 0;
  if (state.hasProgram) {
    const uint32_t w = trailer[4] | trailer[5] << 8 | trailer[6] << 16 | static_cast<uint32_t>(trailer[7]) << 24;
    state.hasProgram = w < static_cast<uint32_t>(KT_Plugin::numPrograms);
    state.program = static_cast<int32_t>(w);
  }
  return true;
}

bool writeState(vst3::IBStream* stream, const State& state) {
  if (!stream) return false;
  std::vector<uint8_t> bytes = state.preset;
  bytes.insert(bytes.end(), kBypassTag, kBypassTag + sizeof kBypassTag);
  const uint8_t on = state.bypass ? 1 : 0;
  bytes.insert(bytes.end(), {on, 0, 0, 0});
  if (state.hasProgram) {
    const auto w = static_cast<uint32_t>(state.program);
    bytes.insert(bytes.end(), kProgramTag, kProgramTag + sizeof kProgramTag);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  }
  return writeFully(stream, bytes.data(), bytes.size());
}

}  // namespace kt_vst3
