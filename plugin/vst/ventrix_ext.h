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
// for a pass, the samples its stages ran without it.
struct FormsRequest {
  static constexpr int32_t kMaxUnits = 24;
  static constexpr int32_t kMaxForms = 8;
  struct Unit {
    char name[24];
    int32_t isPass;
    uint64_t samples[kMaxForms];
    uint64_t without;
  };
  int32_t units;  // out
  int32_t forms;  // out
  char formNames[kMaxForms][16];  // out
  Unit unit[kMaxUnits];           // out
};

}  // namespace ventrix_ext
