#include "plugin/clap/KT_Main_Clap.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "plugin/app/KT_App_version.h"
#include "plugin/clap/KT_Main_Clap_Gui.h"
#include "plugin/clap/KT_Main_Clap_presets.h"

namespace {

// A saved state is the preset's bytes; anything much larger is no state of ours.
constexpr std::size_t kMaxStateBytes = 64 * 1024;

constexpr const char* kCallNames[] = {
    "init", "destroy", "activate", "deactivate", "start_processing", "stop_processing", "reset", "process",
    "on_main_thread", "params.count", "params.get_info", "params.get_value", "params.value_to_text/text_to_value",
    "params.flush", "audio-ports", "note-ports", "latency.get", "state.save", "state.load", "gui", "on_timer",
    "on_fd", "preset-load.from_location",
};
static_assert(std::size(kCallNames) == static_cast<std::size_t>(KT_Main_Clap::Call::PresetLoad) + 1);

void copyText(char* out, std::size_t size, const char* text) {
  if (!size) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

template <class T>
const T* hostExtension(const clap_host* host, const char* id) {
  return host->get_extension ? static_cast<const T*>(host->get_extension(host, id)) : nullptr;
}

// --- The plug-in record's calls ------------------------------------------

KT_Main_Clap* self(const clap_plugin* p) { return KT_Main_Clap::of(p); }

bool KT_CLAP_CALL pluginInit(const clap_plugin* p) { return self(p)->init(); }
void KT_CLAP_CALL pluginDestroy(const clap_plugin* p) {
  self(p)->onMainThread(KT_Main_Clap::Call::Destroy);
  delete self(p);
}
bool KT_CLAP_CALL pluginActivate(const clap_plugin* p, double rate, uint32_t, uint32_t) {
  return self(p)->activate(rate);
}
void KT_CLAP_CALL pluginDeactivate(const clap_plugin* p) { self(p)->deactivate(); }
bool KT_CLAP_CALL pluginStartProcessing(const clap_plugin* p) { return self(p)->startProcessing(); }
void KT_CLAP_CALL pluginStopProcessing(const clap_plugin* p) { self(p)->stopProcessing(); }
void KT_CLAP_CALL pluginReset(const clap_plugin* p) { self(p)->reset(); }
clap_process_status KT_CLAP_CALL pluginProcess(const clap_plugin* p, const clap_process* process) {
  return process ? self(p)->process(*process) : CLAP_PROCESS_ERROR;
}
const void* KT_CLAP_CALL pluginExtension(const clap_plugin* p, const char* id) {
  return id ? self(p)->extension(id) : nullptr;
}
void KT_CLAP_CALL pluginOnMainThread(const clap_plugin* p) { self(p)->onMainThread(); }

// --- Audio ports: one mono input, one stereo output -----------------------

uint32_t KT_CLAP_CALL audioPortsCount(const clap_plugin* p, bool) {
  self(p)->onMainThread(KT_Main_Clap::Call::AudioPorts);
  return 1;
}

bool KT_CLAP_CALL audioPortsGet(const clap_plugin* p, uint32_t index, bool isInput, clap_audio_port_info* info) {
  self(p)->onMainThread(KT_Main_Clap::Call::AudioPorts);
  if (index != 0 || !info) return false;
  std::memset(info, 0, sizeof *info);
  info->id = isInput ? KT_Main_Clap::kInputPortId : KT_Main_Clap::kOutputPortId;
  copyText(info->name, sizeof info->name, isInput ? "Input" : "Output");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = static_cast<uint32_t>(isInput ? KT_Plugin::numInputs : KT_Plugin::numOutputs);
  info->port_type = isInput ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
  // The input is read before the outputs are written, but a mono port
  // cannot pair with a stereo one.
  info->in_place_pair = CLAP_INVALID_ID;
  return true;
}

constexpr clap_plugin_audio_ports kAudioPorts = {audioPortsCount, audioPortsGet};

// --- Note ports: none (an effect that takes no notes says so) --------------

uint32_t KT_CLAP_CALL notePortsCount(const clap_plugin* p, bool) {
  self(p)->onMainThread(KT_Main_Clap::Call::NotePorts);
  return 0;
}
bool KT_CLAP_CALL notePortsGet(const clap_plugin* p, uint32_t, bool, clap_note_port_info*) {
  self(p)->onMainThread(KT_Main_Clap::Call::NotePorts);
  return false;
}

constexpr clap_plugin_note_ports kNotePorts = {notePortsCount, notePortsGet};

// --- Latency: none ------------------------------------------------------------

uint32_t KT_CLAP_CALL latencyGet(const clap_plugin* p) {
  self(p)->onMainThread(KT_Main_Clap::Call::Latency);
  return 0;
}

constexpr clap_plugin_latency kLatency = {latencyGet};

// --- Parameters ---------------------------------------------------------------

uint32_t KT_CLAP_CALL paramsCount(const clap_plugin* p) {
  self(p)->onMainThread(KT_Main_Clap::Call::ParamsCount);
  return static_cast<uint32_t>(KT_Plugin::numParams);
}
bool KT_CLAP_CALL paramsInfo(const clap_plugin* p, uint32_t index, clap_param_info* info) {
  return info && self(p)->paramInfo(index, *info);
}
bool KT_CLAP_CALL paramsValue(const clap_plugin* p, clap_id id, double* value) {
  return value && self(p)->paramValue(id, *value);
}
bool KT_CLAP_CALL paramsValueToText(const clap_plugin* p, clap_id id, double value, char* text, uint32_t size) {
  return text && size && self(p)->valueToText(id, value, text, size);
}
bool KT_CLAP_CALL paramsTextToValue(const clap_plugin* p, clap_id id, const char* text, double* value) {
  return text && value && self(p)->textToValue(id, text, *value);
}
void KT_CLAP_CALL paramsFlush(const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
  self(p)->flush(in, out);
}

constexpr clap_plugin_params kParams = {paramsCount,       paramsInfo,        paramsValue,
                                        paramsValueToText, paramsTextToValue, paramsFlush};

// --- State --------------------------------------------------------------------

bool KT_CLAP_CALL stateSave(const clap_plugin* p, const clap_ostream* stream) {
  return stream && stream->write && self(p)->saveState(*stream);
}
bool KT_CLAP_CALL stateLoad(const clap_plugin* p, const clap_istream* stream) {
  return stream && stream->read && self(p)->loadState(*stream);
}

constexpr clap_plugin_state kState = {stateSave, stateLoad};

// --- Presets: the factory presets the discovery factory lists -----------------

bool KT_CLAP_CALL presetFromLocation(const clap_plugin* p, uint32_t kind, const char* location, const char* key) {
  return self(p)->loadPreset(kind, location, key);
}

constexpr clap_plugin_preset_load kPresetLoad = {presetFromLocation};

constexpr const char* kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_DISTORTION, nullptr};

}  // namespace

