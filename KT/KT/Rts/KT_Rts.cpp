/*
 * Keeps the mode and channel lists that a back-end fills, and copies samples between buffers of
 * equal length whose formats may differ. A back-end's init fills the modes and inputs, its mode
 * adds the outputs and records the open mode, and its free and exit call down to the versions here
 * to delete them. The stream must have stopped by then, since nothing here waits for a real-time
 * thread. The copy carries each sample both as a full-scale 32-bit integer and as a double, then
 * writes whichever suits the target.
 */
#include "KT/KT/Rts/KT_Rts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// One flag for all devices and threads. Relaxed order is enough, as no other data is read on the
// strength of it.
std::atomic<bool> g_copyFailed{false};

void copyName(char* to, const char* from, size_t size) {
  if (!from) {
    to[0] = 0;
    return;
  }
  std::strncpy(to, from, size - 1);
  to[size - 1] = 0;
}

template <class T>
void freeAll(KT_Chain& chain) {
  // Each item leaves the chain before it is deleted, so the chain keeps no pointer to freed
  // memory.
  while (chain.count > 0) {
    KT_Chain_Item* item = chain.remove(chain.first());
    delete static_cast<T*>(item);
  }
}

// How one side of a copy reads or writes its samples.
struct Side {
  enum Kind { Int, Single, Double } kind;
  uint32_t bytes;  // container size
  uint32_t shift;  // between the sample and full 32-bit scale
};

// False for a format whose container is not 1 to 4 bytes wide.
bool describe(const KT_Rts::Chan& c, Side& s) {
  if (c.isFloat()) {
    s = c.bits() == 64 ? Side{Side::Double, 8, 0} : Side{Side::Single, 4, 0};
    return true;
  }
  const uint32_t bytes = (c.bits() + c.padding()) / 8;
  if (bytes < 1 || bytes > 4) return false;
  // The shift lines the sample's top bit up with bit 31: 16 bits give 16, 24 give 8, 32 give 0.
  // The mask keeps it below 32, because shifting a 32-bit value by 32 is undefined.
  s = Side{Side::Int, bytes, (32u - c.bits()) & 31u};
  return true;
}

int32_t readInt(const uint8_t* p, uint32_t bytes) {
  uint32_t u = 0;
  for (uint32_t b = 0; b < bytes; ++b) u |= static_cast<uint32_t>(p[b]) << (8 * b);
  // Three bytes FF FF FF assemble to 0x00FFFFFF; shifted left by 8 that is 0xFFFFFF00, and shifted
  // back it is -1.
  const uint32_t unused = 32 - 8 * bytes;  // sign-extend from the container's top bit
  return static_cast<int32_t>(u << unused) >> unused;
}

void writeInt(uint8_t* p, uint32_t bytes, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (uint32_t b = 0; b < bytes; ++b) p[b] = static_cast<uint8_t>(u >> (8 * b));
}

constexpr double kFullScale = 2147483647.0;

double limit(double x) {
  if (!(x >= -1.0)) return -1.0;  // NaN as well
  return x > 1.0 ? 1.0 : x;
}

}  // namespace

KT_Rts::Mode::Mode(int32_t r, int32_t b, int32_t f, int32_t c)
    : KT_Chain_Item(this), rate(r), frames(f), bits(b), channels(c), description{} {
  static const char* const channelNames[] = {"", "mono", "stereo", "trio", "quadro"};
  char* out = description;
  const size_t size = sizeof description;
  size_t used = 0;
  // snprintf returns the length it wanted to write, so used is capped at the last byte and later
  // parts are skipped once the text is full. Rate 48000, 16 bits, 256 frames and 2 channels end as
  // "48.0 kHz, 16 bit, stereo", with a leading space from the field width.
  auto part = [&](const char* text) {
    if (used >= size - 1) return;
    int n = std::snprintf(out + used, size - used, "%s%s", used ? ", " : "", text);
    if (n > 0) used = std::min(size - 1, used + static_cast<size_t>(n));
  };
  char text[32];
  if (rate != 0) {
    std::snprintf(text, sizeof text, "%5.1f kHz", rate * 0.001);
    part(text);
  }
  if (bits != 0) {
    std::snprintf(text, sizeof text, "%d bit", bits);
    part(text);
  }
  if (frames != 0) {
    // Counts outside the name table (5 or more, or a negative one) as a number.
    if (channels >= 0 && channels <= 4) {
      part(channelNames[channels]);
    } else {
      std::snprintf(text, sizeof text, "%d ch", channels);
      part(text);
    }
  }
}

