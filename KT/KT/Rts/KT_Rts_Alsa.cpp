/*
 * Finds ALSA PCMs, probes what they accept, and streams sound through a thread of its own. init
 * opens the PCMs only to test them and closes them again; mode reopens them through openStreams,
 * sizes the period buffers, primes playback with restart and then starts run. From there the
 * thread owns the streams: it reads, calls back and writes, and on an error goes through recover,
 * which may call restart again. free ends the thread before it closes the streams and deletes the
 * outputs, because run uses all of them without a lock.
 */
#include "KT/KT/Rts/KT_Rts_Alsa.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

KT_Chain KT_Rts_Alsa::devices;

struct KT_Rts_Alsa::Format {
  snd_pcm_format_t alsa;
  int32_t bits;
  uint32_t bytes;
  uint32_t padding;
};

namespace {
std::atomic<KT_Rts_Alsa::Callback> g_callback{nullptr};

constexpr unsigned kRates[] = {48000, 96000, 192000, 44100};
constexpr snd_pcm_uframes_t kFrames[] = {64, 128, 256, 512, 1024};
constexpr int kOutputs = 2;
constexpr unsigned kPeriods = 2;

// Widest first; a width may come in more than one container.
constexpr KT_Rts_Alsa::Format kFormats[] = {
    {SND_PCM_FORMAT_S32_LE, 32, 4, 0},
    {SND_PCM_FORMAT_S24_3LE, 24, 3, 0},
    {SND_PCM_FORMAT_S24_LE, 24, 4, 8},
    {SND_PCM_FORMAT_S16_LE, 16, 2, 0},
};

// Sets the stream's hardware parameters in params; frames 0 leaves the
// period open. False when the PCM does not take them.
bool choose(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_format_t format, unsigned channels, unsigned rate,
            snd_pcm_uframes_t frames) {
  // Works only on params, which starts again from the PCM's full range on each call; the PCM
  // itself is not configured until snd_pcm_hw_params. The direction argument 0 asks for the exact
  // rate and period, so a near match counts as a refusal.
  return snd_pcm_hw_params_any(pcm, params) >= 0 &&
         snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
         snd_pcm_hw_params_set_format(pcm, params, format) == 0 &&
         snd_pcm_hw_params_set_channels(pcm, params, channels) == 0 &&
         snd_pcm_hw_params_set_rate(pcm, params, rate, 0) == 0 &&
         (frames == 0 || snd_pcm_hw_params_set_period_size(pcm, params, frames, 0) == 0);
}

bool accepts(snd_pcm_t* pcm, snd_pcm_format_t format, unsigned channels, unsigned rate, snd_pcm_uframes_t frames) {
  // A missing PCM accepts everything, so a playback-only device is judged by its playback side
  // alone.
  if (!pcm) return true;
  snd_pcm_hw_params_t* params;
  snd_pcm_hw_params_alloca(&params);
  return choose(pcm, params, format, channels, rate, frames);
}

bool acceptsChannels(snd_pcm_t* pcm, unsigned channels) {
  snd_pcm_hw_params_t* params;
  snd_pcm_hw_params_alloca(&params);
  return snd_pcm_hw_params_any(pcm, params) >= 0 && snd_pcm_hw_params_test_channels(pcm, params, channels) == 0;
}

// alsa-lib prints its own diagnostics; the back-end keeps them in lastError
// for the caller to report instead.
void quiet(const char*, int, const char*, int, const char*, ...) {}

void setRealtime() {
  // Best effort: without the right to real-time scheduling the stream still
  // runs, only with more risk of under-runs.
  sched_param sp{};
  sp.sched_priority = 70;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
}
}  // namespace

KT_result KT_Rts_Alsa::classInit(Callback callback) {
  // run loads the callback anew each period, so a later classInit also changes it for a stream
  // already running.
  g_callback.store(callback, std::memory_order_release);
  snd_lib_error_set_handler(&quiet);
  if (!add("default")) return KT_ERROR_MEMORY_CANNOT_ALLOCATE;
  // Starting from -1 yields the first card, and -1 comes back after the last. Cards already listed
  // are found again by add, so a repeated call adds just the new ones.
  for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
    char name[16];
    std::snprintf(name, sizeof name, "hw:%d", card);
    if (!add(name)) return KT_ERROR_MEMORY_CANNOT_ALLOCATE;
  }
  return KT_OK;
}

KT_Rts_Alsa* KT_Rts_Alsa::add(const char* pcmName) {
  for (KT_Rts* d : devices.items<KT_Rts>()) {
    // Stored names are cut to 63 characters, so the comparison stops there too; a longer name
    // still finds its own device.
    if (std::strncmp(d->name, pcmName, nameSize - 1) == 0) return static_cast<KT_Rts_Alsa*>(d);
  }
  auto* d = new (std::nothrow) KT_Rts_Alsa(pcmName);
  if (!d) return nullptr;
  devices.insert(&d->classLink);
  KT_Rts_instances.insert(&d->instanceLink);
  return d;
}

