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
  return snd_pcm_hw_params_any(pcm, params) >= 0 &&
         snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
         snd_pcm_hw_params_set_format(pcm, params, format) == 0 &&
         snd_pcm_hw_params_set_channels(pcm, params, channels) == 0 &&
         snd_pcm_hw_params_set_rate(pcm, params, rate, 0) == 0 &&
         (frames == 0 || snd_pcm_hw_params_set_period_size(pcm, params, frames, 0) == 0);
}

bool accepts(snd_pcm_t* pcm, snd_pcm_format_t format, unsigned channels, unsigned rate, snd_pcm_uframes_t frames) {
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
  g_callback.store(callback, std::memory_order_release);
  snd_lib_error_set_handler(&quiet);
  if (!add("default")) return KT_ERROR_MEMORY_CANNOT_ALLOCATE;
  for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
    char name[16];
    std::snprintf(name, sizeof name, "hw:%d", card);
    if (!add(name)) return KT_ERROR_MEMORY_CANNOT_ALLOCATE;
  }
  return KT_OK;
}

KT_Rts_Alsa* KT_Rts_Alsa::add(const char* pcmName) {
  for (KT_Rts* d : devices.items<KT_Rts>()) {
    if (std::strncmp(d->name, pcmName, nameSize - 1) == 0) return static_cast<KT_Rts_Alsa*>(d);
  }
  auto* d = new (std::nothrow) KT_Rts_Alsa(pcmName);
  if (!d) return nullptr;
  devices.insert(&d->classLink);
  KT_Rts_instances.insert(&d->instanceLink);
  return d;
}

void KT_Rts_Alsa::classExit() {
  while (devices.count > 0) delete static_cast<KT_Rts*>(devices.first()->data);
}

KT_Rts_Alsa::KT_Rts_Alsa(const char* pcmName) : KT_Rts(pcmName) {}

KT_Rts_Alsa::~KT_Rts_Alsa() {
  KT_Rts_Alsa::exit();
  devices.remove(&classLink);
  KT_Rts_instances.remove(&instanceLink);
}

KT_result KT_Rts_Alsa::init() {
  KT_result r = KT_Rts::init();
  if (r != KT_OK) return r;
  if (current) return KT_ERROR_AUDIO;  // running: modes and inputs stay as they are
  KT_Rts::exit();
  m_error.clear();
  snd_pcm_t* playback = nullptr;
  snd_pcm_t* capture = nullptr;
  int err = snd_pcm_open(&playback, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    m_error = snd_strerror(err);
    return KT_ERROR_AUDIO_CANNOT_OPEN;
  }
  // A device without capture still plays; its inputs are then missing.
  m_captureChannels = 0;
  if (snd_pcm_open(&capture, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) == 0) {
    if (acceptsChannels(capture, 2)) m_captureChannels = 2;
    else if (acceptsChannels(capture, 1)) m_captureChannels = 1;
    if (m_captureChannels == 0) {
      snd_pcm_close(capture);
      capture = nullptr;
    }
  }
  for (unsigned rate : kRates) {
    for (const Format& f : kFormats) {
      if (!accepts(playback, f.alsa, kOutputs, rate, 0) ||
          !accepts(capture, f.alsa, static_cast<unsigned>(m_captureChannels), rate, 0)) {
        continue;
      }
      for (snd_pcm_uframes_t frames : kFrames) {
        if (accepts(playback, f.alsa, kOutputs, rate, frames) &&
            accepts(capture, f.alsa, static_cast<unsigned>(m_captureChannels), rate, frames)) {
          modes.insert(new Mode(static_cast<int32_t>(rate), f.bits, static_cast<int32_t>(frames), kOutputs));
        }
      }
      break;  // the widest width the device takes at this rate
    }
  }
  for (int k = 0; k < m_captureChannels; ++k) {
    char chanName[32];
    std::snprintf(chanName, sizeof chanName, "capture_%d", k + 1);
    inputs.insert(new Chan(chanName, 0, 0));
  }
  if (capture) snd_pcm_close(capture);
  snd_pcm_close(playback);
  return KT_OK;
}