const clap_plugin_descriptor KT_Main_Clap::descriptor = {
    CLAP_VERSION,
    "com.northbank-audio.ventrix",
    KT_Application::productName,
    KT_Application::vendorString,
    "",
    "",
    "",
    VENTRIX_VERSION,
    "Three-band distortion with soft-knee shapers and a speaker simulation",
    kFeatures,
};

const clap_plugin* KT_Main_Clap::create(const clap_host* host) {
  auto* p = new (std::nothrow) KT_Main_Clap(host);
  return p ? p->clapPlugin() : nullptr;
}

KT_Main_Clap::KT_Main_Clap(const clap_host* host) : host_(host) {
  plugin_.desc = &descriptor;
  plugin_.plugin_data = this;
  plugin_.init = pluginInit;
  plugin_.destroy = pluginDestroy;
  plugin_.activate = pluginActivate;
  plugin_.deactivate = pluginDeactivate;
  plugin_.start_processing = pluginStartProcessing;
  plugin_.stop_processing = pluginStopProcessing;
  plugin_.reset = pluginReset;
  plugin_.process = pluginProcess;
  plugin_.get_extension = pluginExtension;
  plugin_.on_main_thread = pluginOnMainThread;
}

KT_Main_Clap::~KT_Main_Clap() {
  // An editor still open closes with the instance; no flush is asked for.
  destroying_ = true;
  gui_.reset();
}