// The links carry a KT_Rts pointer, so the cast back must name that type. Each destructor unlinks
// its device, which is what makes the loop end.
void KT_Rts_Alsa::classExit() {
  while (devices.count > 0) delete static_cast<KT_Rts*>(devices.first()->data);
}

KT_Rts_Alsa::KT_Rts_Alsa(const char* pcmName) : KT_Rts(pcmName) {}

KT_Rts_Alsa::~KT_Rts_Alsa() {
  // Stops the thread while the members it uses still exist; destroying a joinable std::thread
  // would terminate the program.
  KT_Rts_Alsa::exit();
  devices.remove(&classLink);
  KT_Rts_instances.remove(&instanceLink);
}

KT_result KT_Rts_Alsa::init() {
  KT_result r = KT_Rts::init();
  if (r != KT_OK) return r;
  if (current) return KT_ERROR_AUDIO;  // running: modes and inputs stay as they are
  // Drops the lists of an earlier init, so probing again does not list modes and inputs twice.
  KT_Rts::exit();
  error_.clear();
  snd_pcm_t* playback = nullptr;
  snd_pcm_t* capture = nullptr;
  // Non-blocking, so a PCM in use by another program gives an error at once instead of making the
  // probe wait.
  int err = snd_pcm_open(&playback, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    error_ = snd_strerror(err);
    return KT_ERROR_AUDIO_CANNOT_OPEN;
  }
  // A device without capture still plays; its inputs are then missing.
  captureChannels_ = 0;
  if (snd_pcm_open(&capture, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) == 0) {
    // Stereo is preferred to mono. A capture PCM that takes neither is closed, and the device is
    // then treated as playback only.
    if (acceptsChannels(capture, 2)) captureChannels_ = 2;
    else if (acceptsChannels(capture, 1)) captureChannels_ = 1;
    if (captureChannels_ == 0) {
      snd_pcm_close(capture);
      capture = nullptr;
    }
  }
  for (unsigned rate : kRates) {
    for (const Format& f : kFormats) {
      // The width is settled with the period left open, then each period length is tried with it.
      // A device that takes 32 bits at 48000 lists only 32-bit modes at that rate, up to five of
      // them.
      if (!accepts(playback, f.alsa, kOutputs, rate, 0) ||
          !accepts(capture, f.alsa, static_cast<unsigned>(captureChannels_), rate, 0)) {
        continue;
      }
      for (snd_pcm_uframes_t frames : kFrames) {
        if (accepts(playback, f.alsa, kOutputs, rate, frames) &&
            accepts(capture, f.alsa, static_cast<unsigned>(captureChannels_), rate, frames)) {
          modes.insert(new Mode(static_cast<int32_t>(rate), f.bits, static_cast<int32_t>(frames), kOutputs));
        }
      }
      break;  // the widest width the device takes at this rate
    }
  }
  for (int k = 0; k < captureChannels_; ++k) {
    char chanName[32];
    std::snprintf(chanName, sizeof chanName, "capture_%d", k + 1);
    // Format and length are unknown until a mode is open. With format 0 the container is 0 bytes
    // wide, so copyBuffer refuses these channels until mode fills them in.
    inputs.insert(new Chan(chanName, 0, 0));
  }
  if (capture) snd_pcm_close(capture);
  snd_pcm_close(playback);
  return KT_OK;
}

