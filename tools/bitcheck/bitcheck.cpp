// bitcheck: renders a plug-in module over a fixed table of sample rates,
// block sizes, random parameter sets and automation, and prints per case one
// hash of the output and one of the parameter texts the host would show. Builds of the module for different platforms that
// print the same lines produce the same output bit for bit.
//
//   bitcheck MODULE [--host-fpu]
//
// --host-fpu first puts the floating-point unit into the state audio hosts
// run in: denormals flushed to zero (most hosts set this on their audio
// threads) and, on Windows, the x87 unit at 53-bit precision. Everything the cases use is exact integer or single float
// arithmetic, so the input and the parameter values are the same everywhere.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <pmmintrin.h>

#include "plugin/vst/ventrix_ext.h"
#include "tools/bitcheck/module.h"
#include "tools/common/random.h"

namespace {

constexpr int32_t kRates[] = {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
constexpr int32_t kBlocks[] = {1, 2, 63, 256, 511, 512, 513, 1024, 4096, 8192};
constexpr int32_t kMinFrames = 24000;
// The first release's parameters: hosts and sessions know them by these
// indices, and the cases over them stay what they were when more follow.
constexpr int32_t kFirstReleaseParams = 32;

using Random = kt_tools::SplitMix64;

// FNV-1a over the samples' bits, with the number of samples that are not
// zero (so that a silent case shows).
struct Hash {
  uint64_t h = 0xCBF29CE484222325ull;
  int32_t sounding = 0;
  void addBytes(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      h ^= static_cast<unsigned char>(p[i]);
      h *= 0x100000001B3ull;
    }
  }
  void add(const float* v, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &v[i], sizeof bits);
      if ((bits & 0x7FFFFFFFu) != 0) ++sounding;
      for (int b = 0; b < 4; ++b) {
        h ^= (bits >> (8 * b)) & 0xFFu;
        h *= 0x100000001B3ull;
      }
    }
  }
};

intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? vst2::kVstVersion : 0;
}

intptr_t dispatch(AEffect* e, int32_t opcode, int32_t index = 0, intptr_t value = 0, float opt = 0.0f) {
  return e->dispatcher(e, opcode, index, value, nullptr, opt);
}

// What the host shows for every parameter: name, display text and label
// (formatted by each platform's runtime), and the normalised value.
void addTexts(AEffect* e, Hash* hash) {
  for (int32_t p = 0; p < e->numParams; ++p) {
    for (int32_t opcode : {effGetParamName, effGetParamDisplay, effGetParamLabel}) {
      char text[64] = {};  // room beyond the field for a plug-in that writes past it
      e->dispatcher(e, opcode, p, 0, text, 0.0f);
      text[vst2::kMaxParamStrLen - 1] = 0;
      hash->addBytes(text, std::strlen(text) + 1);
    }
    const float v = e->getParameter(e, p);
    hash->add(&v, 1);
  }
}

// Noise whose level changes every segment: silence, quiet, full scale and
// twice full scale (the input stage clips).
class Signal {
 public:
  explicit Signal(uint64_t seed) : random_{seed} {}
  void fill(float* out, int32_t n) {
    static constexpr float kLevels[] = {0.0f, 0.01f, 0.25f, 1.0f, 2.0f};
    for (int32_t i = 0; i < n; ++i) {
      if (left_ == 0) {
        level_ = kLevels[random_.below(5)];
        left_ = 200 + static_cast<int32_t>(random_.below(3000));
      }
      --left_;
      const auto sample = static_cast<int32_t>(static_cast<uint32_t>(random_.next() >> 32));
      out[i] = static_cast<float>(sample) * 0x1p-31f * level_;
    }
  }

 private:
  Random random_;
  float level_ = 0.0f;
  int32_t left_ = 0;
};

// One case: a fresh instance at the rate, a random parameter set, then the
// input in blocks, with a few parameters moved now and then (switches
// among them, so that stages cross-fade on and off mid-stream).
// varied: the parameters set at random and automated, from the first; the
// others keep their defaults.
bool runCase(VstPluginMainProc entry, int32_t rate, int32_t block, uint64_t seed, int32_t varied, Hash* hash,
             Hash* texts, int32_t* framesOut) {
  AEffect* e = entry(&hostCallback);
  if (!e || e->magic != vst2::kEffectMagic) return false;
  Random random{seed};
  dispatch(e, effOpen);
  dispatch(e, effSetSampleRate, 0, 0, static_cast<float>(rate));
  dispatch(e, effSetBlockSize, 0, block);
  varied = varied < e->numParams ? varied : e->numParams;
  for (int32_t p = 0; p < varied; ++p) e->setParameter(e, p, random.unit());
  addTexts(e, texts);
  dispatch(e, effMainsChanged, 0, 1);
  dispatch(e, effStartProcess);

  const int32_t frames = block * 4 > kMinFrames ? block * 4 : kMinFrames;
  std::vector<float> in(static_cast<size_t>(block)), left(in.size()), right(in.size());
  float* inputs[2] = {in.data(), in.data()};
  float* outputs[2] = {left.data(), right.data()};
  Signal signal(seed ^ 0x5EEDull);
  int32_t untilChange = 256 + static_cast<int32_t>(random.below(2048));
  for (int32_t done = 0; done < frames;) {
    const int32_t n = frames - done < block ? frames - done : block;
    signal.fill(in.data(), n);
    e->processReplacing(e, inputs, outputs, n);
    hash->add(left.data(), n);
    hash->add(right.data(), n);
    done += n;
    untilChange -= n;
    if (untilChange <= 0) {
      for (uint32_t k = 1 + random.below(3); k > 0; --k) {
        e->setParameter(e, static_cast<int32_t>(random.below(static_cast<uint32_t>(varied))), random.unit());
      }
      untilChange = 256 + static_cast<int32_t>(random.below(2048));
      addTexts(e, texts);
    }
  }
  dispatch(e, effStopProcess);
  dispatch(e, effMainsChanged, 0, 0);
  dispatch(e, effClose);
  *framesOut = frames;
  return true;
}

