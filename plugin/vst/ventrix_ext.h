// Ventrix's private requests through effVendorSpecific, for our own host
// tools: preset files by path and an offscreen picture of the editor. index
// is the plug-in's unique identifier, value the request, ptr its record.
// Other hosts never send them; a plug-in that does not know them answers 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/vst/vst2.h"

namespace ventrix_ext {

constexpr int32_t kIndex = vst2::fourcc("NbVx");

enum : intptr_t {
  kLoadPreset = 1,  // PresetRequest; answers 1 when loaded
  kSavePreset = 2,  // PresetRequest; answers 1 when written
  kSnapshot = 3,    // SnapshotRequest; answers 1 when composed
  kForms = 4,       // FormsRequest; answers 1 when filled
  kChain = 5,       // ChainRequest; answers 1 when run
};

struct PresetRequest {
  const char* path;   // in
  char message[256];  // out: the failure message; on success what a load left out, or empty
};

// The editor composed without any display. Pixels are 32-bit words of the
// framework's picture format (blue, green, red, alpha bytes in memory
// order), row after row without padding.
struct SnapshotRequest {
  uint32_t* pixels;  // in: room for capacity pixels
  size_t capacity;   // in
  int32_t width;     // out
  int32_t height;    // out
  int32_t scale;     // in: 100, 150 or 200 percent; 0 the editor's own
};

// What the audio kernels and fused passes ran since the last request (the
// counts start again after each), unit by unit: samples in each form and,
// for a pass, the samples its stages ran without it and those of its
// samples that another pass ran along in its own loop.
struct FormsRequest {
  static constexpr int32_t kMaxUnits = 24;
  static constexpr int32_t kMaxForms = 8;
  struct Unit {
    char name[24];
    int32_t isPass;
    uint64_t samples[kMaxForms];
    uint64_t without;
    uint64_t carried;  // of samples: run in another pass's loop
  };
  int32_t units;  // out
  int32_t forms;  // out
  char formNames[kMaxForms][16];  // out
  Unit unit[kMaxUnits];           // out
};

// The shapers' recurrence alone, as the plug-in's bands are set, `steps`
// steps run on the calling thread for the host to time: the bound that the
// recurrence sets on this processor.
struct ChainRequest {
  int64_t steps;  // in, 1 or more
  char form[16];  // out: the form that ran
};

}  // namespace ventrix_ext
