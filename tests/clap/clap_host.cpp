#include "tests/clap/clap_host.h"

#include <algorithm>
#include <cstring>

#include "plugin/app/KT_App_param_table.h"

namespace clap_test {

namespace {
thread_local bool t_audioThread = false;
}  // namespace

// --- Event lists ----------------------------------------------------------------

InputEvents::InputEvents() : list_{this, &InputEvents::sizeOf, &InputEvents::get} {}

void InputEvents::add(const clap_event_header& event) {
  std::vector<uint64_t> words((event.size + 7) / 8);
  std::memcpy(words.data(), &event, event.size);
  events_.push_back(std::move(words));
}

void InputEvents::value(uint32_t time, clap_id id, double value) {
  clap_event_param_value e{};
  e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = id;
  e.note_id = -1;
  e.port_index = e.channel = e.key = -1;
  e.value = value;
  add(e.header);
}

void InputEvents::gesture(uint32_t time, clap_id id, bool begin) {
  clap_event_param_gesture e{};
  e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID,
              begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END, 0};
  e.param_id = id;
  add(e.header);
}

uint32_t InputEvents::sizeOf(const clap_input_events* list) {
  return static_cast<uint32_t>(static_cast<const InputEvents*>(list->ctx)->events_.size());
}

const clap_event_header* InputEvents::get(const clap_input_events* list, uint32_t index) {
  const auto& events = static_cast<const InputEvents*>(list->ctx)->events_;
  return index < events.size() ? reinterpret_cast<const clap_event_header*>(events[index].data()) : nullptr;
}

OutputEvents::OutputEvents() : list_{this, &OutputEvents::push} {}

bool OutputEvents::push(const clap_output_events* list, const clap_event_header* e) {
  auto* self = static_cast<OutputEvents*>(list->ctx);
  OutEvent o{e->type, e->time, CLAP_INVALID_ID, 0.0};
  if (e->type == CLAP_EVENT_PARAM_VALUE && e->size >= sizeof(clap_event_param_value)) {
    const auto* v = reinterpret_cast<const clap_event_param_value*>(e);
    o.id = v->param_id;
    o.value = v->value;
  } else if ((e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END) &&
             e->size >= sizeof(clap_event_param_gesture)) {
    o.id = reinterpret_cast<const clap_event_param_gesture*>(e)->param_id;
  }
  self->events.push_back(o);
  return true;
}

// --- Host -----------------------------------------------------------------------

namespace {

Host& hostOf(const clap_host* h) { return *static_cast<Host*>(h->host_data); }

void KT_CLAP_CALL requestRestart(const clap_host* h) { ++hostOf(h).restartRequests; }
void KT_CLAP_CALL requestProcess(const clap_host*) {}
void KT_CLAP_CALL requestCallback(const clap_host* h) { ++hostOf(h).callbackRequests; }

void KT_CLAP_CALL paramsRescan(const clap_host* h, uint32_t flags) {
  ++hostOf(h).rescans;
  hostOf(h).rescanFlags |= flags;
}
void KT_CLAP_CALL paramsClear(const clap_host*, clap_id, uint32_t) {}
void KT_CLAP_CALL paramsRequestFlush(const clap_host* h) { ++hostOf(h).flushRequests; }
constexpr clap_host_params kParams = {paramsRescan, paramsClear, paramsRequestFlush};

void KT_CLAP_CALL stateMarkDirty(const clap_host* h) { ++hostOf(h).dirtyMarks; }
constexpr clap_host_state kState = {stateMarkDirty};

void KT_CLAP_CALL presetError(const clap_host* h, uint32_t, const char*, const char* key, int32_t, const char*) {
  hostOf(h).presetErrors.push_back(key ? key : "");
}
void KT_CLAP_CALL presetLoaded(const clap_host* h, uint32_t kind, const char* location, const char* key) {
  hostOf(h).presetsLoaded.push_back(kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN && !location && key ? key : "?");
}
constexpr clap_host_preset_load kPresetLoad = {presetError, presetLoaded};

bool KT_CLAP_CALL isMainThread(const clap_host* h);
bool KT_CLAP_CALL isAudioThread(const clap_host*) { return t_audioThread; }
constexpr clap_host_thread_check kThreadCheck = {isMainThread, isAudioThread};

void KT_CLAP_CALL guiResizeHintsChanged(const clap_host*) {}
bool KT_CLAP_CALL guiRequestResize(const clap_host* h, uint32_t w, uint32_t hh) {
  Host& host = hostOf(h);
  ++host.resizeRequests;
  host.askedWidth = w;
  host.askedHeight = hh;
  return host.acceptResize.load();
}
bool KT_CLAP_CALL guiRequestShow(const clap_host*) { return true; }
bool KT_CLAP_CALL guiRequestHide(const clap_host*) { return true; }
void KT_CLAP_CALL guiClosed(const clap_host* h, bool) { ++hostOf(h).guiClosed; }
constexpr clap_host_gui kGui = {guiResizeHintsChanged, guiRequestResize, guiRequestShow, guiRequestHide, guiClosed};

}  // namespace

