// The JACK back-end against a private dummy server: listing, modes, a
// stream in both directions, refused modes and a server that goes away.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KT/KT/Rts/KT_Rts_Jack.h"
#include "rts/device_probe.h"
#include "rts/jack_server.h"

namespace {

using namespace std::chrono_literals;

// What the process callback works on: the device under test.
using rts_test::g_badCycles;
using rts_test::g_cycles;
using rts_test::g_device;

// Output 1 carries a constant, output 2 what came in on input 1.
void passThrough() {
  // The pointer is loaded once, so a test that clears or swaps g_device meanwhile cannot change
  // the device halfway through a cycle. A missing device or too few channels ends the call before
  // either counter moves.
  KT_Rts* d = g_device.load();
  if (!d || d->outputs.count < 2 || d->inputs.count < 1) return;
  auto* in = static_cast<KT_Rts::Chan*>(d->inputs.first()->data);
  auto* out1 = static_cast<KT_Rts::Chan*>(d->outputs.first()->data);
  auto* out2 = static_cast<KT_Rts::Chan*>(out1->next->data);
  static float constant[8192];
  // Both statics outlive the call, and the callback allocates no sample memory. The channel starts
  // with length 0 and takes the length of output 1 in each cycle, which has to stay within the
  // 8192 floats of the constant.
  static KT_Rts::Chan source("constant", KT_Rts::formatFloat32, 0);
  // Static storage starts as zeros, so the fill happens in the first cycle and is skipped
  // afterwards.
  if (constant[0] != 0.5f) std::fill(std::begin(constant), std::end(constant), 0.5f);
  source.data = reinterpret_cast<uint8_t*>(constant);
  source.length = out1->length;
  // The chain stops at the first problem, so a cycle adds at most one to g_badCycles, and neither
  // copy is tried with a null buffer or unequal lengths.
  if (!in->data || !out1->data || in->length != out1->length || KT_Rts::copyBuffer(out1, &source) != KT_OK ||
      KT_Rts::copyBuffer(out2, in) != KT_OK) {
    g_badCycles.fetch_add(1);
  }
  // Bad cycles are counted here too; a clean run therefore needs g_cycles above zero as well as
  // g_badCycles at zero.
  g_cycles.fetch_add(1);
}

// A client of the test's own that feeds 0.25 into the device's first input
// and records the peak of each of the device's two outputs.
struct Probe {
  jack_client_t* client = nullptr;
  jack_port_t* out = nullptr;
  jack_port_t* in[2] = {};
  // Written on JACK's process thread and read by the polling test, hence atomic.
  std::atomic<float> peak[2] = {0.0f, 0.0f};

