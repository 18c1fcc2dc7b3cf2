#include "KT/KT/Rts/KT_Rts_Win32.h"

#include <cstring>
#include <new>

KT_Chain KT_Rts_Win32::devices;

// The entries follow the member order of Wave. Several share one signature (start, stop, reset and
// close of the input), so swapping two of them would still compile.
const KT_Rts_Win32::Wave KT_Rts_Win32::system = {
    &waveInOpen,  &waveInPrepareHeader,  &waveInAddBuffer, &waveInStart,  &waveInStop,
    &waveInReset, &waveInClose,          &waveOutOpen,     &waveOutPrepareHeader, &waveOutWrite,
    &waveOutReset, &waveOutClose,        &Sleep,           &WaitForSingleObject,
};

namespace {

std::atomic<const KT_Rts_Win32::Wave*> g_wave{&KT_Rts_Win32::system};
std::atomic<KT_Rts_Win32::Callback> g_callback{nullptr};
// The device init ran on last: the one the input callback serves.
std::atomic<KT_Rts_Win32*> g_current{nullptr};
// Input buffers that came back after the device began closing.
std::atomic<uint32_t> g_drainMask{0};

// WAVE_FORMAT_DIRECT rules out format conversion by the audio compression manager, so a format
// that opens is one the device takes as it is.
constexpr DWORD kOpenFlags = WAVE_MAPPED | WAVE_FORMAT_DIRECT;
// The order of these lists is the order of the modes: 32 bits at 48000 Hz with four channels is
// tried first.
constexpr int32_t kBits[] = {32, 24, 16};
constexpr int32_t kRates[] = {48000, 96000, 192000, 44100};
constexpr int32_t kOutputChannels[] = {4, 2};
constexpr const char* kOutputNames[] = {"Left front", "Right front", "Left back", "Right back"};
constexpr DWORD kDrainMs = 10000;
constexpr int kAttempts = 10;
constexpr DWORD kRetryMs = 500;

const KT_Rts_Win32::Wave& wave() { return *g_wave.load(std::memory_order_acquire); }

// The driver sets WHDR_DONE on its own thread.
bool isDone(WAVEHDR& h) { return (std::atomic_ref<DWORD>(h.dwFlags).load(std::memory_order_acquire) & WHDR_DONE) != 0; }

}  // namespace

// The platform's callbacks, on its wave thread.
struct KT_Rts_Win32_Glue {
  static void CALLBACK input(HWAVEIN, UINT message, DWORD_PTR, DWORD_PTR param, DWORD_PTR) {
    if (message != WIM_DATA) return;
    KT_Rts_Win32* d = g_current.load(std::memory_order_acquire);
    auto* h = reinterpret_cast<WAVEHDR*>(param);
    if (!d || !h) return;
    const auto* slot = reinterpret_cast<const KT_Rts_Win32::Slot*>(h->dwUser);
    if (!slot || slot->index < 0 || slot->index >= KT_Rts_Win32::kBuffers) return;
    const int i = slot->index;
    if (!d->running_.load(std::memory_order_acquire)) {
      const uint32_t mask = g_drainMask.fetch_or(1u << i, std::memory_order_acq_rel) | 1u << i;
      if (mask == 0xFF) SetEvent(d->drained_);
      return;
    }
    const KT_Rts_Win32::Wave& w = wave();
    w.inAdd(d->input, h, sizeof(WAVEHDR));
    int k = 0;
    for (auto* c : d->inputs.items<KT_Rts::Chan>()) c->data = d->inputBuffers[i] + d->bytes_ * k++;

    int n = 0, o1 = -1, o2 = -1;
    for (int j = 0; j < KT_Rts_Win32::kBuffers; ++j) {
      if (!isDone(d->outputHeaders[j])) continue;
      if (n == 0) o1 = j;
      if (n == 1) o2 = j;
      ++n;
    }
    if (n == 0) {
      // Every output buffer is queued: none may be handed out, and this
      // period's output is lost.
      d->countXrun();
      return;
    }
    k = 0;
    for (auto* c : d->outputs.items<KT_Rts::Chan>()) c->data = d->outputBuffers[o1] + d->bytes_ * k++;
    if (KT_Rts_Win32::Callback cb = g_callback.load(std::memory_order_acquire)) cb();
    if (n < 2) {
      d->countXrun();
      return;
    }
    queue(d, o1);
    if (n >= 6) {
      // The queue runs low: a second buffer goes with this period's. This
      // period did not fill it, and what it held was played already.
      WAVEHDR& h = d->outputHeaders[o2];
      std::memset(h.lpData, 0, h.dwBufferLength);
      queue(d, o2);
    }
  }