// Members reach the host's private parts through these.
struct HostAccess {
  static void log(const clap_host* h, int32_t severity, const char* text) {
    Host& host = hostOf(h);
    std::lock_guard<std::mutex> guard(host.logLock_);
    host.log_.push_back({severity, text ? text : "(null)"});
  }
  static bool isMain(const clap_host* h) {
    return !t_audioThread && std::this_thread::get_id() == hostOf(h).mainThread_;
  }
  static bool registerTimer(const clap_host* h, uint32_t period, clap_id* id) {
    Host& host = hostOf(h);
    if (!id || !isMain(h)) return false;
    *id = host.nextTimer_++;
    host.timers[*id] = period;
    ++host.timerRegistrations;
    return true;
  }
  static bool unregisterTimer(const clap_host* h, clap_id id) { return hostOf(h).timers.erase(id) == 1; }
  static bool registerFd(const clap_host* h, int fd, uint32_t flags) {
    Host& host = hostOf(h);
    if (!isMain(h) || host.fds.count(fd)) return false;
    host.fds[fd] = flags;
    ++host.fdRegistrations;
    return true;
  }
  static bool modifyFd(const clap_host* h, int fd, uint32_t flags) {
    auto it = hostOf(h).fds.find(fd);
    if (it == hostOf(h).fds.end()) return false;
    it->second = flags;
    return true;
  }
  static bool unregisterFd(const clap_host* h, int fd) { return hostOf(h).fds.erase(fd) == 1; }
};

namespace {
bool KT_CLAP_CALL isMainThread(const clap_host* h) { return HostAccess::isMain(h); }
void KT_CLAP_CALL logLine(const clap_host* h, int32_t severity, const char* text) {
  HostAccess::log(h, severity, text);
}
constexpr clap_host_log kLog = {logLine};
bool KT_CLAP_CALL registerTimer(const clap_host* h, uint32_t period, clap_id* id) {
  return HostAccess::registerTimer(h, period, id);
}
bool KT_CLAP_CALL unregisterTimer(const clap_host* h, clap_id id) { return HostAccess::unregisterTimer(h, id); }
constexpr clap_host_timer_support kTimers = {registerTimer, unregisterTimer};
bool KT_CLAP_CALL registerFd(const clap_host* h, int fd, uint32_t flags) {
  return HostAccess::registerFd(h, fd, flags);
}
bool KT_CLAP_CALL modifyFd(const clap_host* h, int fd, uint32_t flags) { return HostAccess::modifyFd(h, fd, flags); }
bool KT_CLAP_CALL unregisterFd(const clap_host* h, int fd) { return HostAccess::unregisterFd(h, fd); }
constexpr clap_host_posix_fd_support kFds = {registerFd, modifyFd, unregisterFd};
}  // namespace