  static int probeCycle(jack_nframes_t n, void* arg) {
    auto* p = static_cast<Probe*>(arg);
    auto* o = static_cast<float*>(jack_port_get_buffer(p->out, n));
    for (jack_nframes_t i = 0; i < n; ++i) o[i] = 0.25f;
    for (int k = 0; k < 2; ++k) {
      auto* s = static_cast<const float*>(jack_port_get_buffer(p->in[k], n));
      // The maximum carries over from cycle to cycle and never falls. Silent cycles before the
      // connections are made do no harm, but one sample above the expected level makes an equality
      // check fail for good.
      float m = p->peak[k].load();
      for (jack_nframes_t i = 0; i < n; ++i) m = std::max(m, s[i]);
      p->peak[k].store(m);
    }
    return 0;
  }
  // The callback uses all three ports, so they are registered before jack_activate lets it run;
  // jack_connect in turn needs an active client. The && chain keeps that order and stops at the
  // first step that fails.
  bool start(const rts_test::JackServer& server, const std::string& device) {
    client = server.client("probe");
    if (!client) return false;
    jack_set_process_callback(client, &Probe::probeCycle, this);
    out = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    in[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    return out && in[0] && in[1] && jack_activate(client) == 0 &&
           jack_connect(client, "probe:out", (device + ":in_1").c_str()) == 0 &&
           jack_connect(client, (device + ":out_1").c_str(), "probe:in_1") == 0 &&
           jack_connect(client, (device + ":out_2").c_str(), "probe:in_2") == 0;
  }
  // Closing the client ends its callbacks before the ports and peaks they use go away.
  ~Probe() {
    if (client) jack_client_close(client);
  }
};

class JackBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ready()) << "jackd -d dummy did not start";
    ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    // Set before classInit; the tests later find this name in clientName() and use it as the
    // prefix of the device's ports.
    KT_Rts_Jack::setClientName("rtstest");
    ASSERT_EQ(KT_Rts_Jack::classInit(&passThrough), KT_OK);
    ASSERT_EQ(KT_Rts_Jack::devices.count, 1) << server.log();
    // The list holds KT_Rts pointers as untyped data, so the cast goes back to KT_Rts first and
    // down to the derived class second.
    device = static_cast<KT_Rts_Jack*>(static_cast<KT_Rts*>(KT_Rts_Jack::devices.first()->data));
    g_device = device;
    g_cycles = 0;
    g_badCycles = 0;
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "jackd said:\n%s\n", server.log().c_str());
    // Cleared before classExit, so that a callback entered from here on returns without touching a
    // device that is being removed.
    g_device = nullptr;
    KT_Rts_Jack::classExit();
    EXPECT_EQ(KT_Rts_instances.count, 0);
  }

  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One last look after the limit counts a condition that came true during the final sleep.
    return done();
  }

  // Each test gets its own fixture object and so its own server; as a member it outlives TearDown,
  // where classExit still runs.
  rts_test::JackServer server{48000, 256};
  KT_Rts_Jack* device = nullptr;
};

TEST_F(JackBackend, ListsTheServerAndItsMode) {
  EXPECT_EQ(std::string(device->name), "jack:" + server.name());
  EXPECT_EQ(KT_Rts_instances.first()->data, static_cast<KT_Rts*>(device));
  // A second classInit lists the same server once.
  ASSERT_EQ(KT_Rts_Jack::classInit(&passThrough), KT_OK);
  EXPECT_EQ(KT_Rts_Jack::devices.count, 1);

  ASSERT_EQ(device->init(), KT_OK);
  ASSERT_GE(device->modes.count, 1);
  auto* m = static_cast<KT_Rts::Mode*>(device->modes.first()->data);
  EXPECT_EQ(m->rate, 48000);
  EXPECT_EQ(m->frames, 256);
  EXPECT_EQ(m->bits, 32);
  EXPECT_EQ(m->channels, 2);
  EXPECT_STREQ(m->description, " 48.0 kHz, 32 bit, stereo");
  ASSERT_EQ(device->inputs.count, 2);
  for (auto* c : device->inputs.items<KT_Rts::Chan>()) {
    EXPECT_EQ(c->format, KT_Rts::formatFloat32);
    EXPECT_EQ(c->length, 256);
  }
  EXPECT_EQ(std::string(device->clientName()), "rtstest");
}

TEST_F(JackBackend, NoDeviceWithoutAServer) {
  // SetUp has already listed the running server, so the class is emptied before it is pointed at a
  // name that no server has.
  KT_Rts_Jack::classExit();
  ::setenv("JACK_DEFAULT_SERVER", (server.name() + "_none").c_str(), 1);
  ASSERT_EQ(KT_Rts_Jack::classInit(&passThrough), KT_OK);
  EXPECT_EQ(KT_Rts_Jack::devices.count, 0);
  // A device for a server that is not there cannot be opened.
  KT_Rts_Jack absent("jack:none", (server.name() + "_none").c_str());
  EXPECT_EQ(absent.init(), KT_ERROR_AUDIO_CANNOT_OPEN);
  EXPECT_EQ(absent.modes.count, 0);
}