bool KT_Main_Clap::init() {
  // Before init the host's extensions may not be asked for.
  hostExt_.threads = hostExtension<clap_host_thread_check>(host_, CLAP_EXT_THREAD_CHECK);
  hostExt_.log = hostExtension<clap_host_log>(host_, CLAP_EXT_LOG);
  hostExt_.params = hostExtension<clap_host_params>(host_, CLAP_EXT_PARAMS);
  hostExt_.state = hostExtension<clap_host_state>(host_, CLAP_EXT_STATE);
  hostExt_.gui = hostExtension<clap_host_gui>(host_, CLAP_EXT_GUI);
  hostExt_.timers = hostExtension<clap_host_timer_support>(host_, CLAP_EXT_TIMER_SUPPORT);
  hostExt_.fds = hostExtension<clap_host_posix_fd_support>(host_, CLAP_EXT_POSIX_FD_SUPPORT);
  hostExt_.presets = hostExtension<clap_host_preset_load>(host_, CLAP_EXT_PRESET_LOAD);
  if (!hostExt_.presets) hostExt_.presets = hostExtension<clap_host_preset_load>(host_, CLAP_EXT_PRESET_LOAD_COMPAT);
  onMainThread(Call::Init);
  if (dsp_) return true;
  try {
    dsp_ = std::make_unique<KT_Plugin>();
  } catch (...) {
    log(CLAP_LOG_ERROR, "not enough memory to create the plug-in");
    return false;
  }
  return true;
}

bool KT_Main_Clap::activate(double sampleRate) {
  onMainThread(Call::Activate);
  if (!dsp_) return false;
  if (!dsp_->setSampleRate(sampleRate)) {
    log(CLAP_LOG_ERROR, "cannot run at a sample rate of %g Hz (1 to %d Hz are possible)", sampleRate,
        static_cast<int>(KT_Plugin::kMaxRate) - 1);
    return false;
  }
  // No filter state of an earlier activation, perhaps at another rate, survives.
  dsp_->reset();
  active_.store(true, std::memory_order_release);
  return true;
}

void KT_Main_Clap::deactivate() {
  onMainThread(Call::Deactivate);
  active_.store(false, std::memory_order_release);
}

bool KT_Main_Clap::startProcessing() {
  onAudioThread(Call::StartProcessing);
  processing_.store(true, std::memory_order_release);
  return true;
}

void KT_Main_Clap::stopProcessing() {
  onAudioThread(Call::StopProcessing);
  processing_.store(false, std::memory_order_release);
}

void KT_Main_Clap::reset() {
  onAudioThread(Call::Reset);
  if (dsp_) dsp_->reset();
}

void KT_Main_Clap::applyEvent(const clap_event_header& e) {
  if (e.space_id != CLAP_CORE_EVENT_SPACE_ID || e.type != CLAP_EVENT_PARAM_VALUE) return;
  if (e.size < sizeof(clap_event_param_value)) return;
  const auto& v = reinterpret_cast<const clap_event_param_value&>(e);
  const int32_t index = KT_Plugin::indexOfNumericId(v.param_id);
  // Non-finite values are no setting; setPlain leaves the parameter alone.
  if (index >= 0) dsp_->setPlain(index, static_cast<float>(v.value));
}

// Applies the events from next on whose time is before until.
void KT_Main_Clap::applyEvents(const clap_input_events* in, uint32_t& next, uint32_t until) {
  if (!in || !in->size || !in->get) return;
  const uint32_t n = in->size(in);
  for (; next < n; ++next) {
    const clap_event_header* e = in->get(in, next);
    if (!e) continue;
    if (e->time >= until) return;
    applyEvent(*e);
  }
}

