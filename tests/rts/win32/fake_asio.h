// The control block of the test's ASIO driver (fake_asio.dll): the test
// sets what the driver reports and does, and reads back what the host did.
// The driver's DLL exports fakeAsioControl, which returns the block.
#pragma once

#include <atomic>
#include <cstdint>

namespace fake_asio {

constexpr int kMaxChannels = 32;
constexpr int kMaxCalls = 256;
constexpr int kCaptureFrames = 8192;
constexpr int32_t kNoInfo = -1;  // a channel whose getChannelInfo fails

// The driver's methods as the call log names them.
enum Call : int32_t {
  Init, GetDriverName, GetDriverVersion, GetErrorMessage, Start, Stop, GetChannels, GetLatencies, GetBufferSize,
  CanSampleRate, GetSampleRate, SetSampleRate, GetClockSources, SetClockSource, GetSamplePosition, GetChannelInfo,
  CreateBuffers, DisposeBuffers, ControlPanel, Future, OutputReady, Destroyed,
};

struct BufferRequest {
  int32_t isInput;
  int32_t channel;
};

struct Control {
  // What the driver reports.
  int32_t inputs = 2, outputs = 2;
  int32_t inputTypes[kMaxChannels] = {};   // ASIO sample types
  int32_t outputTypes[kMaxChannels] = {};
  int32_t minimum = 64, maximum = 1024, preferred = 256, granularity = -1;
  double rates[4] = {48000, 44100};
  int32_t rateCount = 2;
  // An ASIO error code (0: succeeds); init fails when failInit is set.
  int32_t failInit = 0, failGetChannels = 0, failGetBufferSize = 0, failSetSampleRate = 0, failCreateBuffers = 0,
          failStart = 0, failStop = 0;
  int32_t nullBuffers = 0;       // createBuffers succeeds but hands out no buffers
  int32_t switchInCreate = 0;    // a buffer switch from inside createBuffers
  int32_t switches = 8;          // switches the driver's thread delivers after start
  int32_t useTimeInfo = 0;       // through bufferSwitchTimeInfo rather than bufferSwitch
  int32_t vanish = 0;            // after the switches, every call fails as for a removed device

  // What the host did.
  std::atomic<int32_t> callCount{0};
  int32_t calls[kMaxCalls] = {};
  double lastRate = 0;
  int32_t requestCount = 0;
  BufferRequest requests[2 * kMaxChannels] = {};
  int32_t requestSize = 0;
  std::atomic<int32_t> delivered{0};  // switches the host's callbacks returned from
  std::atomic<int32_t> liveThreads{0};
  int32_t messageReplies[4] = {};  // asioMessage: engine version, time info, selector supported 3, and 4
  // Output samples after each switch: output channel k, bytes as the host
  // left them, one container after the other.
  uint8_t capture[kMaxChannels][kCaptureFrames * 8] = {};
  int32_t capturedFrames = 0;
};

}  // namespace fake_asio

using FakeAsioControlFunc = fake_asio::Control* (*)();

namespace fake_asio {
// Sample n of the stream on input channel k (32-bit integer inputs).
inline int32_t inputSample(int k, int64_t n) { return static_cast<int32_t>(((n * 37 + k * 1000) % 4001 - 2000) * 1000003); }
}  // namespace fake_asio