  // Nothing to do here: input finds finished output buffers by polling WHDR_DONE.
  static void CALLBACK output(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

  static void queue(KT_Rts_Win32* d, int j) {
    WAVEHDR& h = d->outputHeaders[j];
    // Overwriting the flags drops WHDR_DONE, so the scan in input passes over the buffer until it
    // has played, and WHDR_PREPARED, so that outPrepare takes effect again.
    std::atomic_ref<DWORD>(h.dwFlags).store(WHDR_BEGINLOOP | WHDR_ENDLOOP, std::memory_order_release);
    h.dwLoops = 1;
    const KT_Rts_Win32::Wave& w = wave();
    w.outPrepare(d->output, &h, sizeof(WAVEHDR));
    w.outWrite(d->output, &h, sizeof(WAVEHDR));
  }
};

void KT_Rts_Win32::setWave(const Wave* w) { g_wave.store(w ? w : &system, std::memory_order_release); }

KT_result KT_Rts_Win32::classInit(Callback callback) {
  // Stored before the check below, so a repeated call replaces the callback and keeps the device.
  g_callback.store(callback, std::memory_order_release);
  if (devices.count > 0) return KT_OK;  // the one device is listed
  auto* d = new (std::nothrow) KT_Rts_Win32("Windows");
  if (!d) return KT_ERROR_MEMORY_CANNOT_ALLOCATE;
  devices.insert(&d->classLink);
  KT_Rts_instances.insert(&d->instanceLink);
  return KT_OK;
}

void KT_Rts_Win32::classExit() {
  while (devices.count > 0) delete static_cast<KT_Rts*>(devices.first()->data);
}

KT_Rts_Win32::KT_Rts_Win32(const char* n) : KT_Rts(n) {
  drained_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  resetHeaders();
}

KT_Rts_Win32::~KT_Rts_Win32() {
  KT_Rts_Win32::exit();
  KT_Rts_Win32* self = this;
  g_current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  if (drained_) CloseHandle(drained_);
  devices.remove(&classLink);
  KT_Rts_instances.remove(&instanceLink);
}

void KT_Rts_Win32::resetHeaders() {
  for (int i = 0; i < kBuffers; ++i) {
    slots[i] = Slot{this, i};
    for (WAVEHDR* h : {&inputHeaders[i], &outputHeaders[i]}) {
      *h = WAVEHDR{};
      h->dwUser = reinterpret_cast<DWORD_PTR>(&slots[i]);
      // WHDR_DONE marks a buffer as free, so the first input callback finds all eight output
      // buffers available.
      h->dwFlags = WHDR_DONE;
    }
    outputHeaders[i].dwLoops = 1;
  }
}

void KT_Rts_Win32::setFormat(int32_t rate, int32_t channels, int32_t bits) {
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(channels);
  format.nSamplesPerSec = static_cast<DWORD>(rate);
  format.wBitsPerSample = static_cast<WORD>(bits);
  // At 48000 Hz, four channels and 24 bits, a frame takes 12 bytes and a second 576000.
  format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.nAvgBytesPerSec = static_cast<DWORD>(rate) * channels * bits / 8;
  format.cbSize = 0;
}

KT_result KT_Rts_Win32::init() {
  KT_result r = KT_Rts::init();
  if (r != KT_OK) return r;
  if (current) return KT_ERROR_AUDIO;  // running: modes and inputs stay as they are
  KT_Rts::exit();                      // a second init lists afresh
  const Wave& w = wave();
  for (int32_t bits : kBits) {
    for (int32_t rate : kRates) {
      setFormat(rate, 2, bits);
      HWAVEIN probeIn = nullptr;
      // Input is probed in stereo first; if it does not open, no output is tried for this rate and
      // width.
      if (w.inOpen(&probeIn, 0, &format, 0, 0, kOpenFlags) != MMSYSERR_NOERROR) continue;
      w.inClose(probeIn);
      for (int32_t channels : kOutputChannels) {
        setFormat(rate, channels, bits);
        HWAVEOUT probeOut = nullptr;
        if (w.outOpen(&probeOut, 0, &format, 0, 0, kOpenFlags) != MMSYSERR_NOERROR) continue;
        w.outClose(probeOut);
        // rate / 100 makes a period 10 ms: 480 frames at 48000 Hz, 441 at 44100 Hz.
        modes.insert(new Mode(rate, bits, rate / 100, channels));
      }
    }
  }
  inputs.insert(new Chan("Left", 0, 0));
  inputs.insert(new Chan("Right", 0, 0));
  g_current.store(this, std::memory_order_release);
  return KT_OK;
}

KT_result KT_Rts_Win32::exit() {
  // The channels must outlive the callbacks that use them.
  if (current || input || output) free();
  return KT_Rts::exit();
}

// Serves the failure path of mode. m_running must be false by now, or the callback would queue
// again the buffers that inReset gives back.
void KT_Rts_Win32::closeHandles() {
  const Wave& w = wave();
  if (input) {
    w.inReset(input);  // gives back the queued buffers, so that the close succeeds
    w.inClose(input);
  }
  if (output) {
    w.outReset(output);
    w.outClose(output);
  }
  input = nullptr;
  output = nullptr;
}

KT_result KT_Rts_Win32::mode(Mode* m) {
  if (!m || (m->bits != 16 && m->bits != 24 && m->bits != 32) || m->channels < 1 || m->channels > 4 ||
      m->frames < 1 || m->rate < 1) {
    return KT_ERROR_AUDIO_CANNOT_OPEN;
  }
  if (current || input || output) free();
  KT_Rts::mode(m);
  input = nullptr;
  output = nullptr;
  outputBuffers[0] = nullptr;
  const Wave& w = wave();
  const int32_t bits = m->bits;
  const int32_t channels = m->channels;
  const size_t frameBytes = static_cast<size_t>(bits / 8) * static_cast<size_t>(m->frames);  // F
  bytes_ = bits / 8;

  // A failure leaves the device closed, not half open.
  auto fail = [this](KT_result code) {
    running_.store(false, std::memory_order_release);
    closeHandles();
    delete[] outputBuffers[0];
    for (int i = 0; i < kBuffers; ++i) outputBuffers[i] = inputBuffers[i] = nullptr;
    blockSize_ = 0;
    KT_Rts::free();
    return code;
  };

  setFormat(m->rate, 2, bits);
  const DWORD callbackFlags = kOpenFlags | CALLBACK_FUNCTION;
  if (w.inOpen(&input, 0, &format, reinterpret_cast<DWORD_PTR>(&KT_Rts_Win32_Glue::input),
               reinterpret_cast<DWORD_PTR>(this), callbackFlags) != MMSYSERR_NOERROR) {
    input = nullptr;
    return fail(KT_ERROR_AUDIO_CANNOT_OPEN);
  }
  setFormat(m->rate, channels, bits);
  if (w.outOpen(&output, 0, &format, reinterpret_cast<DWORD_PTR>(&KT_Rts_Win32_Glue::output),
                reinterpret_cast<DWORD_PTR>(this), callbackFlags) != MMSYSERR_NOERROR) {
    output = nullptr;
    return fail(KT_ERROR_AUDIO_CANNOT_OPEN);
  }
  const size_t size = kBuffers * frameBytes * static_cast<size_t>(channels + 2);
  uint8_t* block = new (std::nothrow) uint8_t[size]();
  if (!block) return fail(KT_ERROR_MEMORY_CANNOT_ALLOCATE);
  blockSize_ = size;
  for (int i = 0; i < kBuffers; ++i) {
    outputBuffers[i] = block + i * frameBytes * channels;
    inputBuffers[i] = block + kBuffers * frameBytes * channels + i * 2 * frameBytes;
  }
  resetHeaders();
  for (auto* c : inputs.items<Chan>()) {
    c->format = static_cast<uint32_t>(bits / 8 * 2 + bits * 256);
    c->length = m->frames;
  }
  for (int k = 0; k < channels; ++k) {
    outputs.insert(new Chan(kOutputNames[k], static_cast<uint32_t>(bits / 8 * channels + bits * 256), m->frames));
  }

  g_drainMask.store(0, std::memory_order_release);
  ResetEvent(drained_);
  // Buffers may come back as soon as they are queued.
  running_.store(true, std::memory_order_release);
  for (int i = 0; i < kBuffers; ++i) {
    WAVEHDR& in = inputHeaders[i];
    in.lpData = reinterpret_cast<LPSTR>(inputBuffers[i]);
    in.dwBufferLength = static_cast<DWORD>(2 * frameBytes);
    if (w.inPrepare(input, &in, sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
        w.inAdd(input, &in, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      return fail(KT_ERROR_AUDIO);
    }
    outputHeaders[i].lpData = reinterpret_cast<LPSTR>(outputBuffers[i]);
    outputHeaders[i].dwBufferLength = static_cast<DWORD>(frameBytes * channels);
  }
  resetStatus();
  if (w.inStart(input) != MMSYSERR_NOERROR) return fail(KT_ERROR_AUDIO);
  return KT_OK;
}

// Repeats a call until it succeeds. Each failure is followed by a sleep, so giving up takes 10 x
// 500 ms = 5 s.
KT_result KT_Rts_Win32::retry(MMRESULT (*call)(KT_Rts_Win32*), KT_result failure) {
  const Wave& w = wave();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (call(this) == MMSYSERR_NOERROR) return KT_OK;
    w.sleep(kRetryMs);
  }
  return failure;
}

KT_result KT_Rts_Win32::free() {
  g_drainMask.store(0, std::memory_order_release);
  running_.store(false, std::memory_order_release);
  current = nullptr;
  if (!input && !output) {
    KT_Rts::free();
    return KT_OK;
  }
  const Wave& w = wave();
  const bool drained = w.wait(drained_, kDrainMs) == WAIT_OBJECT_0;
  w.sleep(100);
  // The callback no longer touches the output channels.
  KT_Rts::free();

  // Every step is tried even when one fails (a device that went away fails
  // them all), and the first failure is the answer.
  KT_result result = KT_OK;
  auto step = [&result](KT_result r) {
    if (result == KT_OK) result = r;
  };
  step(retry([](KT_Rts_Win32* d) { return wave().inStop(d->input); }, KT_ERROR_AUDIO_CANNOT_INPUT_STOP));
  // Buffers that never came back are still queued, and the input would not close.
  if (!drained) w.inReset(input);
  step(retry([](KT_Rts_Win32* d) { return wave().outReset(d->output); }, KT_ERROR_AUDIO_CANNOT_OUTPUT_RESET));
  const KT_result inClosed = retry([](KT_Rts_Win32* d) { return wave().inClose(d->input); },
                                   KT_ERROR_AUDIO_CANNOT_INPUT_CLOSE);
  step(inClosed);
  const KT_result outClosed = retry([](KT_Rts_Win32* d) { return wave().outClose(d->output); },
                                    KT_ERROR_AUDIO_CANNOT_OUTPUT_CLOSE);
  step(outClosed);
  input = nullptr;
  output = nullptr;
  // A device that did not close may still write into the block: it is
  // left to it rather than freed under it.
  if (inClosed == KT_OK && outClosed == KT_OK) delete[] outputBuffers[0];
  for (int i = 0; i < kBuffers; ++i) outputBuffers[i] = inputBuffers[i] = nullptr;
  blockSize_ = 0;
  return result;
}