clap_process_status KT_Main_Clap::process(const clap_process& p) {
  onAudioThread(Call::Process);
  if (!dsp_) return CLAP_PROCESS_ERROR;
  const float* in = nullptr;
  if (p.audio_inputs_count > 0 && p.audio_inputs && p.audio_inputs[0].channel_count > 0 && p.audio_inputs[0].data32) {
    in = p.audio_inputs[0].data32[0];
  }
  float* left = nullptr;
  float* right = nullptr;
  if (p.audio_outputs_count > 0 && p.audio_outputs && p.audio_outputs[0].data32) {
    clap_audio_buffer& out = p.audio_outputs[0];
    if (out.channel_count > 0) left = out.data32[0];
    if (out.channel_count > 1) right = out.data32[1];
    out.constant_mask = 0;
  }
  // The block is cut at the events' times, so that a change takes effect
  // on its own sample, as a host that sets the parameter between two
  // shorter blocks would have it. Events of one time go in together.
  const uint32_t frames = p.frames_count;
  uint32_t next = 0, done = 0;
  while (done < frames) {
    applyEvents(p.in_events, next, done + 1);
    uint32_t until = frames;
    if (p.in_events && p.in_events->size && p.in_events->get && next < p.in_events->size(p.in_events)) {
      if (const clap_event_header* e = p.in_events->get(p.in_events, next)) until = std::clamp(e->time, done + 1, frames);
    }
    const uint32_t n = std::min<uint32_t>(until - done, 0x40000000u);
    dsp_->process(in ? in + done : nullptr, left ? left + done : nullptr, right ? right + done : nullptr,
                  static_cast<int32_t>(n));
    done += n;
  }
  // Events at or after the block's end take effect from the next block.
  applyEvents(p.in_events, next, UINT32_MAX);
  sendEdits(p.out_events);
  return CLAP_PROCESS_CONTINUE;
}

void KT_Main_Clap::flush(const clap_input_events* in, const clap_output_events* out) {
  if (active_.load(std::memory_order_acquire)) onAudioThread(Call::ParamsFlush);
  else onMainThread(Call::ParamsFlush);
  if (!dsp_) return;
  uint32_t next = 0;
  applyEvents(in, next, UINT32_MAX);
  sendEdits(out);
}

// The editor's (and its presets') edits, as gestures and values for the
// host. Called by process or flush, which the host never runs at once.
void KT_Main_Clap::sendEdits(const clap_output_events* out) {
  if (!out || !out->try_push) return;
  const bool closing = closeEdits_.exchange(false, std::memory_order_acq_rel);
  if (!closing && !dsp_->hasEdits()) return;
  bool values = false;
  dsp_->takeEdits(
      [&](int32_t i, KT_Plugin::EditKind kind, float) {
        const clap_id id = KT_Plugin::param(i).numericId;
        if (kind == KT_Plugin::EditKind::Value) {
          clap_event_param_value e{};
          e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
          e.param_id = id;
          e.note_id = -1;
          e.port_index = e.channel = e.key = -1;
          e.value = dsp_->plain(i);
          out->try_push(out, &e.header);
          values = true;
          return;
        }
        clap_event_param_gesture g{};
        const uint16_t type =
            kind == KT_Plugin::EditKind::Begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
        g.header = {sizeof g, 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
        g.param_id = id;
        out->try_push(out, &g.header);
      },
      closing);
  if (values) {
    // The host's state is no longer what it saved; it hears so on the main thread.
    dirty_.store(true, std::memory_order_release);
    if (host_->request_callback) host_->request_callback(host_);
  }
}

void KT_Main_Clap::onMainThread() {
  onMainThread(Call::OnMainThread);
  if (dirty_.exchange(false, std::memory_order_acq_rel) && hostExt_.state && hostExt_.state->mark_dirty) {
    hostExt_.state->mark_dirty(host_);
  }
}

bool KT_Main_Clap::createGui() {
  if (!dsp_ || gui_) return false;
  if (KT_Main_Clap_Gui::hostDriven() && !(hostExt_.timers && hostExt_.timers->register_timer)) {
    log(CLAP_LOG_ERROR, "the editor needs the host's timer-support, which this host does not offer");
    return false;
  }
  try {
    gui_ = std::make_unique<KT_Main_Clap_Gui>(*this);
  } catch (...) {
    log(CLAP_LOG_ERROR, "not enough memory for the editor");
    return false;
  }
  return true;
}

void KT_Main_Clap::destroyGui() { gui_.reset(); }

void KT_Main_Clap::editorRan() {
  // While processing, the next block takes the edits; otherwise the host
  // is asked for a flush.
  if (dsp_ && dsp_->hasEdits() && !processing_.load(std::memory_order_acquire)) requestFlush();
}

void KT_Main_Clap::editorClosed() {
  if (destroying_) return;
  closeEdits_.store(true, std::memory_order_release);
  if (!processing_.load(std::memory_order_acquire)) requestFlush();
}

void KT_Main_Clap::requestFlush() const {
  if (hostExt_.params && hostExt_.params->request_flush) hostExt_.params->request_flush(host_);
}

const void* KT_Main_Clap::extension(const char* id) const {
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
  if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) return &kNotePorts;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
  if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0 || std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0) return &kPresetLoad;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &KT_Main_Clap_Gui::gui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &KT_Main_Clap_Gui::timers;
  if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return KT_Main_Clap_Gui::hostDriven() ? &KT_Main_Clap_Gui::fds : nullptr;
  return nullptr;
}