const KT_Rts_Alsa::Format* KT_Rts_Alsa::openStreams(Mode* m) {
  // Opened in blocking mode, unlike in init: the waits in read and write are what pace the thread.
  // On a null return, streams already open stay in the members, and mode calls free to close them.
  int err = snd_pcm_open(&playback_, name, SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) {
    // Cleared so that closeStreams does not close a handle that was never opened.
    playback_ = nullptr;
    error_ = snd_strerror(err);
    return nullptr;
  }
  if (captureChannels_ > 0 && (err = snd_pcm_open(&capture_, name, SND_PCM_STREAM_CAPTURE, 0)) < 0) {
    capture_ = nullptr;
    error_ = snd_strerror(err);
    return nullptr;
  }
  snd_pcm_hw_params_t* params;
  snd_pcm_hw_params_alloca(&params);
  const auto rate = static_cast<unsigned>(m->rate);
  const auto frames = static_cast<snd_pcm_uframes_t>(m->frames);
  for (const Format& f : kFormats) {
    // A width can have two containers: a 24-bit mode tries the 3-byte form first, then the 4-byte
    // form with 8 padding bits.
    if (f.bits != m->bits) continue;
    const auto outputs = static_cast<unsigned>(m->channels);
    const auto inputs = static_cast<unsigned>(captureChannels_);
    if (!accepts(playback_, f.alsa, outputs, rate, frames) || !accepts(capture_, f.alsa, inputs, rate, frames)) {
      continue;
    }
    // Two periods are a wish; the driver may settle on another count. The count it returns sets
    // the start threshold, the silence written by restart and the reported latency.
    unsigned periods = kPeriods;
    if (!choose(playback_, params, f.alsa, outputs, rate, frames) ||
        snd_pcm_hw_params_set_periods_near(playback_, params, &periods, nullptr) < 0 ||
        (err = snd_pcm_hw_params(playback_, params)) < 0) {
      error_ = err < 0 ? snd_strerror(err) : "the playback stream refused the mode";
      return nullptr;
    }
    periods_ = static_cast<int32_t>(periods);
    if (capture_ && (!choose(capture_, params, f.alsa, inputs, rate, frames) ||
                      (err = snd_pcm_hw_params(capture_, params)) < 0)) {
      error_ = err < 0 ? snd_strerror(err) : "the capture stream refused the mode";
      return nullptr;
    }
    // Playback starts once the silence written ahead fills its buffer.
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(playback_, sw) < 0 ||
        snd_pcm_sw_params_set_start_threshold(playback_, sw, frames * periods) < 0 ||
        snd_pcm_sw_params_set_avail_min(playback_, sw, frames) < 0 || snd_pcm_sw_params(playback_, sw) < 0) {
      error_ = "the playback stream refused its start threshold";
      return nullptr;
    }
    // Linked streams start and stop together. A refused link is no failure, as restart then
    // handles capture separately.
    linked_ = capture_ && snd_pcm_link(capture_, playback_) == 0;
    return &f;
  }
  error_ = "the device does not take this rate, sample width and period length";
  return nullptr;
}

void KT_Rts_Alsa::closeStreams() {
  if (capture_) {
    if (linked_) snd_pcm_unlink(capture_);
    snd_pcm_close(capture_);
  }
  if (playback_) snd_pcm_close(playback_);
  // With the handles null, a second call finds nothing to close.
  capture_ = nullptr;
  playback_ = nullptr;
  linked_ = false;
}

KT_result KT_Rts_Alsa::mode(Mode* m) {
  // These refusals come before free, so a running stream is left alone; later failures leave the
  // device closed.
  if (!m || m->frames <= 0 || m->channels <= 0 || m->channels > 64) return KT_ERROR_AUDIO_CANNOT_OPEN;
  if (current) free();
  // Sets current first, because restart and run take the period length from it. The mode must
  // therefore stay alive until free.
  KT_Rts::mode(m);
  resetStatus();
  error_.clear();
  const Format* f = openStreams(m);
  if (!f) {
    free();
    return KT_ERROR_AUDIO_CANNOT_OPEN;
  }
  const auto frames = static_cast<size_t>(m->frames);
  // With 256 frames, 2 bytes and 2 channels this is 1024 bytes. The buffers get their size before
  // any channel points into them, since assign may move the storage.
  in_.assign(frames * f->bytes * static_cast<size_t>(captureChannels_), 0);
  out_.assign(frames * f->bytes * static_cast<size_t>(m->channels), 0);
  const uint32_t inStride = f->bytes * static_cast<uint32_t>(captureChannels_);
  const uint32_t outStride = f->bytes * static_cast<uint32_t>(m->channels);
  int k = 0;
  for (Chan* c : inputs.items<Chan>()) {
    // The stride spans a whole interleaved frame. In 16-bit stereo it is 4, and the second channel
    // starts 2 bytes after the first.
    c->format = formatWord(inStride, static_cast<uint32_t>(f->bits), f->padding);
    c->length = m->frames;
    c->data = in_.data() + f->bytes * static_cast<uint32_t>(k++);
  }
  for (k = 0; k < m->channels; ++k) {
    char chanName[32];
    std::snprintf(chanName, sizeof chanName, "playback_%d", k + 1);
    auto* c = new Chan(chanName, formatWord(outStride, static_cast<uint32_t>(f->bits), f->padding), m->frames);
    c->data = out_.data() + f->bytes * static_cast<uint32_t>(k);
    outputs.insert(c);
  }
  // Counts the full playback buffer plus one period of capture: 256 frames with 2 periods give
  // 768, or 512 without capture.
  latency_.store(m->frames * (periods_ + (capture_ ? 1 : 0)), std::memory_order_relaxed);
  if (!restart()) {
    error_ = "the device would not start";
    free();
    return KT_ERROR_AUDIO;
  }
  // Set before the thread starts, or run could see false and return at once.
  running_.store(true, std::memory_order_release);
  thread_ = std::thread(&KT_Rts_Alsa::run, this);
  return KT_OK;
}