KT_Rts::Chan::Chan() : KT_Chain_Item(this) {}

KT_Rts::Chan::Chan(const char* n, uint32_t f, int32_t len) : KT_Chain_Item(this), length(len), format(f) {
  copyName(name, n, sizeof name);
}

KT_Rts::KT_Rts(const char* n) { copyName(name, n, sizeof name); }

KT_Rts::~KT_Rts() { KT_Rts::exit(); }

KT_result KT_Rts::init() { return KT_OK; }

KT_result KT_Rts::exit() {
  // current points at one of the modes, so it is cleared before they are deleted.
  current = nullptr;
  freeAll<Mode>(modes);
  freeAll<Chan>(inputs);
  freeAll<Chan>(outputs);
  return KT_OK;
}

KT_result KT_Rts::mode(Mode* m) {
  current = m;
  return KT_OK;
}

KT_result KT_Rts::free() {
  // Modes and inputs stay, so another mode() can follow without init.
  current = nullptr;
  freeAll<Chan>(outputs);
  return KT_OK;
}

KT_result KT_Rts::activate() {
  active = 1;
  return KT_OK;
}

KT_result KT_Rts::deactivate() {
  active = 0;
  return KT_OK;
}

KT_result KT_Rts::spare() { return KT_OK; }

KT_Rts::Mode* KT_Rts::findMode(int32_t rate, int32_t frames, int32_t bits, int32_t channels) const {
  for (Mode* m : modes.items<Mode>()) {
    if ((rate == 0 || m->rate == rate) && (frames == 0 || m->frames == frames) && (bits == 0 || m->bits == bits) &&
        (channels == 0 || m->channels == channels)) {
      return m;
    }
  }
  return nullptr;
}

void KT_Rts::markLost(const char* reason) {
  // The text is stored before the releasing store, so a thread that sees lost() return true also
  // sees the reason.
  lostReason_ = reason;
  lost_.store(true, std::memory_order_release);
}

void KT_Rts::resetStatus() {
  xruns_.store(0, std::memory_order_relaxed);
  lost_.store(false, std::memory_order_release);
  lostReason_ = "";
}

bool KT_Rts::copyFailed() { return g_copyFailed.load(std::memory_order_relaxed); }

void KT_Rts::clearCopyFailure() { g_copyFailed.store(false, std::memory_order_relaxed); }

KT_result KT_Rts::copyBuffer(Chan* to, const Chan* from) {
  Side in{}, out{};
  if (!to || !from || to->length != from->length || !describe(*from, in) || !describe(*to, out)) {
    g_copyFailed.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  // An empty buffer may have null data: nothing is copied and the call succeeds.
  if (from->length > 0 && (!from->data || !to->data)) {
    g_copyFailed.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  const uint8_t* r = from->data;
  uint8_t* w = to->data;
  for (int32_t i = 0; i < from->length; ++i, r += from->stride(), w += to->stride()) {
    int32_t a = 0;
    double x = 0.0;
    switch (in.kind) {
      case Side::Int:
        // A 16-bit 0x4000 becomes 0x40000000, about 0.5 as a double. The most negative integer
        // divides to just below -1.0, which limit brings back.
        a = static_cast<int32_t>(static_cast<uint32_t>(readInt(r, in.bytes)) << in.shift);
        x = limit(a / kFullScale);
        break;
      case Side::Single: {
        float f;
        std::memcpy(&f, r, sizeof f);
        x = limit(f);
        a = static_cast<int32_t>(x * kFullScale);
        break;
      }
      case Side::Double:
        std::memcpy(&x, r, sizeof x);
        x = limit(x);
        a = static_cast<int32_t>(x * kFullScale);
        break;
    }
    switch (out.kind) {
      case Side::Int:
        // Integer to integer goes through a alone, so 32-bit samples pass unchanged. Narrowing
        // drops low bits without rounding: 24-bit 0x123456 is 0x12345600 in a and 0x1234 in 16
        // bits.
        writeInt(w, out.bytes, a >> out.shift);
        break;
      case Side::Single: {
        const float f = static_cast<float>(x);
        std::memcpy(w, &f, sizeof f);
        break;
      }
      case Side::Double:
        std::memcpy(w, &x, sizeof x);
        break;
    }
  }
  return KT_OK;
}