Host::Host() : mainThread_(std::this_thread::get_id()) {
  host_.clap_version = CLAP_VERSION;
  host_.host_data = this;
  host_.name = "Ventrix test host";
  host_.vendor = "Northbank Audio";
  host_.url = "";
  host_.version = "1.0";
  host_.get_extension = &Host::extension;
  host_.request_restart = requestRestart;
  host_.request_process = requestProcess;
  host_.request_callback = requestCallback;
}

const void* Host::extension(const clap_host* h, const char* id) {
  const Host& host = of(h);
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
  if (std::strcmp(id, CLAP_EXT_LOG) == 0) return &kLog;
  if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0) return &kPresetLoad;
  if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return host.offerThreadCheck ? &kThreadCheck : nullptr;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return host.offerGui ? &kGui : nullptr;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return host.offerTimers ? &kTimers : nullptr;
  if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return host.offerFds ? &kFds : nullptr;
  return nullptr;
}

Host::AudioThread::AudioThread() { t_audioThread = true; }
Host::AudioThread::~AudioThread() { t_audioThread = false; }

std::vector<LogLine> Host::log() const {
  std::lock_guard<std::mutex> guard(logLock_);
  return log_;
}

std::vector<std::string> Host::logged(int32_t severity) const {
  std::vector<std::string> out;
  for (const LogLine& l : log()) {
    if (l.severity == severity) out.push_back(l.text);
  }
  return out;
}

// --- Module and instance ----------------------------------------------------------

Module::Module(const std::string& path) {
  module_ = openModule(path, &why_);
  if (!module_) return;
  entry = static_cast<const clap_plugin_entry*>(moduleSymbol(module_, "clap_entry"));
  if (!entry) {
    why_ = "no clap_entry";
    return;
  }
  if (!clap_version_is_compatible(entry->clap_version) || !entry->init(path.c_str())) {
    why_ = "init refused";
    return;
  }
  initialised_ = true;
  factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (!factory) why_ = "no plug-in factory";
}

Module::~Module() {
  if (initialised_) entry->deinit();
  if (module_) closeModule(module_);
}

Instance::Instance(const Module& module, Host& h) : host(h) {
  if (!module.ok() || module.factory->get_plugin_count(module.factory) < 1) return;
  const clap_plugin_descriptor* d = module.factory->get_plugin_descriptor(module.factory, 0);
  if (!d) return;
  take(module.factory->create_plugin(module.factory, host.record(), d->id));
}

Instance::Instance(const clap_plugin* created, Host& h) : host(h) { take(created); }

void Instance::take(const clap_plugin* p) {
  if (!p) return;
  if (!p->init(p)) {
    p->destroy(p);
    return;
  }
  plugin = p;
  params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  state = extension<clap_plugin_state>(CLAP_EXT_STATE);
}

Instance::~Instance() {
  if (!plugin) return;
  deactivate();
  plugin->destroy(plugin);
}

bool Instance::activate(double rate, uint32_t maxFrames) {
  active_ = plugin->activate(plugin, rate, 1, maxFrames);
  return active_;
}

void Instance::deactivate() {
  if (processing_) {
    Host::AudioThread audio;
    plugin->stop_processing(plugin);
    processing_ = false;
  }
  if (active_) plugin->deactivate(plugin);
  active_ = false;
}

clap_process_status Instance::process(const float* in, float* left, float* right, uint32_t frames,
                                      const InputEvents* events, OutputEvents* out) {
  Host::AudioThread audio;
  if (!processing_) processing_ = plugin->start_processing(plugin);
  float* ins[1] = {const_cast<float*>(in)};
  float* outs[2] = {left, right};
  clap_audio_buffer input{ins, nullptr, 1, 0, 0};
  clap_audio_buffer output{outs, nullptr, 2, 0, 0};
  InputEvents none;
  OutputEvents ignored;
  clap_process p{};
  p.steady_time = -1;
  p.frames_count = frames;
  p.audio_inputs = in ? &input : nullptr;
  p.audio_inputs_count = in ? 1 : 0;
  p.audio_outputs = &output;
  p.audio_outputs_count = 1;
  p.in_events = (events ? events : &none)->list();
  p.out_events = (out ? out : &ignored)->list();
  return plugin->process(plugin, &p);
}