const KT_Rts_Alsa::Format* KT_Rts_Alsa::openStreams(Mode* m) {
  int err = snd_pcm_open(&m_playback, name, SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) {
    m_playback = nullptr;
    m_error = snd_strerror(err);
    return nullptr;
  }
  if (m_captureChannels > 0 && (err = snd_pcm_open(&m_capture, name, SND_PCM_STREAM_CAPTURE, 0)) < 0) {
    m_capture = nullptr;
    m_error = snd_strerror(err);
    return nullptr;
  }
  snd_pcm_hw_params_t* params;
  snd_pcm_hw_params_alloca(&params);
  const auto rate = static_cast<unsigned>(m->rate);
  const auto frames = static_cast<snd_pcm_uframes_t>(m->frames);
  for (const Format& f : kFormats) {
    if (f.bits != m->bits) continue;
    const auto outputs = static_cast<unsigned>(m->channels);
    const auto inputs = static_cast<unsigned>(m_captureChannels);
    if (!accepts(m_playback, f.alsa, outputs, rate, frames) || !accepts(m_capture, f.alsa, inputs, rate, frames)) {
      continue;
    }
    unsigned periods = kPeriods;
    if (!choose(m_playback, params, f.alsa, outputs, rate, frames) ||
        snd_pcm_hw_params_set_periods_near(m_playback, params, &periods, nullptr) < 0 ||
        (err = snd_pcm_hw_params(m_playback, params)) < 0) {
      m_error = err < 0 ? snd_strerror(err) : "the playback stream refused the mode";
      return nullptr;
    }
    m_periods = static_cast<int32_t>(periods);
    if (m_capture && (!choose(m_capture, params, f.alsa, inputs, rate, frames) ||
                      (err = snd_pcm_hw_params(m_capture, params)) < 0)) {
      m_error = err < 0 ? snd_strerror(err) : "the capture stream refused the mode";
      return nullptr;
    }
    // Playback starts once the silence written ahead fills its buffer.
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(m_playback, sw) < 0 ||
        snd_pcm_sw_params_set_start_threshold(m_playback, sw, frames * periods) < 0 ||
        snd_pcm_sw_params_set_avail_min(m_playback, sw, frames) < 0 || snd_pcm_sw_params(m_playback, sw) < 0) {
      m_error = "the playback stream refused its start threshold";
      return nullptr;
    }
    m_linked = m_capture && snd_pcm_link(m_capture, m_playback) == 0;
    return &f;
  }
  m_error = "the device does not take this rate, sample width and period length";
  return nullptr;
}

void KT_Rts_Alsa::closeStreams() {
  if (m_capture) {
    if (m_linked) snd_pcm_unlink(m_capture);
    snd_pcm_close(m_capture);
  }
  if (m_playback) snd_pcm_close(m_playback);
  m_capture = nullptr;
  m_playback = nullptr;
  m_linked = false;
}

KT_result KT_Rts_Alsa::mode(Mode* m) {
  if (!m || m->frames <= 0 || m->channels <= 0 || m->channels > 64) return KT_ERROR_AUDIO_CANNOT_OPEN;
  if (current) free();
  KT_Rts::mode(m);
  resetStatus();
  m_error.clear();
  const Format* f = openStreams(m);
  if (!f) {
    free();
    return KT_ERROR_AUDIO_CANNOT_OPEN;
  }
  const auto frames = static_cast<size_t>(m->frames);
  m_in.assign(frames * f->bytes * static_cast<size_t>(m_captureChannels), 0);
  m_out.assign(frames * f->bytes * static_cast<size_t>(m->channels), 0);
  const uint32_t inStride = f->bytes * static_cast<uint32_t>(m_captureChannels);
  const uint32_t outStride = f->bytes * static_cast<uint32_t>(m->channels);
  int k = 0;
  for (Chan* c : inputs.items<Chan>()) {
    c->format = formatWord(inStride, static_cast<uint32_t>(f->bits), f->padding);
    c->length = m->frames;
    c->data = m_in.data() + f->bytes * static_cast<uint32_t>(k++);
  }
  for (k = 0; k < m->channels; ++k) {
    char chanName[32];
    std::snprintf(chanName, sizeof chanName, "playback_%d", k + 1);
    auto* c = new Chan(chanName, formatWord(outStride, static_cast<uint32_t>(f->bits), f->padding), m->frames);
    c->data = m_out.data() + f->bytes * static_cast<uint32_t>(k);
    outputs.insert(c);
  }
  m_latency.store(m->frames * (m_periods + (m_capture ? 1 : 0)), std::memory_order_relaxed);
  if (!restart()) {
    m_error = "the device would not start";
    free();
    return KT_ERROR_AUDIO;
  }
  m_running.store(true, std::memory_order_release);
  m_thread = std::thread(&KT_Rts_Alsa::run, this);
  return KT_OK;
}

