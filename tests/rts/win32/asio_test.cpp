// The ASIO back-end against fake_asio.dll, registered in the prefix's
// registry as an installed driver is: a key under SOFTWARE\ASIO and the
// class's in-process server.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "KT/KT/Rts/Asio/KT_Rts_Asio.h"
#include "rts/win32/fake_asio.h"
#include "rts/win32/fake_asio_registry.h"
#include "support/capture.h"

namespace {

using namespace std::chrono_literals;
using namespace fake_asio;

// No server is ever registered for this class id, so classInit has to leave its entry out of the
// list.
constexpr const char* kMissingClsid = "{6A1C3E52-8B7D-4F0A-9C21-5D3E7B9A0F15}";

// Shared between the test and the driver's thread, which runs the callback; all three are
// therefore atomic.
std::atomic<KT_Rts*> g_device{nullptr};
std::atomic<int> g_cycles{0};
std::atomic<int> g_badCycles{0};

// Each output carries input 1.
void copyInput() {
  KT_Rts* d = g_device.load();
  if (!d) return;
  auto* in = d->inputs.count ? static_cast<KT_Rts::Chan*>(d->inputs.first()->data) : nullptr;
  for (auto* out : d->outputs.items<KT_Rts::Chan>()) {
    // Counted per output, so one cycle can add several. A device with outputs but no input counts
    // each of them as bad.
    if (!in || KT_Rts::copyBuffer(out, in) != KT_OK) g_badCycles.fetch_add(1);
  }
  g_cycles.fetch_add(1);
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

std::vector<int32_t> callsSince(const fake_asio::Control& c, int from) {
  // The call counter may run past the end of the log, so the copy stops at kMaxCalls at the
  // latest. from must not lie beyond that end.
  return std::vector<int32_t>(c.calls + from, c.calls + std::min(c.callCount.load(), fake_asio::kMaxCalls));
}

class AsioBackend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dll = besideThisProgram("fake_asio.dll");
    // Held for the whole suite, so that the driver COM loads is this
    // module and its control block stays.
    module = LoadLibraryA(dll.c_str());
    ASSERT_NE(module, nullptr) << dll;
    auto control = reinterpret_cast<FakeAsioControlFunc>(reinterpret_cast<void*>(GetProcAddress(module, "fakeAsioControl")));
    ASSERT_NE(control, nullptr);
    // The block lives inside the DLL. The driver reads its orders there and records what it was
    // asked, so test and driver share it without any other channel.
    fake = control();
    // A registration made around the run (for the example player) stays.
    registeredHere = !driverRegistered(kDriverName);
    // The line above has to look first, since after this call the driver would count as registered
    // in any case.
    ASSERT_TRUE(registerDriver(kDriverName, kClsid, kDriverName));
    ASSERT_TRUE(registerServer(kClsid, dll));
    // An entry left behind by a driver that is gone: its class has no server.
    ASSERT_TRUE(registerDriver("KT Missing ASIO", kMissingClsid, "KT Missing ASIO"));
    // A second installed driver, of the same server.
    ASSERT_TRUE(registerDriver("KT Fake ASIO 2", kClsid, "KT Fake ASIO 2"));
  }

  static void TearDownTestSuite() {
    // The devices are let go before the DLL with the driver's code is freed below.
    KT_Rts_Asio::classExit();
    // Only what this run registered is taken away; the two extra entries belong to the suite and
    // go regardless.
    if (registeredHere) {
      unregisterDriver(kDriverName);
      unregisterServer(kClsid);
    }
    unregisterDriver("KT Missing ASIO");
    unregisterDriver("KT Fake ASIO 2");
    if (module) FreeLibrary(module);
  }