KT_result KT_Rts_Alsa::free() {
  // The order matters: the thread leaves its loop, then the streams close, then the outputs go. It
  // must not be called from the process callback, where the thread would be joining itself.
  running_.store(false, std::memory_order_release);
  if (thread_.joinable()) thread_.join();  // returns within a period
  closeStreams();
  return KT_Rts::free();
}

KT_result KT_Rts_Alsa::exit() {
  free();
  return KT_Rts::exit();
}

bool KT_Rts_Alsa::restart() {
  // Both streams stop, are prepared, and playback gets silence ahead, which
  // starts it (and a linked capture) once its buffer is full.
  snd_pcm_drop(playback_);
  if (capture_ && !linked_) snd_pcm_drop(capture_);
  if (snd_pcm_prepare(playback_) < 0) return false;
  if (capture_ && !linked_ && snd_pcm_prepare(capture_) < 0) return false;
  // Zero is silence in all the signed formats used here. This also wipes whatever the callback had
  // put in the buffer.
  std::memset(out_.data(), 0, out_.size());
  const auto frames = static_cast<snd_pcm_uframes_t>(current->frames);
  for (int32_t p = 0; p < periods_; ++p) {
    snd_pcm_sframes_t w = snd_pcm_writei(playback_, out_.data(), frames);
    if (w < 0) return false;
  }
  // Still prepared means that the silence did not reach the start threshold, so playback is
  // started by hand.
  if (snd_pcm_state(playback_) == SND_PCM_STATE_PREPARED && snd_pcm_start(playback_) < 0) return false;
  if (capture_ && !linked_ && snd_pcm_start(capture_) < 0) return false;
  return true;
}

bool KT_Rts_Alsa::recover(_snd_pcm* pcm, long err) {
  // Nothing was lost, so the caller simply tries again. Callers test the same two codes afterwards
  // to tell this from a restart.
  if (err == -EAGAIN || err == -EINTR) return true;
  if (err == -ESTRPIPE) {
    // Suspended: resume when the driver can, else start over.
    int r;
    while ((r = snd_pcm_resume(pcm)) == -EAGAIN) sched_yield();
    if (r == 0) return true;
  } else if (err != -EPIPE) {
    return false;  // gone: unplugged, or the driver failed
  }
  // Reached after an under-run or over-run, and after a suspend that could not be resumed; both
  // count as an xrun.
  countXrun();
  return restart();
}

void KT_Rts_Alsa::run() {
  setRealtime();
  const auto frames = static_cast<snd_pcm_uframes_t>(current->frames);
  // Bytes per interleaved frame: 1024 / 256 = 4. Without capture it is 0 and there are no inputs
  // to divide it among.
  const size_t inFrame = in_.size() / frames;
  const size_t outFrame = out_.size() / frames;
  while (running_.load(std::memory_order_acquire)) {
    bool fresh = false;  // the streams were restarted: take the period again
    // A read may return less than a period. After 100 of 256 frames, the next one asks for 156 and
    // stores them from byte 400. Without capture the loop is skipped and the writes alone set the
    // pace.
    for (snd_pcm_uframes_t got = 0; capture_ && got < frames;) {
      snd_pcm_sframes_t r = snd_pcm_readi(capture_, in_.data() + got * inFrame, frames - got);
      if (r >= 0) {
        got += static_cast<snd_pcm_uframes_t>(r);
      } else if (!recover(capture_, r)) {
        // The thread ends but current stays set and the streams stay open, so free is still needed
        // to join it and close them.
        markLost("the sound card went away");
        return;
      } else if (r != -EAGAIN && r != -EINTR) {
        fresh = true;
        break;
      }
    }
    if (fresh) continue;
    size_t k = 0;
    for (Chan* c : inputs.items<Chan>()) c->data = in_.data() + k++ * (inFrame / inputs.count);
    k = 0;
    // out_ is not cleared between periods, so an output the callback leaves untouched plays its
    // previous contents again.
    for (Chan* c : outputs.items<Chan>()) c->data = out_.data() + k++ * (outFrame / outputs.count);
    if (Callback cb = g_callback.load(std::memory_order_acquire)) cb();
    for (snd_pcm_uframes_t put = 0; put < frames;) {
      snd_pcm_sframes_t w = snd_pcm_writei(playback_, out_.data() + put * outFrame, frames - put);
      if (w >= 0) {
        put += static_cast<snd_pcm_uframes_t>(w);
      } else if (!recover(playback_, w)) {
        markLost("the sound card went away");
        return;
      } else if (w != -EAGAIN && w != -EINTR) {
        break;  // restarted with silence ahead; this period is dropped
      }
    }
  }
}
