// The real-time sound device: its modes, its channels and the operations
// that find the modes, open the device in one and close it again.
//
// A back-end (KT_Rts_Jack, KT_Rts_Alsa, ...) derives from KT_Rts, creates
// its devices in its classInit and links each into KT_Rts_instances. While a
// device is open the back-end calls the program's process callback once per
// buffer period on its own real-time thread, with every channel's data
// pointing at the current buffer; the program moves samples with
// copyBuffer.
//
//   for (auto* dev : KT_Rts_instances.items<KT_Rts>()) { ... }
//   dev->init();                         // modes and input channels
//   dev->mode(chosenMode);               // open and running
//   ...                                  // callbacks
//   dev->free();                         // stopped; mode() may follow again
//   dev->exit();                         // everything released
//
// This unit is portable; the back-ends hold the platform code.
#pragma once

#include <atomic>
#include <cstdint>

#include "KT/KT_cfuncs.h"
#include "KT/KT_chain.h"
#include "KT/KT_export.h"

class KT_API KT_Rts {
 public:
  static constexpr int nameSize = 64;

  struct KT_API Mode : KT_Chain_Item {
    int32_t rate;
    int32_t frames;
    int32_t bits;
    int32_t channels;
    char description[64];

    Mode(int32_t rate, int32_t bits, int32_t frames, int32_t channels);
  };

  // Format word: bits 0-7 stride in bytes, 8-15 significant bits, 16-23
  // padding bits above them in the container, bit 24 IEEE float.
  static constexpr uint32_t formatWord(uint32_t stride, uint32_t bits, uint32_t padding = 0, bool real = false) {
    return (stride & 0xFF) | (bits & 0xFF) << 8 | (padding & 0xFF) << 16 | (real ? 1u << 24 : 0u);
  }
  static constexpr uint32_t formatFloat32 = 0x01002004;  // IEEE single, stride 4

  struct KT_API Chan : KT_Chain_Item {
    char name[64] = {};
    uint8_t* data = nullptr;  // first sample in the current buffer
    int32_t length = 0;       // samples in one buffer
    uint32_t format = 0;

    Chan();
    Chan(const char* name, uint32_t format, int32_t length);
    virtual ~Chan() = default;

    uint32_t stride() const { return format & 0xFF; }
    uint32_t bits() const { return format >> 8 & 0xFF; }
    uint32_t padding() const { return format >> 16 & 0xFF; }
    bool isFloat() const { return (format >> 24 & 1) != 0; }
  };

  Mode* current = nullptr;  // the open mode; null when closed
  KT_Chain modes;           // owned
  uint8_t active = 0;
  char name[nameSize] = {};
  KT_Chain inputs;   // owned, found by init
  KT_Chain outputs;  // owned, created by mode, freed by free

  explicit KT_Rts(const char* name = nullptr);
  KT_Rts(const KT_Rts&) = delete;
  KT_Rts& operator=(const KT_Rts&) = delete;
  // Releases what exit releases; a back-end stops its stream first.
  virtual ~KT_Rts();

  virtual KT_result init();
  virtual KT_result exit();
  virtual KT_result mode(Mode* m);
  virtual KT_result free();
  virtual KT_result activate();
  virtual KT_result deactivate();
  virtual KT_result spare();

  // Copies from's samples into to, converting the format. KT_OK, or null
  // when the lengths differ or a format is none this can read or write.
  // Lock-free and allocation-free: callable from the process callback.
  static KT_result copyBuffer(Chan* to, const Chan* from);
  // Whether any copy has failed since start (or since the last clear); a
  // failed copy affects only itself, so programs read this to report it.
  static bool copyFailed();
  static void clearCopyFailure();

  // Stream status kept by the back-ends, readable from any thread.
  // Under-runs and over-runs since the last mode().
  uint32_t xruns() const { return xruns_.load(std::memory_order_relaxed); }
  // Set when the device went away while running (server stopped, card
  // unplugged); the stream has ended and lostReason() says why.
  bool lost() const { return lost_.load(std::memory_order_acquire); }
  const char* lostReason() const { return lostReason_; }
  // Frames from input to output through the device, when the back-end knows.
  int32_t latencyFrames() const { return latency_.load(std::memory_order_relaxed); }

  // The first mode that matches every non-zero field, or null.
  Mode* findMode(int32_t rate, int32_t frames, int32_t bits = 0, int32_t channels = 0) const;

 protected:
  void countXrun() { xruns_.fetch_add(1, std::memory_order_relaxed); }
  // reason must be a text that outlives the device (a literal).
  void markLost(const char* reason);
  void resetStatus();

  std::atomic<int32_t> latency_{0};

 private:
  std::atomic<uint32_t> xruns_{0};
  std::atomic<bool> lost_{false};
  const char* lostReason_ = "";
};