TEST_F(JackBackend, StreamsBothWays) {
  ASSERT_EQ(device->init(), KT_OK);
  auto* m = static_cast<KT_Rts::Mode*>(device->modes.first()->data);
  ASSERT_EQ(device->mode(m), KT_OK);
  EXPECT_EQ(device->current, m);
  ASSERT_EQ(device->outputs.count, 2);
  Probe probe;
  ASSERT_TRUE(probe.start(server, device->clientName()));
  // Exact comparison works because 0.5 and 0.25 have exact float values and the samples are
  // copied, not scaled.
  EXPECT_TRUE(waitFor([&] { return probe.peak[0].load() == 0.5f && probe.peak[1].load() == 0.25f; }))
      << probe.peak[0].load() << " " << probe.peak[1].load();
  EXPECT_GT(g_cycles.load(), 0);
  EXPECT_EQ(g_badCycles.load(), 0);
  EXPECT_GE(device->latencyFrames(), 0);

  // Stopped: no more callbacks; modes and inputs kept for another start.
  ASSERT_EQ(device->free(), KT_OK);
  EXPECT_EQ(device->current, nullptr);
  EXPECT_EQ(device->outputs.count, 0);
  const int after = g_cycles.load();
  // A period lasts 256 / 48000 s, about 5.3 ms, so a callback that was still active would run
  // about nine times in this pause.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(g_cycles.load(), after);
  EXPECT_EQ(device->inputs.count, 2);
  // m is still valid here: free() drops the outputs but keeps the list of modes, which exit()
  // empties.
  ASSERT_EQ(device->mode(m), KT_OK);
  EXPECT_TRUE(waitFor([&] { return g_cycles.load() > after; }));
  EXPECT_EQ(device->exit(), KT_OK);
  EXPECT_EQ(device->modes.count, 0);
}

TEST_F(JackBackend, RefusesModesTheServerDoesNotRun) {
  ASSERT_EQ(device->init(), KT_OK);
  // Each mode departs from the server's 48000 Hz, 256 frames and stereo in one respect, so each
  // refusal has a single cause.
  KT_Rts::Mode otherRate(44100, 32, 256, 2), otherLength(48000, 32, 512, 2), noChannels(48000, 32, 256, 0);
  for (KT_Rts::Mode* m : {&otherRate, &otherLength, &noChannels}) {
    EXPECT_EQ(device->mode(m), KT_ERROR_AUDIO_CANNOT_OPEN) << m->description;
    EXPECT_EQ(device->current, nullptr);
    EXPECT_EQ(device->outputs.count, 0);
  }
  EXPECT_EQ(device->mode(nullptr), KT_ERROR_AUDIO_CANNOT_OPEN);
  EXPECT_EQ(g_cycles.load(), 0);
}

TEST_F(JackBackend, ServerKilledMidStreamEndsTheStreamOnly) {
  ASSERT_EQ(device->init(), KT_OK);
  auto* m = static_cast<KT_Rts::Mode*>(device->modes.first()->data);
  ASSERT_EQ(device->mode(m), KT_OK);
  // Waiting for a few cycles makes sure that the server dies under a running stream and not during
  // its start.
  ASSERT_TRUE(waitFor([] { return g_cycles.load() > 2; }));
  server.stop(SIGKILL);
  ASSERT_TRUE(waitFor([&] { return device->lost(); }, 10000ms));
  EXPECT_STREQ(device->lostReason(), "the JACK server stopped");
  EXPECT_EQ(device->free(), KT_OK);
  EXPECT_EQ(device->current, nullptr);
  // The mode is known from before, yet it cannot start without the server. The init() after exit()
  // fails the same way, so neither path reports a stream that does not exist.
  EXPECT_EQ(device->mode(m), KT_ERROR_AUDIO_CANNOT_OPEN);
  EXPECT_EQ(device->exit(), KT_OK);
  EXPECT_EQ(device->init(), KT_ERROR_AUDIO_CANNOT_OPEN);
}

}  // namespace
