// The wave back-end: the first Windows wave device (device 0 through the
// wave mapper), stereo input and two- or four-channel output, eight input
// and eight output buffers of 10 ms in one interleaved block.
//
// Input drives the timing: each input buffer that comes back is queued
// again at once and triggers one process callback, whose output fills a free
// output buffer that is then queued for playing. While the output queue runs
// low (six or more buffers free) a second free buffer, silent, is queued
// with it.
// Closing waits for all eight input buffers to come back (at most 10 s).
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>

#include "KT/KT/Rts/KT_Rts.h"

class KT_API KT_Rts_Win32 : public KT_Rts {
 public:
  using Callback = void (*)();
  static constexpr int kBuffers = 8;

  // The platform calls the back-end makes; tests put their own in place.
  struct Wave {
    decltype(&waveInOpen) inOpen;
    decltype(&waveInPrepareHeader) inPrepare;
    decltype(&waveInAddBuffer) inAdd;
    decltype(&waveInStart) inStart;
    decltype(&waveInStop) inStop;
    decltype(&waveInReset) inReset;
    decltype(&waveInClose) inClose;
    decltype(&waveOutOpen) outOpen;
    decltype(&waveOutPrepareHeader) outPrepare;
    decltype(&waveOutWrite) outWrite;
    decltype(&waveOutReset) outReset;
    decltype(&waveOutClose) outClose;
    decltype(&Sleep) sleep;
    decltype(&WaitForSingleObject) wait;
  };
  static const Wave system;
  // The calls in use (null: the system's); set while no device is open.
  static void setWave(const Wave* wave);

  // The wave devices, in creation order.
  static KT_Chain devices;

  // Stores callback as the back-end's process callback and creates the
  // device "Windows".
  static KT_result classInit(Callback callback);
  static void classExit();

  struct Slot {
    KT_Rts_Win32* device;
    int index;
  };

  uint8_t* outputBuffers[kBuffers] = {};  // outputBuffers[0] starts the block
  uint8_t* inputBuffers[kBuffers] = {};
  WAVEHDR inputHeaders[kBuffers] = {};
  WAVEHDR outputHeaders[kBuffers] = {};
  WAVEFORMATEX format = {};
  HWAVEIN input = nullptr;
  HWAVEOUT output = nullptr;
  Slot slots[kBuffers] = {};

  KT_Chain_Item classLink{static_cast<KT_Rts*>(this)};
  KT_Chain_Item instanceLink{static_cast<KT_Rts*>(this)};

  explicit KT_Rts_Win32(const char* name = "Windows");
  ~KT_Rts_Win32() override;

  KT_result init() override;
  // Closes the device first when it is open.
  KT_result exit() override;
  KT_result mode(Mode* m) override;
  KT_result free() override;

  // Bytes of the block mode allocated (0 while closed).
  size_t blockSize() const { return blockSize_; }

 private:
  friend struct KT_Rts_Win32_Glue;  // the platform's callbacks
  void resetHeaders();
  void setFormat(int32_t rate, int32_t channels, int32_t bits);
  void closeHandles();
  KT_result retry(MMRESULT (*call)(KT_Rts_Win32*), KT_result failure);

  HANDLE drained_ = nullptr;  // the drain signal
  size_t blockSize_ = 0;
  int32_t bytes_ = 0;  // bytes of one sample
  // Set while the device runs; the input callback serves it only then.
  std::atomic<bool> running_{false};
};