// --- Parameters ---------------------------------------------------------------

bool KT_Main_Clap::paramInfo(uint32_t index, clap_param_info& info) const {
  onMainThread(Call::ParamsInfo);
  if (index >= static_cast<uint32_t>(KT_Plugin::numParams)) return false;
  const KT_Plugin::ParamInfo& p = KT_Plugin::param(static_cast<int32_t>(index));
  std::memset(&info, 0, sizeof info);
  info.id = p.numericId;
  info.flags = CLAP_PARAM_IS_AUTOMATABLE | (p.isSwitch ? CLAP_PARAM_IS_STEPPED : 0u);
  copyText(info.name, sizeof info.name, p.name);
  // Values are the parameters' own (Hz, dB, 0/1); a range that runs
  // downwards (Cutoff, 0 .. -72) is given lowest first.
  info.min_value = std::fmin(p.minimum, p.maximum);
  info.max_value = std::fmax(p.minimum, p.maximum);
  info.default_value = p.defaultValue;
  return true;
}

bool KT_Main_Clap::paramValue(clap_id id, double& value) const {
  onMainThread(Call::ParamsValue);
  const int32_t index = KT_Plugin::indexOfNumericId(id);
  if (index < 0 || !dsp_) return false;
  value = dsp_->plain(index);
  return true;
}

bool KT_Main_Clap::valueToText(clap_id id, double value, char* text, uint32_t size) const {
  onMainThread(Call::ParamsText);
  const int32_t index = KT_Plugin::indexOfNumericId(id);
  if (index < 0 || !std::isfinite(value)) return false;
  KT_Plugin::valueText(index, static_cast<float>(value), text, size);
  return true;
}

bool KT_Main_Clap::textToValue(clap_id id, const char* text, double& value) const {
  onMainThread(Call::ParamsText);
  const int32_t index = KT_Plugin::indexOfNumericId(id);
  float v = 0.0f;
  if (index < 0 || !KT_Plugin::parseText(index, text, v)) return false;
  value = v;
  return true;
}

// --- State --------------------------------------------------------------------