  void SetUp() override {
    // Stops here if the suite's set-up ended early, before the block was found.
    ASSERT_NE(fake, nullptr);
    // Destroyed and built again at the same address, because the DLL keeps using that address.
    // This puts each setting, counter and log entry back to its default, so no test inherits
    // faults from the one before.
    fake->~Control();
    new (fake) fake_asio::Control();
    for (int k = 0; k < fake_asio::kMaxChannels; ++k) {
      fake->inputTypes[k] = ASIOSTInt32LSB;
      fake->outputTypes[k] = ASIOSTInt32LSB;
    }
    clear_captured_boxes();
    g_cycles = 0;
    g_badCycles = 0;
    // The boxes, the cycle counters and the copy failure live outside the control block and have
    // to be reset separately.
    KT_Rts::clearCopyFailure();
    ASSERT_EQ(KT_Rts_Asio::classInit(&copyInput), KT_OK);
    // Looked up by name, as the list also holds the suite's second driver and may hold others
    // installed on the machine.
    for (KT_Rts* d : KT_Rts_Asio::devices.items<KT_Rts>()) {
      if (std::strcmp(d->name, kDriverName) == 0) device = static_cast<KT_Rts_Asio*>(d);
    }
    ASSERT_NE(device, nullptr);
    g_device = device;
  }

  void TearDown() override {
    g_device = nullptr;
    // Also runs after tests that have already called exit(), so a second exit() has to be
    // harmless. It comes before the thread check, which would otherwise count a stream that a
    // failed assertion left running.
    if (device) device->exit();
    EXPECT_EQ(fake->liveThreads.load(), 0) << "the driver's thread outlived the device";
  }

  // The box the last failure showed, or "" when none.
  static std::string lastBox() { return captured_boxes().empty() ? "" : captured_boxes().back().text; }

  // Static because the suite's set-up and tear-down have no fixture object; device below is found
  // anew for each test.
  static inline HMODULE module = nullptr;
  static inline bool registeredHere = false;
  static inline fake_asio::Control* fake = nullptr;
  KT_Rts_Asio* device = nullptr;
};

TEST_F(AsioBackend, ListsTheDriversWhoseServerIsInstalledOnce) {
  // SetUp has already listed the drivers, so this second pass shows whether a driver is added
  // twice.
  ASSERT_EQ(KT_Rts_Asio::classInit(&copyInput), KT_OK);
  int fakes = 0;
  for (KT_Rts* d : KT_Rts_Asio::devices.items<KT_Rts>()) {
    EXPECT_STRNE(d->name, "KT Missing ASIO");
    fakes += std::strcmp(d->name, kDriverName) == 0;
  }
  EXPECT_EQ(fakes, 1);
  bool inInstances = false;
  for (KT_Rts* d : KT_Rts_instances.items<KT_Rts>()) inInstances = inInstances || d == device;
  EXPECT_TRUE(inInstances);
}

