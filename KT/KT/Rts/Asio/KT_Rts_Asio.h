// The ASIO back-end: one device per installed ASIO driver, named after it.
//
// init loads the driver and lists a mode for each of 48, 96, 192 and
// 44.1 kHz the driver accepts, at its preferred buffer size, and the input
// channels (up to 16) whose sample type has a format word. mode creates the
// output channels the same way, hands every channel to the driver's double
// buffer and starts it. On each buffer switch the driver's thread points
// every channel at the half that is due and calls the process callback.
// One driver is loaded at a time: init on another device unloads the
// previous one (stopping it first).
#pragma once

#include <atomic>

#include "KT/KT/Rts/Asio/KT_Asio.h"
#include "KT/KT/Rts/KT_Rts.h"

class KT_API KT_Rts_Asio : public KT_Rts {
 public:
  using Callback = void (*)();
  static constexpr int maxChannels = 16;

  struct Chan : KT_Rts::Chan {
    int32_t index = 0;  // the driver's channel number
    Chan(const char* name, uint32_t format, int32_t length, int32_t index)
        : KT_Rts::Chan(name, format, length), index(index) {}
  };

  // The ASIO devices, in creation order.
  static KT_Chain devices;

  // Stores callback as the back-end's process callback and creates a device
  // for every installed driver not listed yet.
  static KT_result classInit(Callback callback);
  // Deletes every ASIO device and the driver list (unloading the driver).
  static void classExit();
  // The format word of an ASIO sample type, or 0 for a type not taken.
  static uint32_t formatOf(ASIOSampleType type);

  // Channel counts: the driver's (at most 16), then those taken.
  int32_t inputCount = 0, outputCount = 0;
  int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  ASIOBufferInfo bufferInfos[2 * maxChannels] = {};
  ASIOCallbacks callbacks = {};

  KT_Chain_Item classLink{static_cast<KT_Rts*>(this)};
  KT_Chain_Item instanceLink{static_cast<KT_Rts*>(this)};

  explicit KT_Rts_Asio(const char* driverName);
  ~KT_Rts_Asio() override;

  KT_result init() override;
  KT_result exit() override;
  KT_result mode(Mode* m) override;
  KT_result free() override;

 private:
  friend struct KT_Rts_Asio_Glue;  // the driver's callbacks
  bool ownsDriver() const;
  void stopCallbacks();

  // Set once the driver's buffers exist and it runs; cleared before it is
  // stopped. The buffer switch serves the device only while it is set.
  std::atomic<bool> m_running{false};
  std::atomic<int> m_inSwitch{0};
};