// The editor as the plug-in composes it, at the defaults and at a random
// parameter set (other value texts): every platform draws the same pixels.
bool editorCase(VstPluginMainProc entry, uint64_t seed, int32_t scale, int32_t* width, int32_t* height,
                uint64_t* hash) {
  AEffect* e = entry(&hostCallback);
  if (!e || e->magic != vst2::kEffectMagic) return false;
  dispatch(e, effOpen);
  if (seed) {
    Random random{seed};
    for (int32_t p = 0; p < e->numParams; ++p) e->setParameter(e, p, random.unit());
  }
  std::vector<uint32_t> pixels(4096 * 4096 / 16);
  ventrix_ext::SnapshotRequest request{pixels.data(), pixels.size(), 0, 0, scale};
  const bool ok = e->dispatcher(e, effVendorSpecific, ventrix_ext::kIndex, ventrix_ext::kSnapshot, &request, 0.0f) == 1;
  Hash h;
  if (ok) h.addBytes(reinterpret_cast<const char*>(pixels.data()), static_cast<size_t>(request.width) * static_cast<size_t>(request.height) * 4);
  *width = request.width;
  *height = request.height;
  *hash = h.h;
  dispatch(e, effClose);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--host-fpu") != 0)) {
    std::fprintf(stderr, "usage: bitcheck MODULE [--host-fpu]\n");
    return 2;
  }
  if (argc == 3) {
    _mm_setcsr(_mm_getcsr() | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON);
    bitcheck::useHostX87State();
  }
  std::string why;
  VstPluginMainProc entry = bitcheck::loadEntry(argv[1], &why);
  if (!entry) {
    std::fprintf(stderr, "bitcheck: %s: %s\n", argv[1], why.c_str());
    return 1;
  }
  // The first release's parameters, as they always were; then every
  // parameter, those added since too, at some of the rates and blocks.
  const struct {
    int32_t varied;
    const char* label;
  } sets[] = {{kFirstReleaseParams, ""}, {1 << 30, " all"}};
  uint64_t seed = 1;
  for (const auto& set : sets) {
    for (int32_t rate : kRates) {
      for (int32_t block : kBlocks) {
        if (set.varied > kFirstReleaseParams && (rate % 44100 != 0 || block % 2 == 0)) continue;
        Hash hash, texts;
        int32_t frames = 0;
        if (!runCase(entry, rate, block, seed, set.varied, &hash, &texts, &frames)) {
          std::fprintf(stderr, "bitcheck: the plug-in refused to start\n");
          return 1;
        }
        std::printf("rate %6" PRId32 " block %4" PRId32 " frames %5" PRId32 " sounding %5" PRId32 " output %016" PRIx64
                    " texts %016" PRIx64 "%s\n",
                    rate, block, frames, hash.sounding, hash.h, texts.h, set.label);
        ++seed;
      }
    }
  }
  // The editor at its normal size, then drawn for denser screens.
  const struct {
    uint64_t seed;
    int32_t scale;
  } editors[] = {{0, 100}, {77, 100}, {0, 150}, {0, 200}, {77, 200}};
  for (const auto& c : editors) {
    int32_t width = 0, height = 0;
    uint64_t h = 0;
    if (!editorCase(entry, c.seed, c.scale, &width, &height, &h)) {
      std::fprintf(stderr, "bitcheck: the plug-in composed no editor at %" PRId32 "%%\n", c.scale);
      return 1;
    }
    if (c.scale == 100) {
      std::printf("editor %" PRIu64 " size %" PRId32 "x%" PRId32 " pixels %016" PRIx64 "\n", c.seed, width, height, h);
    } else {
      std::printf("editor %" PRIu64 " scale %" PRId32 " size %" PRId32 "x%" PRId32 " pixels %016" PRIx64 "\n", c.seed,
                  c.scale, width, height, h);
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