TEST_F(AsioBackend, InitListsAcceptedRatesAndTakenInputs) {
  // More channels than the back-end takes: 24 are offered and 16 outputs are expected further
  // down.
  fake->inputs = 24;
  fake->outputs = 24;
  fake->preferred = 128;
  fake->rates[0] = 44100;
  fake->rates[1] = 96000;
  fake->rateCount = 2;
  // One input of each type taken, then two that are not; the rest 32-bit.
  const struct {
    ASIOSampleType type;
    uint32_t format;  // 0: left out
  } inputs[] = {
      {ASIOSTInt16LSB, 0x00001002},   {ASIOSTInt24LSB, 0x00001803},   {ASIOSTInt32LSB, 0x00002004},
      {ASIOSTFloat32LSB, 0x01002004}, {ASIOSTFloat64LSB, 0x01004008}, {ASIOSTInt32LSB16, 0x00101004},
      {ASIOSTInt32LSB18, 0x000E1204}, {ASIOSTInt32LSB20, 0x000C1404}, {ASIOSTInt32LSB24, 0x00081804},
      {ASIOSTInt32MSB, 0},            {fake_asio::kNoInfo, 0},        {32, 0} /* DSD */,
  };
  std::vector<std::pair<int32_t, uint32_t>> expected;
  for (int k = 0; k < KT_Rts_Asio::maxChannels; ++k) {
    const bool listed = k < static_cast<int>(std::size(inputs));
    fake->inputTypes[k] = listed ? inputs[k].type : ASIOSTInt32LSB;
    const uint32_t format = listed ? inputs[k].format : 0x00002004;
    // The driver's own channel number is kept. After the three refused types at 9, 10 and 11 the
    // next expected index is 12, not 9.
    if (format) expected.emplace_back(k, format);
  }

  ASSERT_EQ(device->init(), KT_OK) << lastBox();
  EXPECT_TRUE(captured_boxes().empty());
  EXPECT_EQ(device->minimum, 64);
  EXPECT_EQ(device->maximum, 1024);
  EXPECT_EQ(device->preferred, 128);
  // In ASIO a granularity of -1 means that the buffer sizes are powers of two, here from 64 to
  // 1024.
  EXPECT_EQ(device->granularity, -1);

  // Rates in the back-end's order, not the driver's; channels before the
  // unusable ones were dropped.
  std::vector<std::pair<int32_t, int32_t>> modes;
  for (auto* m : device->modes.items<KT_Rts::Mode>()) {
    modes.emplace_back(m->rate, m->channels);
    EXPECT_EQ(m->frames, 128);
    EXPECT_EQ(m->bits, 32);
  }
  // The driver names 44100 first, but the higher rate is expected first.
  EXPECT_EQ(modes, (std::vector<std::pair<int32_t, int32_t>>{{96000, 16}, {44100, 16}}));

  std::vector<std::pair<int32_t, uint32_t>> got;
  for (auto* c : device->inputs.items<KT_Rts_Asio::Chan>()) {
    got.emplace_back(c->index, c->format);
    EXPECT_EQ(c->length, 128);
    // The name field holds 32 bytes; cutting at 31 characters leaves room for the terminating
    // zero.
    EXPECT_EQ(std::strlen(c->name), 31u) << "the driver's unterminated name is cut";
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(device->inputCount, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(device->outputCount, 16);

  const std::vector<int32_t> order = callsSince(*fake, 0);
  ASSERT_GE(order.size(), 7u);
  EXPECT_EQ(std::vector<int32_t>(order.begin(), order.begin() + 4),
            (std::vector<int32_t>{Call::Init, Call::GetDriverName, Call::GetDriverVersion, Call::GetChannels}));
  EXPECT_EQ(order[4], Call::GetBufferSize);
}

// 32-bit input 1 into outputs of four sample types; the driver offers a
// fifth output of a type not taken.
TEST_F(AsioBackend, PlaysTheInputThroughEveryOutputTypeAndStopsCleanly) {
  // Both ways in which a driver can announce a new period are run through the same device, so the
  // second pass also tests opening it again after exit().
  for (int timeInfo = 0; timeInfo < 2; ++timeInfo) {
    SCOPED_TRACE(timeInfo ? "bufferSwitchTimeInfo" : "bufferSwitch");
    fake->useTimeInfo = timeInfo;
    fake->outputs = 5;
    const ASIOSampleType outTypes[] = {ASIOSTInt32LSB, ASIOSTInt16LSB, ASIOSTInt32MSB, ASIOSTFloat32LSB,
                                       ASIOSTInt24LSB};
    for (int k = 0; k < 5; ++k) fake->outputTypes[k] = outTypes[k];
    // The driver stops by itself after eight periods, which makes the cycle count and the captured
    // length exact.
    fake->switches = 8;
    fake->capturedFrames = 0;
    fake->delivered = 0;
    g_cycles = 0;
    // The log runs on across both passes, so each one compares only the calls made after this
    // point.
    const int callsBefore = fake->callCount.load();

    ASSERT_EQ(device->init(), KT_OK) << lastBox();
    KT_Rts::Mode* m = device->findMode(44100, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(device->mode(m), KT_OK) << lastBox();
    EXPECT_EQ(fake->lastRate, 44100.0);
    // Five outputs are offered, and the big-endian one at index 2 is left out.
    EXPECT_EQ(device->outputs.count, 4);
    EXPECT_EQ(device->outputCount, 4);
    // Inputs first, then exactly the taken outputs, without gaps.
    ASSERT_EQ(fake->requestCount, 6);
    EXPECT_EQ(fake->requestSize, 256);
    // Pairs of input flag and channel number: two inputs, then outputs 0, 1, 3 and 4. The gap at 2
    // is in the driver's numbering, not in the request list.
    const std::pair<int32_t, int32_t> requests[] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}, {0, 3}, {0, 4}};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(fake->requests[i].isInput, requests[i].first) << i;
      EXPECT_EQ(fake->requests[i].channel, requests[i].second) << i;
    }

    ASSERT_TRUE(waitFor([] { return fake->delivered.load() >= 8; }));
    EXPECT_EQ(g_cycles.load(), 8);
    EXPECT_EQ(g_badCycles.load(), 0);
    EXPECT_EQ(fake->messageReplies[0], 2) << "engine version";
    EXPECT_EQ(fake->messageReplies[1], 1) << "time info";
    EXPECT_EQ(fake->messageReplies[2], 1) << "reset request supported";
    EXPECT_EQ(fake->messageReplies[3], 0) << "buffer size change not supported";

    EXPECT_EQ(device->free(), KT_OK) << lastBox();
    EXPECT_EQ(device->current, nullptr);
    EXPECT_EQ(device->outputs.count, 0);
    EXPECT_EQ(fake->liveThreads.load(), 0);

    // Every sample of the eight periods, in both halves, in each format.
    ASSERT_EQ(fake->capturedFrames, 8 * 256);
    int wrong = 0;
    for (int n = 0; n < fake->capturedFrames; ++n) {
      const int32_t a = fake_asio::inputSample(0, n);
      int32_t i32;
      // The capture is raw bytes, so samples are copied out rather than read through a cast
      // pointer, which would break the alignment and aliasing rules.
      std::memcpy(&i32, fake->capture[0] + 4 * n, 4);
      int16_t i16;
      std::memcpy(&i16, fake->capture[1] + 2 * n, 2);
      float f;
      std::memcpy(&f, fake->capture[2] + 4 * n, 4);
      // The captures are numbered by taken output: number 3 is the 24-bit one, the driver's
      // channel 4.
      const uint8_t* p24 = fake->capture[3] + 3 * n;
      // Three little-endian bytes are moved to the top of the word and shifted back down, which
      // copies the sign bit into the upper byte. FF FF FF becomes FFFFFF00 and then -1, not
      // 16777215.
      const int32_t i24 = static_cast<int32_t>(static_cast<uint32_t>(p24[0] | p24[1] << 8 | p24[2] << 16) << 8) >> 8;
      // Narrower integers keep the upper bits without rounding: 0x12345678 has to arrive as 0x1234
      // in 16 bits and as 0x123456 in 24.
      wrong += i32 != a || i16 != static_cast<int16_t>(a >> 16) || i24 != a >> 8 ||
               f != static_cast<float>(a / 2147483647.0);
    }
    EXPECT_EQ(wrong, 0);

    EXPECT_EQ(device->exit(), KT_OK);
    std::vector<int32_t> expected;
    auto add = [&expected](int n, int32_t call) {
      for (int i = 0; i < n; ++i) expected.push_back(call);
    };
    for (int32_t c : {Call::Init, Call::GetDriverName, Call::GetDriverVersion, Call::GetChannels, Call::GetBufferSize}) {
      add(1, c);
    }
    // init() asks about four rates and describes the inputs; the calls from SetSampleRate on
    // belong to mode().
    add(4, Call::CanSampleRate);
    add(2, Call::GetChannelInfo);  // inputs
    add(1, Call::SetSampleRate);
    // All five are asked for, since the type that rules one out is known only from the answer.
    add(5, Call::GetChannelInfo);  // outputs
    for (int32_t c : {Call::CreateBuffers, Call::Start, Call::Stop, Call::DisposeBuffers, Call::Destroyed}) add(1, c);
    EXPECT_EQ(callsSince(*fake, callsBefore), expected);
  }
}