KT_result KT_Rts_Alsa::free() {
  m_running.store(false, std::memory_order_release);
  if (m_thread.joinable()) m_thread.join();  // returns within a period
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
  snd_pcm_drop(m_playback);
  if (m_capture && !m_linked) snd_pcm_drop(m_capture);
  if (snd_pcm_prepare(m_playback) < 0) return false;
  if (m_capture && !m_linked && snd_pcm_prepare(m_capture) < 0) return false;
  std::memset(m_out.data(), 0, m_out.size());
  const auto frames = static_cast<snd_pcm_uframes_t>(current->frames);
  for (int32_t p = 0; p < m_periods; ++p) {
    snd_pcm_sframes_t w = snd_pcm_writei(m_playback, m_out.data(), frames);
    if (w < 0) return false;
  }
  if (snd_pcm_state(m_playback) == SND_PCM_STATE_PREPARED && snd_pcm_start(m_playback) < 0) return false;
  if (m_capture && !m_linked && snd_pcm_start(m_capture) < 0) return false;
  return true;
}

bool KT_Rts_Alsa::recover(_snd_pcm* pcm, long err) {
  if (err == -EAGAIN || err == -EINTR) return true;
  if (err == -ESTRPIPE) {
    // Suspended: resume when the driver can, else start over.
    int r;
    while ((r = snd_pcm_resume(pcm)) == -EAGAIN) sched_yield();
    if (r == 0) return true;
  } else if (err != -EPIPE) {
    return false;  // gone: unplugged, or the driver failed
  }
  countXrun();
  return restart();
}

void KT_Rts_Alsa::run() {
  setRealtime();
  const auto frames = static_cast<snd_pcm_uframes_t>(current->frames);
  const size_t inFrame = m_in.size() / frames;
  const size_t outFrame = m_out.size() / frames;
  while (m_running.load(std::memory_order_acquire)) {
    bool fresh = false;  // the streams were restarted: take the period again
    for (snd_pcm_uframes_t got = 0; m_capture && got < frames;) {
      snd_pcm_sframes_t r = snd_pcm_readi(m_capture, m_in.data() + got * inFrame, frames - got);
      if (r >= 0) {
        got += static_cast<snd_pcm_uframes_t>(r);
      } else if (!recover(m_capture, r)) {
        markLost("the sound card went away");
        return;
      } else if (r != -EAGAIN && r != -EINTR) {
        fresh = true;
        break;
      }
    }
    if (fresh) continue;
    size_t k = 0;
    for (Chan* c : inputs.items<Chan>()) c->data = m_in.data() + k++ * (inFrame / inputs.count);
    k = 0;
    for (Chan* c : outputs.items<Chan>()) c->data = m_out.data() + k++ * (outFrame / outputs.count);
    if (Callback cb = g_callback.load(std::memory_order_acquire)) cb();
    for (snd_pcm_uframes_t put = 0; put < frames;) {
      snd_pcm_sframes_t w = snd_pcm_writei(m_playback, m_out.data() + put * outFrame, frames - put);
      if (w >= 0) {
        put += static_cast<snd_pcm_uframes_t>(w);
      } else if (!recover(m_playback, w)) {
        markLost("the sound card went away");
        return;
      } else if (w != -EAGAIN && w != -EINTR) {
        break;  // restarted with silence ahead; this period is dropped
      }
    }
  }
}