void Instance::flush(const InputEvents& events, OutputEvents* out) {
  OutputEvents ignored;
  if (active_) {
    Host::AudioThread audio;
    params->flush(plugin, events.list(), (out ? out : &ignored)->list());
  } else {
    params->flush(plugin, events.list(), (out ? out : &ignored)->list());
  }
}

void Instance::idle() {
  if (const auto* t = extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT)) {
    const auto timers = host.timers;
    for (const auto& [id, period] : timers) t->on_timer(plugin, id);
  }
  if (const auto* f = extension<clap_plugin_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT)) {
    const auto fds = host.fds;
    for (const auto& [fd, flags] : fds) {
      if ((flags & CLAP_POSIX_FD_READ) && fdReadable(fd)) f->on_fd(plugin, fd, CLAP_POSIX_FD_READ);
    }
  }
}

clap_id Instance::paramId(uint32_t index) const {
  clap_param_info info{};
  return params->get_info(plugin, index, &info) ? info.id : CLAP_INVALID_ID;
}

double Instance::value(clap_id id) const {
  double v = -1e300;
  params->get_value(plugin, id, &v);
  return v;
}

namespace {
struct Stream {
  std::vector<uint8_t>* bytes;
  std::size_t piece;
  std::size_t at = 0;
};

int64_t KT_CLAP_CALL streamWrite(const clap_ostream* s, const void* data, uint64_t size) {
  auto* st = static_cast<Stream*>(s->ctx);
  const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, st->piece));
  const auto* b = static_cast<const uint8_t*>(data);
  st->bytes->insert(st->bytes->end(), b, b + n);
  return static_cast<int64_t>(n);
}

int64_t KT_CLAP_CALL streamRead(const clap_istream* s, void* data, uint64_t size) {
  auto* st = static_cast<Stream*>(s->ctx);
  const std::size_t left = st->bytes->size() - st->at;
  const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>({size, st->piece, left}));
  if (n) std::memcpy(data, st->bytes->data() + st->at, n);
  st->at += n;
  return static_cast<int64_t>(n);
}
}  // namespace

bool Instance::save(std::vector<uint8_t>& bytes, std::size_t piece) const {
  bytes.clear();
  Stream s{&bytes, piece};
  clap_ostream out{&s, streamWrite};
  return state->save(plugin, &out);
}

bool Instance::load(const std::vector<uint8_t>& bytes, std::size_t piece) const {
  std::vector<uint8_t> copy = bytes;
  Stream s{&copy, piece};
  clap_istream in{&s, streamRead};
  return state->load(plugin, &in);
}

// --- VST 2 ------------------------------------------------------------------------

namespace {
intptr_t vstHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? vst2::kVstVersion : 0;
}
}  // namespace

Vst2::Vst2(const std::string& path) {
  module_ = openModule(path, &why_);
  if (!module_) return;
  auto entry = reinterpret_cast<VstPluginMainProc>(moduleSymbol(module_, "VSTPluginMain"));
  if (!entry) {
    why_ = "no VSTPluginMain";
    return;
  }
  effect = entry(&vstHost);
  if (!effect) why_ = "the entry point gave no plug-in";
}

Vst2::~Vst2() {
  if (effect) dispatch(effClose);
  if (module_) closeModule(module_);
}

intptr_t Vst2::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void Vst2::process(const float* in, float* left, float* right, int32_t frames) {
  float* ins[1] = {const_cast<float*>(in)};
  float* outs[2] = {left, right};
  effect->processReplacing(effect, ins, outs, frames);
}

float plainOfNormalized(int32_t index, float x) {
  const kt_app::ParamRow& r = kt_app::rowOfIndex(index);
  if (r.kind == kt_app::KIND_SWITCH) return x > 0.5f ? 1.0f : 0.0f;
  const float d = r.rangeMax - r.rangeMin;
  const float p = x * d;
  return r.rangeMin + p;
}

}  // namespace clap_test