// A call that fails shows the box naming it and leaves nothing running.
TEST_F(AsioBackend, FailedCallsAreReportedAndLeaveTheDeviceClosed) {
  const struct Case {
    // A pointer to the member that holds the fault, so one loop body can set a different field of
    // the control block for each case.
    int32_t fake_asio::Control::*fault;
    const char* call;
    const char* proc;
  } cases[] = {
      {&fake_asio::Control::failInit, "ASIOInit", "KT_Rts_Asio::init"},
      {&fake_asio::Control::failGetChannels, "ASIOGetChannels", "KT_Rts_Asio::init"},
      {&fake_asio::Control::failGetBufferSize, "ASIOGetBufferSize", "KT_Rts_Asio::init"},
      {&fake_asio::Control::failSetSampleRate, "ASIOSetSampleRate", "KT_Rts_Asio::mode"},
      {&fake_asio::Control::failCreateBuffers, "ASIOCreateBuffers", "KT_Rts_Asio::mode"},
      {&fake_asio::Control::nullBuffers, "ASIOCreateBuffers", "KT_Rts_Asio::mode"},
      {&fake_asio::Control::failStart, "ASIOStart", "KT_Rts_Asio::mode"},
      {&fake_asio::Control::failStop, "ASIOStop", "KT_Rts_Asio::free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Each case needs a fresh control block and a closed device, so the fixture's set-up and
    // tear-down run inside the loop in addition to the framework's own calls.
    SetUp();
    // Set after SetUp, which would wipe it when it rebuilds the block.
    fake->*c.fault = ASE_HWMalfunction;
    clear_captured_boxes();
    g_cycles = 0;
    // The procedure named in the table tells how far the sequence has to get before the fault
    // strikes; the steps before it must succeed.
    const bool inInit = std::strcmp(c.proc, "KT_Rts_Asio::init") == 0;
    const bool inFree = std::strcmp(c.proc, "KT_Rts_Asio::free") == 0;

    KT_result r = device->init();
    if (!inInit) {
      ASSERT_EQ(r, KT_OK) << lastBox();
      KT_Rts::Mode* m = device->findMode(48000, 0);
      ASSERT_NE(m, nullptr);
      r = device->mode(m);
      if (inFree) {
        ASSERT_EQ(r, KT_OK) << lastBox();
        ASSERT_TRUE(waitFor([] { return fake->delivered.load() >= 8; }));
        r = device->free();
      }
    }
    EXPECT_EQ(r, KT_ERROR_AUDIO);
    // Exactly one box: cleaning up after the failure must not raise a second message that hides
    // the first.
    ASSERT_EQ(captured_boxes().size(), 1u);
    const std::string box = lastBox();
    EXPECT_NE(box.find(std::string("Error: ") + c.call + "\n"), std::string::npos) << box;
    EXPECT_NE(box.find(std::string("Proc: ") + c.proc + "\n"), std::string::npos) << box;
    EXPECT_NE(box.find("File: KT/KT/Rts/Asio/KT_Rts_Asio\n"), std::string::npos) << box;

    EXPECT_EQ(device->current, nullptr);
    EXPECT_EQ(device->outputs.count, 0);
    EXPECT_EQ(fake->liveThreads.load(), 0);
    // In the free() case the stream did run, so its cycles are legitimate; in the others the
    // callback must not have been reached.
    if (!inFree) {
      EXPECT_EQ(g_cycles.load(), 0);
    }
    TearDown();
    // The driver is released after every failure.
    const std::vector<int32_t> calls = callsSince(*fake, 0);
    // The log can still be read after TearDown, because the block belongs to the DLL and not to
    // the driver object just released.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), Call::Destroyed);
  }
}

// A driver that switches from inside createBuffers, before it has handed
// out the buffers: that switch reaches no one.
TEST_F(AsioBackend, SwitchBeforeTheBuffersExistIsIgnored) {
  fake->switchInCreate = 1;
  fake->switches = 4;
  ASSERT_EQ(device->init(), KT_OK);
  ASSERT_EQ(device->mode(device->findMode(48000, 0)), KT_OK) << lastBox();
  ASSERT_TRUE(waitFor([] { return fake->delivered.load() >= 4; }));
  // Exactly four: the early switch from inside createBuffers would make it five if it reached the
  // callback.
  EXPECT_EQ(g_cycles.load(), 4);
  EXPECT_EQ(g_badCycles.load(), 0);
  EXPECT_EQ(device->free(), KT_OK);
}

// A device removed while running: the switches stop and every call fails.
TEST_F(AsioBackend, DeviceThatDisappearsIsClosedAndReleased) {
  fake->switches = 3;
  fake->vanish = 1;
  ASSERT_EQ(device->init(), KT_OK);
  ASSERT_EQ(device->mode(device->findMode(48000, 0)), KT_OK) << lastBox();
  // Waits for the driver's thread to end as well, so that free() meets a device that has already
  // gone.
  ASSERT_TRUE(waitFor([] { return fake->delivered.load() >= 3 && fake->liveThreads.load() == 0; }));
  // free() reports the failed stop but still closes: the mode and the outputs are gone afterwards,
  // and exit() can release the driver.
  EXPECT_EQ(device->free(), KT_ERROR_AUDIO);
  EXPECT_NE(lastBox().find("Error: ASIOStop\n"), std::string::npos) << lastBox();
  EXPECT_EQ(device->current, nullptr);
  EXPECT_EQ(device->outputs.count, 0);
  EXPECT_EQ(device->exit(), KT_OK);
  const std::vector<int32_t> calls = callsSince(*fake, 0);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), Call::Destroyed);
  // The device may be opened again once the driver is back.
  fake->vanish = 0;
  fake->switches = 2;
  ASSERT_EQ(device->init(), KT_OK) << lastBox();
  ASSERT_EQ(device->mode(device->findMode(48000, 0)), KT_OK) << lastBox();
  // The delivered count was not reset, so it continues from the first run: 3 + 2 = 5.
  ASSERT_TRUE(waitFor([] { return fake->delivered.load() >= 5; }));
  EXPECT_EQ(device->free(), KT_OK);
}

