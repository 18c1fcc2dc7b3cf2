// The LV2 plug-in: one KT_Plugin per instance, its parameters as control
// ports carrying their plain values (Hz, dB, 0/1). It asks its host for no
// feature, so that the simplest hosts (lv2apply, lv2bench) run it too.
#include <lv2/core/lv2.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <new>

#include "plugin/app/KT_Plugin.h"
#include "plugin/lv2/KT_Lv2_ports.h"

namespace {

struct Instance {
  KT_Plugin plugin;
  const float* in = nullptr;
  float* left = nullptr;
  float* right = nullptr;
  float* latency = nullptr;
  const float* controls[KT_Plugin::numParams] = {};
  // The bits of each control port's value when last applied: a value is
  // applied only when it changed, so an unchanged port costs a compare.
  uint32_t seen[KT_Plugin::numParams] = {};

  Instance() {
    for (int32_t i = 0; i < KT_Plugin::numParams; ++i) seen[i] = std::bit_cast<uint32_t>(plugin.plain(i));
  }
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
  Instance* instance = nullptr;
  try {
    instance = new (std::nothrow) Instance;
  } catch (...) {
    instance = nullptr;
  }
  if (!instance) {
    std::fprintf(stderr, "Ventrix: out of memory for a new instance\n");
    return nullptr;
  }
  if (!instance->plugin.setSampleRate(rate)) {
    std::fprintf(stderr, "Ventrix: cannot run at a sample rate of %g Hz (1 to %d Hz)\n", rate,
                 KT_Plugin::kMaxRate - 1);
    delete instance;
    return nullptr;
  }
  return instance;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
  auto* s = static_cast<Instance*>(handle);
  auto* samples = static_cast<float*>(data);
  switch (port) {
    case kt_lv2::kPortIn: s->in = samples; break;
    case kt_lv2::kPortOutLeft: s->left = samples; break;
    case kt_lv2::kPortOutRight: s->right = samples; break;
    case kt_lv2::kPortLatency: s->latency = samples; break;
    default:
      if (kt_lv2::isControlPort(port)) s->controls[kt_lv2::paramOfPort(port)] = samples;
      break;
  }
}

void activate(LV2_Handle handle) { static_cast<Instance*>(handle)->plugin.reset(); }

void run(LV2_Handle handle, uint32_t frames) {
  auto* s = static_cast<Instance*>(handle);
  // Control ports hold one value for the whole block: changes take effect
  // at its start.
  for (int32_t i = 0; i < KT_Plugin::numParams; ++i) {
    if (!s->controls[i]) continue;
    const float v = *s->controls[i];
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    if (bits == s->seen[i]) continue;
    s->seen[i] = bits;
    s->plugin.setPlain(i, v);
  }
  if (s->latency) *s->latency = 0.0f;
  constexpr uint32_t kMaxFrames = 1u << 30;
  for (uint32_t at = 0; at < frames;) {
    const uint32_t n = frames - at < kMaxFrames ? frames - at : kMaxFrames;
    s->plugin.process(s->in ? s->in + at : nullptr, s->left ? s->left + at : nullptr,
                      s->right ? s->right + at : nullptr, static_cast<int32_t>(n));
    at += n;
  }
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { delete static_cast<Instance*>(handle); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {kt_lv2::kPluginUri, instantiate, connectPort, activate,
                                    run,                deactivate,  cleanup,     extensionData};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &kDescriptor : nullptr; }
