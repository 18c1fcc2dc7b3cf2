// The wave back-end against a stand-in for the wave functions: a device
// run in lockstep by the test, which hands back one input buffer and then
// plays one queued output buffer per tick, on the test's own thread.
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "KT/KT/Rts/KT_Rts_Win32.h"

namespace {

using InputProc = void(CALLBACK*)(HWAVEIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

struct Format {
  int32_t rate, bits, channels;
  bool operator==(const Format&) const = default;
};

// The device the stand-in plays.
struct FakeWave {
  std::vector<Format> inputFormats, outputFormats;  // what opens succeed for
  MMRESULT failInOpen = 0, failOutOpen = 0, failPrepare = 0, failAdd = 0, failStart = 0;
  MMRESULT failStop = 0, failReset = 0, failInClose = 0, failOutClose = 0;
  bool playOutputs = true;       // a tick plays the oldest queued output buffer
  int playsPerTick = 1;          // how many it plays (more: an output that runs ahead)
  bool deliversOnClose = true;   // queued input buffers come back once recording stops

  std::vector<std::string> calls;
  std::vector<Format> inputProbes, outputProbes;  // opens without a callback, tried
  std::vector<DWORD> sleeps, waits;
  DWORD openFlags = 0;
  int openInputs = 0, openOutputs = 0;
  InputProc inputProc = nullptr;
  DWORD_PTR instance = 0;
  std::deque<WAVEHDR*> inputQueue, outputQueue;
  std::vector<std::vector<uint8_t>> played;
  int ticks = 0;
};

FakeWave g_fake;
const HWAVEIN kInput = reinterpret_cast<HWAVEIN>(0x1000);
const HWAVEOUT kOutput = reinterpret_cast<HWAVEOUT>(0x2000);

Format formatOf(LPCWAVEFORMATEX f) {
  return Format{static_cast<int32_t>(f->nSamplesPerSec), f->wBitsPerSample, f->nChannels};
}

bool accepted(const std::vector<Format>& list, LPCWAVEFORMATEX f) {
  const bool wellFormed = f->wFormatTag == WAVE_FORMAT_PCM && f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8 &&
                          f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
  for (const Format& a : list) {
    if (wellFormed && a == formatOf(f)) return true;
  }
  return false;
}

// Hands back input buffer h, as the device does once it is full.
void handBack(WAVEHDR* h) {
  h->dwFlags |= WHDR_DONE;
  h->dwFlags &= ~static_cast<DWORD>(WHDR_INQUEUE);
  g_fake.inputProc(kInput, WIM_DATA, g_fake.instance, reinterpret_cast<DWORD_PTR>(h), 0);
}

MMRESULT WINAPI inOpen(LPHWAVEIN out, UINT device, LPCWAVEFORMATEX f, DWORD_PTR callback, DWORD_PTR instance,
                       DWORD flags) {
  g_fake.calls.push_back("inOpen");
  if (!(flags & CALLBACK_FUNCTION)) g_fake.inputProbes.push_back(formatOf(f));
  if (device != 0 || !accepted(g_fake.inputFormats, f)) return WAVERR_BADFORMAT;
  if (flags & CALLBACK_FUNCTION) {
    if (g_fake.failInOpen) return g_fake.failInOpen;
    g_fake.inputProc = reinterpret_cast<InputProc>(callback);
    g_fake.instance = instance;
  }
  g_fake.openFlags = flags;
  ++g_fake.openInputs;
  *out = kInput;
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI inPrepare(HWAVEIN, LPWAVEHDR h, UINT) {
  if (g_fake.failPrepare) return g_fake.failPrepare;
  h->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI inAdd(HWAVEIN, LPWAVEHDR h, UINT size) {
  if (g_fake.failAdd) return g_fake.failAdd;
  if (size != sizeof(WAVEHDR) || !(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  h->dwFlags = (h->dwFlags & ~static_cast<DWORD>(WHDR_DONE)) | WHDR_INQUEUE;
  g_fake.inputQueue.push_back(h);
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI inStart(HWAVEIN) {
  g_fake.calls.push_back("inStart");
  return g_fake.failStart;
}
MMRESULT WINAPI inStop(HWAVEIN) {
  g_fake.calls.push_back("inStop");
  return g_fake.failStop;
}
MMRESULT WINAPI inReset(HWAVEIN) {
  g_fake.calls.push_back("inReset");
  if (g_fake.failStop) return g_fake.failStop;
  while (!g_fake.inputQueue.empty()) {
    WAVEHDR* h = g_fake.inputQueue.front();
    g_fake.inputQueue.pop_front();
    handBack(h);
  }
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI inClose(HWAVEIN) {
  g_fake.calls.push_back("inClose");
  if (g_fake.failInClose) return g_fake.failInClose;
  if (!g_fake.inputQueue.empty()) return WAVERR_STILLPLAYING;
  --g_fake.openInputs;
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI outOpen(LPHWAVEOUT out, UINT device, LPCWAVEFORMATEX f, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  g_fake.calls.push_back("outOpen");
  if (!(flags & CALLBACK_FUNCTION)) g_fake.outputProbes.push_back(formatOf(f));
  if (device != 0 || !accepted(g_fake.outputFormats, f)) return WAVERR_BADFORMAT;
  if ((flags & CALLBACK_FUNCTION) && (g_fake.failOutOpen || !callback)) {
    return g_fake.failOutOpen ? g_fake.failOutOpen : MMSYSERR_INVALPARAM;
  }
  ++g_fake.openOutputs;
  *out = kOutput;
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI outPrepare(HWAVEOUT, LPWAVEHDR h, UINT) {
  h->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI outWrite(HWAVEOUT, LPWAVEHDR h, UINT) {
  if (!(h->dwFlags & WHDR_PREPARED) || (h->dwFlags & WHDR_INQUEUE)) return WAVERR_UNPREPARED;
  h->dwFlags = (h->dwFlags & ~static_cast<DWORD>(WHDR_DONE)) | WHDR_INQUEUE;
  g_fake.outputQueue.push_back(h);
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI outReset(HWAVEOUT) {
  g_fake.calls.push_back("outReset");
  if (g_fake.failReset) return g_fake.failReset;
  for (WAVEHDR* h : g_fake.outputQueue) h->dwFlags = (h->dwFlags | WHDR_DONE) & ~static_cast<DWORD>(WHDR_INQUEUE);
  g_fake.outputQueue.clear();
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI outClose(HWAVEOUT) {
  g_fake.calls.push_back("outClose");
  if (g_fake.failOutClose) return g_fake.failOutClose;
  if (!g_fake.outputQueue.empty()) return WAVERR_STILLPLAYING;
  --g_fake.openOutputs;
  return MMSYSERR_NOERROR;
}
void WINAPI sleep(DWORD ms) { g_fake.sleeps.push_back(ms); }
// Closing waits for the drain: the device hands back what it still holds
// (unless it has stopped delivering), and the signal is then set or not.
DWORD WINAPI wait(HANDLE h, DWORD ms) {
  g_fake.calls.push_back("wait");
  g_fake.waits.push_back(ms);
  while (g_fake.deliversOnClose && !g_fake.inputQueue.empty()) {
    WAVEHDR* hdr = g_fake.inputQueue.front();
    g_fake.inputQueue.pop_front();
    handBack(hdr);
  }
  return WaitForSingleObject(h, 0);
}

const KT_Rts_Win32::Wave kFake = {&inOpen,  &inPrepare, &inAdd,    &inStart,  &inStop, &inReset, &inClose,
                                  &outOpen, &outPrepare, &outWrite, &outReset, &outClose, &sleep,  &wait};

// Frame j of tick t's input: left t * 1000 + j, right its negative.
int16_t inputSample(int t, int j, int k) { return static_cast<int16_t>(k == 0 ? t * 1000 + j : -(t * 1000 + j)); }

void playOldest() {
  WAVEHDR* o = g_fake.outputQueue.front();
  g_fake.outputQueue.pop_front();
  g_fake.played.emplace_back(o->lpData, o->lpData + o->dwBufferLength);
  o->dwFlags = (o->dwFlags | WHDR_DONE) & ~static_cast<DWORD>(WHDR_INQUEUE);
}

// One period: the oldest queued input buffer comes back filled, then the
// oldest queued output buffer is played.
void tick() {
  ++g_fake.ticks;
  ASSERT_FALSE(g_fake.inputQueue.empty());
  WAVEHDR* h = g_fake.inputQueue.front();
  g_fake.inputQueue.pop_front();
  auto* p = reinterpret_cast<int16_t*>(h->lpData);
  for (DWORD j = 0; j < h->dwBufferLength / 4; ++j) {
    p[2 * j] = inputSample(g_fake.ticks, static_cast<int>(j), 0);
    p[2 * j + 1] = inputSample(g_fake.ticks, static_cast<int>(j), 1);
  }
  h->dwBytesRecorded = h->dwBufferLength;
  handBack(h);
  for (int k = 0; k < g_fake.playsPerTick && g_fake.playOutputs && !g_fake.outputQueue.empty(); ++k) playOldest();
}

KT_Rts_Win32* g_device = nullptr;
int g_cycles = 0;
int g_queuedOutputsGiven = 0;

// Left and right in to the first two outputs; remembers a callback that
// was given an output buffer still queued for playing.
void copyThrough() {
  ++g_cycles;
  auto* in = g_device->inputs.first();
  auto* out = g_device->outputs.first();
  for (int k = 0; k < 2; ++k, in = in->next, out = out->next) {
    KT_Rts::copyBuffer(static_cast<KT_Rts::Chan*>(out->data), static_cast<KT_Rts::Chan*>(in->data));
  }
  const uint8_t* data = static_cast<KT_Rts::Chan*>(g_device->outputs.first()->data)->data;
  for (const WAVEHDR& h : g_device->outputHeaders) {
    if (reinterpret_cast<const uint8_t*>(h.lpData) == data && (h.dwFlags & WHDR_INQUEUE)) ++g_queuedOutputsGiven;
  }
}

class WaveBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeWave{};
    g_fake.inputFormats = {{48000, 16, 2}, {44100, 16, 2}, {96000, 24, 2}};
    g_fake.outputFormats = {{48000, 16, 4}, {48000, 16, 2}, {44100, 16, 2}, {96000, 24, 4}};
    g_cycles = 0;
    g_queuedOutputsGiven = 0;
    KT_Rts_Win32::setWave(&kFake);
    ASSERT_EQ(KT_Rts_Win32::classInit(&copyThrough), KT_OK);
    ASSERT_EQ(KT_Rts_Win32::devices.count, 1);
    g_device = static_cast<KT_Rts_Win32*>(KT_Rts_Win32::devices.first()->data);
    ASSERT_STREQ(g_device->name, "Windows");
    ASSERT_EQ(g_device->init(), KT_OK);
  }
  void TearDown() override {
    KT_Rts_Win32::classExit();
    KT_Rts_Win32::setWave(nullptr);
    EXPECT_EQ(g_fake.openInputs, 0);
    EXPECT_EQ(g_fake.openOutputs, 0);
  }

  static KT_Rts::Mode* open(int32_t rate, int32_t bits, int32_t channels) {
    KT_Rts::Mode* m = g_device->findMode(rate, 0, bits, channels);
    EXPECT_NE(m, nullptr);
    if (m) {
      EXPECT_EQ(g_device->mode(m), KT_OK);
    }
    return m;
  }
};

TEST_F(WaveBackend, InitListsTheFormatsBothDirectionsOpen) {
  std::vector<Format> modes;
  for (auto* m : g_device->modes.items<KT_Rts::Mode>()) {
    modes.push_back({m->rate, m->bits, m->channels});
    EXPECT_EQ(m->frames, m->rate / 100);
  }
  EXPECT_EQ(modes, (std::vector<Format>{{96000, 24, 4}, {48000, 16, 4}, {48000, 16, 2}, {44100, 16, 2}}));
  // Every width and rate in stereo input; outputs only where that opened.
  EXPECT_EQ(g_fake.inputProbes.size(), 12u);
  EXPECT_EQ(g_fake.inputProbes.front(), (Format{48000, 32, 2}));
  EXPECT_EQ(g_fake.inputProbes.back(), (Format{44100, 16, 2}));
  EXPECT_EQ(g_fake.outputProbes, (std::vector<Format>{{96000, 24, 4}, {96000, 24, 2}, {48000, 16, 4},
                                                      {48000, 16, 2}, {44100, 16, 4}, {44100, 16, 2}}));
  EXPECT_EQ(g_fake.openFlags, static_cast<DWORD>(WAVE_MAPPED | WAVE_FORMAT_DIRECT));
  std::vector<std::string> names;
  for (auto* c : g_device->inputs.items<KT_Rts::Chan>()) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Left", "Right"}));
  EXPECT_EQ(g_fake.openInputs, 0);
  EXPECT_EQ(g_fake.openOutputs, 0);
}

TEST_F(WaveBackend, ModeLaysOutOneInterleavedBlock) {
  const struct {
    Format mode;
    size_t frameBytes;  // F: one channel of one buffer
    uint32_t inFormat, outFormat;
    std::vector<std::string> outputs;
  } cases[] = {
      {{44100, 16, 2}, 882, 0x1004, 0x1004, {"Left front", "Right front"}},
      {{96000, 24, 4}, 2880, 0x1806, 0x180C, {"Left front", "Right front", "Left back", "Right back"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.rate);
    const size_t k = c.mode.channels;
    ASSERT_NE(open(c.mode.rate, c.mode.bits, c.mode.channels), nullptr);
    EXPECT_EQ(g_device->blockSize(), 8 * c.frameBytes * (k + 2));
    const uint8_t* block = g_device->outputBuffers[0];
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(g_device->outputBuffers[i], block + i * c.frameBytes * k);
      EXPECT_EQ(g_device->inputBuffers[i], block + 8 * c.frameBytes * k + i * 2 * c.frameBytes);
      EXPECT_EQ(g_device->inputHeaders[i].dwBufferLength, 2 * c.frameBytes);
      EXPECT_EQ(g_device->outputHeaders[i].dwBufferLength, c.frameBytes * k);
    }
    EXPECT_EQ(g_fake.inputQueue.size(), 8u);
    EXPECT_EQ(g_fake.openFlags, static_cast<DWORD>(WAVE_MAPPED | WAVE_FORMAT_DIRECT | CALLBACK_FUNCTION));
    for (auto* ch : g_device->inputs.items<KT_Rts::Chan>()) {
      EXPECT_EQ(ch->format, c.inFormat);
      EXPECT_EQ(ch->length, c.mode.rate / 100);
    }
    std::vector<std::string> names;
    for (auto* ch : g_device->outputs.items<KT_Rts::Chan>()) {
      names.push_back(ch->name);
      EXPECT_EQ(ch->format, c.outFormat);
    }
    EXPECT_EQ(names, c.outputs);
    EXPECT_EQ(g_device->free(), KT_OK);
  }
}

// Played buffers, each named by the tick whose input it carries (0: silence).
std::vector<int> playedTicks(size_t frames) {
  std::vector<int> ticks;
  for (const auto& b : g_fake.played) {
    auto* p = reinterpret_cast<const int16_t*>(b.data());
    const int t = p[0] / 1000;
    bool whole = b.size() == frames * 4;
    for (size_t j = 0; whole && j < frames; ++j) {
      whole = t == 0 ? p[2 * j] == 0 && p[2 * j + 1] == 0
                     : p[2 * j] == inputSample(t, static_cast<int>(j), 0) &&
                           p[2 * j + 1] == inputSample(t, static_cast<int>(j), 1);
    }
    ticks.push_back(whole ? t : -1);
  }
  return ticks;
}

TEST_F(WaveBackend, EachInputBufferSendsOneOutputAndTwoWhileTheQueueIsShort) {
  ASSERT_NE(open(44100, 16, 2), nullptr);
  for (int t = 0; t < 10; ++t) tick();
  EXPECT_EQ(g_cycles, 10);
  EXPECT_EQ(g_queuedOutputsGiven, 0);
  // The first three inputs each prime the queue with a silent buffer.
  EXPECT_EQ(playedTicks(441), (std::vector<int>{1, 0, 2, 0, 3, 0, 4, 5, 6, 7}));
  EXPECT_EQ(g_device->xruns(), 0u);

  EXPECT_EQ(g_device->free(), KT_OK);
  EXPECT_EQ(g_fake.calls.back(), "outClose");
  const std::vector<std::string> closing(g_fake.calls.end() - 5, g_fake.calls.end());
  EXPECT_EQ(closing, (std::vector<std::string>{"wait", "inStop", "outReset", "inClose", "outClose"}));
  EXPECT_EQ(g_fake.waits, std::vector<DWORD>{10000});
  EXPECT_EQ(g_fake.sleeps, std::vector<DWORD>{100});
  EXPECT_EQ(g_cycles, 10) << "buffers that came back while closing called back";
  EXPECT_EQ(g_device->current, nullptr);
  EXPECT_EQ(g_device->outputs.count, 0);
  EXPECT_EQ(g_device->blockSize(), 0u);
}

// An output that runs ahead of the input empties its queue; the second
// buffer queued to refill it is silence, never audio played before.
TEST_F(WaveBackend, TheBufferThatRefillsALowQueueIsSilent) {
  ASSERT_NE(open(44100, 16, 2), nullptr);
  for (int t = 0; t < 10; ++t) tick();
  g_fake.playsPerTick = 2;
  for (int t = 0; t < 12; ++t) tick();
  while (!g_fake.outputQueue.empty()) playOldest();
  const std::vector<int> played = playedTicks(441);
  int last = 0, silent = 0;
  for (size_t i = 0; i < played.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(played[i], 0) << "a buffer neither silent nor one period's input";
    if (played[i] == 0) {
      ++silent;
    } else {
      EXPECT_EQ(played[i], last + 1) << "each period's input once, in order";
      last = played[i];
    }
  }
  EXPECT_EQ(last, 22);
  EXPECT_GT(silent, 3) << "refills after the start-up ones";
  EXPECT_EQ(g_device->free(), KT_OK);
}

TEST_F(WaveBackend, WithFewerThanTwoOutputsFreeNoneIsWritten) {
  g_fake.playOutputs = false;  // the output never finishes a buffer
  ASSERT_NE(open(48000, 16, 2), nullptr);
  for (int t = 0; t < 8; ++t) tick();
  // 8 free, then 6, 4, 3, 2, 1: the last free buffer is never queued.
  EXPECT_EQ(g_fake.outputQueue.size(), 7u);
  EXPECT_EQ(g_cycles, 8);
  EXPECT_EQ(g_queuedOutputsGiven, 0);
  EXPECT_EQ(g_device->xruns(), 3u);
  EXPECT_EQ(g_device->free(), KT_OK);
}

TEST_F(WaveBackend, CloseGoesOnWhenInputStoppedDelivering) {
  ASSERT_NE(open(48000, 16, 2), nullptr);
  tick();
  g_fake.deliversOnClose = false;
  EXPECT_EQ(g_device->free(), KT_OK);
  EXPECT_EQ(g_fake.waits, std::vector<DWORD>{10000});
  // The buffers still queued are taken back so that the input closes.
  const std::vector<std::string> closing(g_fake.calls.end() - 6, g_fake.calls.end());
  EXPECT_EQ(closing, (std::vector<std::string>{"wait", "inStop", "inReset", "outReset", "inClose", "outClose"}));
  EXPECT_EQ(g_cycles, 1);
}

TEST_F(WaveBackend, ExitWhileOpenClosesFirst) {
  ASSERT_NE(open(48000, 16, 4), nullptr);
  tick();
  EXPECT_EQ(g_device->exit(), KT_OK);
  EXPECT_EQ(g_fake.calls.back(), "outClose");
  EXPECT_EQ(g_device->outputs.count, 0);
  EXPECT_EQ(g_device->modes.count, 0);
  EXPECT_EQ(g_device->blockSize(), 0u);
}

TEST_F(WaveBackend, OpenFailuresLeaveNothingOpen) {
  const struct {
    MMRESULT FakeWave::*fault;
    KT_result code;
  } cases[] = {
      {&FakeWave::failInOpen, KT_ERROR_AUDIO_CANNOT_OPEN}, {&FakeWave::failOutOpen, KT_ERROR_AUDIO_CANNOT_OPEN},
      {&FakeWave::failPrepare, KT_ERROR_AUDIO},            {&FakeWave::failAdd, KT_ERROR_AUDIO},
      {&FakeWave::failStart, KT_ERROR_AUDIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    g_fake.*c.fault = MMSYSERR_ERROR;
    KT_Rts::Mode* m = g_device->findMode(48000, 0, 16, 2);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(g_device->mode(m), c.code);
    g_fake.*c.fault = 0;
    EXPECT_EQ(g_fake.openInputs, 0);
    EXPECT_EQ(g_fake.openOutputs, 0);
    EXPECT_TRUE(g_fake.inputQueue.empty());
    EXPECT_EQ(g_device->current, nullptr);
    EXPECT_EQ(g_device->outputs.count, 0);
    EXPECT_EQ(g_device->blockSize(), 0u);
    EXPECT_EQ(g_cycles, 0);
  }
  // And the device opens once the fault is gone.
  ASSERT_NE(open(48000, 16, 2), nullptr);
  tick();
  EXPECT_EQ(g_cycles, 1);
  EXPECT_EQ(g_device->free(), KT_OK);
}

// Each closing step is tried ten times, 500 ms apart; a step that still
// fails is the answer, and the later steps are still tried.
TEST_F(WaveBackend, CloseFailuresAreRetriedThenReported) {
  const struct {
    std::vector<MMRESULT FakeWave::*> faults;
    KT_result code;
    size_t failedSteps;
    bool closed;  // both handles closed in the end
  } cases[] = {
      {{&FakeWave::failStop}, KT_ERROR_AUDIO_CANNOT_INPUT_STOP, 1, true},
      // Buffers still playing keep the output from closing as well.
      {{&FakeWave::failReset}, KT_ERROR_AUDIO_CANNOT_OUTPUT_RESET, 2, false},
      {{&FakeWave::failInClose}, KT_ERROR_AUDIO_CANNOT_INPUT_CLOSE, 1, false},
      {{&FakeWave::failOutClose}, KT_ERROR_AUDIO_CANNOT_OUTPUT_CLOSE, 1, false},
      // A device that went away fails them all.
      {{&FakeWave::failStop, &FakeWave::failReset, &FakeWave::failInClose, &FakeWave::failOutClose},
       KT_ERROR_AUDIO_CANNOT_INPUT_STOP, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_NE(open(48000, 16, 2), nullptr);
    tick();
    g_fake.sleeps.clear();
    for (auto f : c.faults) g_fake.*f = MMSYSERR_NODRIVER;
    EXPECT_EQ(g_device->free(), c.code);
    EXPECT_EQ(g_fake.sleeps.size(), 1 + 10 * c.failedSteps);
    EXPECT_EQ(g_fake.sleeps.back(), 500u);
    EXPECT_EQ(g_fake.calls.back(), "outClose");
    EXPECT_EQ(g_device->current, nullptr);
    EXPECT_EQ(g_device->outputs.count, 0);
    for (auto f : c.faults) g_fake.*f = 0;
    if (!c.closed) {
      // What the device kept open is gone with the device.
      g_fake.openInputs = g_fake.openOutputs = 0;
      g_fake.inputQueue.clear();
      g_fake.outputQueue.clear();
    }
    EXPECT_EQ(g_fake.openInputs, 0);
    EXPECT_EQ(g_fake.openOutputs, 0);
  }
}

}  // namespace