// One driver is loaded at a time: opening another device stops and unloads
// the running one, and that device's later calls leave the new driver be.
TEST_F(AsioBackend, InitOnAnotherDeviceStopsTheRunningOne) {
  // Both entries lead to the same DLL, so one control block shows the calls and threads of both
  // devices.
  KT_Rts_Asio* second = nullptr;
  for (KT_Rts* d : KT_Rts_Asio::devices.items<KT_Rts>()) {
    if (std::strcmp(d->name, "KT Fake ASIO 2") == 0) second = static_cast<KT_Rts_Asio*>(d);
  }
  ASSERT_NE(second, nullptr);
  // Enough periods for the driver to be still running when the second device is opened.
  fake->switches = 100000;
  ASSERT_EQ(device->init(), KT_OK);
  ASSERT_EQ(device->mode(device->findMode(48000, 0)), KT_OK) << lastBox();
  ASSERT_TRUE(waitFor([] { return fake->delivered.load() >= 2; }));

  ASSERT_EQ(second->init(), KT_OK) << lastBox();
  EXPECT_EQ(device->current, nullptr);
  EXPECT_EQ(device->outputs.count, 0);
  // The second device has been initialised but not started, so any thread alive now would be the
  // first one's.
  EXPECT_EQ(fake->liveThreads.load(), 0);
  ASSERT_EQ(second->mode(second->findMode(48000, 0)), KT_OK) << lastBox();
  g_device = second;
  const int before = g_cycles.load();
  // Two more cycles are awaited because a callback that was already under way may still have
  // loaded the first device; the one after it uses the second.
  ASSERT_TRUE(waitFor([before] { return g_cycles.load() >= before + 2; }));

  // The first device's close and release do not reach the second's driver.
  const int calls = fake->callCount.load();
  EXPECT_EQ(device->free(), KT_OK);
  EXPECT_EQ(device->exit(), KT_OK);
  // An unchanged call count shows that the first device did not reach the driver at all, and the
  // one live thread is the second's stream.
  EXPECT_EQ(fake->callCount.load(), calls);
  EXPECT_EQ(fake->liveThreads.load(), 1);
  EXPECT_TRUE(captured_boxes().empty()) << lastBox();
  EXPECT_EQ(second->free(), KT_OK);
  EXPECT_EQ(second->exit(), KT_OK);
  EXPECT_EQ(callsSince(*fake, 0).back(), Call::Destroyed);
}

}  // namespace