bool KT_Main_Clap::saveState(const clap_ostream& stream) {
  onMainThread(Call::StateSave);
  if (!dsp_) return false;
  std::vector<uint8_t> bytes;
  try {
    bytes = dsp_->saveState();
  } catch (...) {
    log(CLAP_LOG_ERROR, "not enough memory to save the state");
    return false;
  }
  // The stream may take fewer bytes than given.
  for (std::size_t done = 0; done < bytes.size();) {
    const int64_t n = stream.write(&stream, bytes.data() + done, bytes.size() - done);
    if (n <= 0 || static_cast<uint64_t>(n) > bytes.size() - done) {
      log(CLAP_LOG_ERROR, "the host's stream took the state only in part (%u of %u bytes)",
          static_cast<unsigned>(done), static_cast<unsigned>(bytes.size()));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool KT_Main_Clap::loadState(const clap_istream& stream) {
  onMainThread(Call::StateLoad);
  if (!dsp_) return false;
  // Hosts may hand the stream over in small pieces: read to its end.
  std::vector<uint8_t> bytes;
  uint8_t chunk[512];
  for (;;) {
    const int64_t n = stream.read(&stream, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0 || static_cast<uint64_t>(n) > sizeof chunk) {
      log(CLAP_LOG_ERROR, "the saved state could not be read from the host");
      return false;
    }
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxStateBytes) {
      log(CLAP_LOG_ERROR, "the saved state is not one of this plug-in (more than %u bytes)",
          static_cast<unsigned>(kMaxStateBytes));
      return false;
    }
    try {
      bytes.insert(bytes.end(), chunk, chunk + n);
    } catch (...) {
      log(CLAP_LOG_ERROR, "not enough memory to load the state");
      return false;
    }
  }
  // A state of a newer build loads what this build knows, and says what it left out.
  const char* why = nullptr;
  if (!dsp_->loadState(bytes.data(), bytes.size(), why)) {
    log(CLAP_LOG_ERROR, "the saved state was not loaded: %s", why);
    return false;
  }
  if (why) log(CLAP_LOG_WARNING, "%s", why);
  if (hostExt_.params && hostExt_.params->rescan) hostExt_.params->rescan(host_, CLAP_PARAM_RESCAN_VALUES);
  return true;
}

// --- Presets --------------------------------------------------------------------

bool KT_Main_Clap::loadPreset(uint32_t kind, const char* location, const char* key) {
  onMainThread(Call::PresetLoad);
  const int32_t program = kt_clap::programOfLoadKey(key);
  const clap_host_preset_load* presets = hostExt_.presets;
  if (!dsp_ || kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || program < 0) {
    if (presets && presets->on_error) presets->on_error(host_, kind, location, key, 0, "no such factory preset");
    return false;
  }
  // The host chose it: its values are no edits for the host, which reads
  // them afresh.
  dsp_->setProgram(program);
  if (hostExt_.params && hostExt_.params->rescan) hostExt_.params->rescan(host_, CLAP_PARAM_RESCAN_VALUES);
  if (presets && presets->loaded) presets->loaded(host_, kind, location, key);
  return true;
}

// --- Threads and the log ------------------------------------------------------

void KT_Main_Clap::log(int32_t severity, const char* format, ...) const {
  char text[512];
  int n = std::snprintf(text, sizeof text, "%s: ", KT_Application::productName);
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + n, sizeof text - static_cast<std::size_t>(n), format, args);
  va_end(args);
  if (hostExt_.log && hostExt_.log->log) hostExt_.log->log(host_, severity, text);
  else std::fprintf(stderr, "%s\n", text);
}

void KT_Main_Clap::wrongThread(Call call, const char* expected) const {
  const uint32_t bit = 1u << static_cast<uint32_t>(call);
  if (warned_.fetch_or(bit, std::memory_order_relaxed) & bit) return;
  log(CLAP_LOG_HOST_MISBEHAVING, "the host called %s on a thread that is not its %s thread",
      kCallNames[static_cast<uint32_t>(call)], expected);
}

bool KT_Main_Clap::onMainThread(Call call) const {
  const clap_host_thread_check* t = hostExt_.threads;
  if (!t || !t->is_main_thread || t->is_main_thread(host_)) return true;
  wrongThread(call, "main");
  return false;
}

bool KT_Main_Clap::onAudioThread(Call call) const {
  const clap_host_thread_check* t = hostExt_.threads;
  if (!t || !t->is_audio_thread || t->is_audio_thread(host_)) return true;
  wrongThread(call, "audio");
  return false;
}
