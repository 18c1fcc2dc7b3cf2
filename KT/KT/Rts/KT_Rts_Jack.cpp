/*
 * Connects to a running JACK server as a client and lets the server's cycle drive the process
 * callback. classInit opens the client and hands it to a device; init sets the callbacks, lists
 * the modes and registers the input ports; mode registers the output ports and activates the
 * client. The functions in KT_Rts_Jack_Glue run on libjack's threads and reach the device through
 * their argument. Ports are registered before activation and unregistered after deactivation, so
 * no cycle meets a half-built list. Once the server has stopped, the client is only closed, and
 * init must run again before mode.
 */
#include "KT/KT/Rts/KT_Rts_Jack.h"

#include <jack/jack.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

KT_Chain KT_Rts_Jack::devices;

namespace {
std::atomic<KT_Rts_Jack::Callback> g_callback{nullptr};
char g_clientName[64] = "KT_Rts";

constexpr int kInputs = 2;
constexpr int kMaxOutputs = 64;

jack_client_t* openClient(const char* server) {
  jack_status_t status{};
  // JackNoStartServer keeps a mere search for devices from launching a server, and JackServerName
  // makes libjack read the server argument.
  const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
  return jack_client_open(g_clientName, options, &status, server);
}

// The physical ports of one direction, or null; free with jack_free.
const char** physicalPorts(jack_client_t* client, unsigned long flags) {
  return jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
}

// libjack prints every failed connection attempt; the back-end reports
// through its result codes and lostReason instead.
void quiet(const char*) {}

int countPorts(const char** ports) {
  int n = 0;
  while (ports && ports[n]) ++n;
  return n;
}
}  // namespace

// The server's callbacks, with the device as their argument.
struct KT_Rts_Jack_Glue {
  static int process(jack_nframes_t frames, void* arg) {
    auto* d = static_cast<KT_Rts_Jack*>(arg);
    // No mode is open or it is being closed, so the channels are left alone. The result is still
    // 0, as any other value tells JACK that the client has failed.
    if (!d->running_.load(std::memory_order_acquire)) return 0;
    for (auto* c : d->inputs.items<KT_Rts_Jack::Chan>()) {
      // Port buffers are valid for the current cycle only, so they are fetched every time. Setting
      // the length here also follows a change of the server's buffer size.
      c->data = static_cast<uint8_t*>(jack_port_get_buffer(c->port, frames));
      c->length = static_cast<int32_t>(frames);
    }
    for (auto* c : d->outputs.items<KT_Rts_Jack::Chan>()) {
      c->data = static_cast<uint8_t*>(jack_port_get_buffer(c->port, frames));
      c->length = static_cast<int32_t>(frames);
    }
    if (KT_Rts_Jack::Callback cb = g_callback.load(std::memory_order_acquire)) cb();
    return 0;
  }
  static void shutdown(jack_status_t, const char*, void* arg) {
    auto* d = static_cast<KT_Rts_Jack*>(arg);
    // Only sets flags, since this runs on libjack's side; init, free or exit closes the client
    // later.
    d->running_.store(false, std::memory_order_release);
    d->markLost("the JACK server stopped");
  }
  static int xrun(void* arg) {
    static_cast<KT_Rts_Jack*>(arg)->countXrun();
    return 0;
  }
  static void latency(jack_latency_callback_mode_t, void* arg) {
    static_cast<KT_Rts_Jack*>(arg)->measureLatency();
  }
};

KT_result KT_Rts_Jack::classInit(Callback callback) {
  g_callback.store(callback, std::memory_order_release);
  jack_set_error_function(&quiet);
  jack_set_info_function(&quiet);
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  // An empty variable counts as unset.
  if (!server || !*server) server = "default";
  for (KT_Rts* d : devices.items<KT_Rts>()) {
    if (std::strcmp(static_cast<KT_Rts_Jack*>(d)->server_, server) == 0) return KT_OK;  // already listed
  }
  jack_client_t* client = openClient(server);
  // No server is not an error: the list simply gains no device, and a later call can try again.
  if (!client) return KT_OK;
  char name[nameSize];
  std::snprintf(name, sizeof name, "jack:%s", server);
  auto* d = new (std::nothrow) KT_Rts_Jack(name, server);
  if (!d) {
    jack_client_close(client);
    return KT_ERROR_MEMORY_CANNOT_ALLOCATE;
  }
  // The device keeps the client for init: a server may refuse a client
  // that opens again right after closing under the same name.
  d->client_ = client;
  // Registered at once, because the server may stop between now and init. init then sees lost()
  // and opens a new client.
  jack_on_info_shutdown(client, &KT_Rts_Jack_Glue::shutdown, d);
  devices.insert(&d->classLink);
  KT_Rts_instances.insert(&d->instanceLink);
  return KT_OK;
}

void KT_Rts_Jack::classExit() {
  while (devices.count > 0) delete static_cast<KT_Rts*>(devices.first()->data);
}

void KT_Rts_Jack::setClientName(const char* name) {
  // Affects only clients opened afterwards. The name is cut to 63 characters, and null or empty
  // restores the default.
  std::snprintf(g_clientName, sizeof g_clientName, "%s", name && *name ? name : "KT_Rts");
}

KT_Rts_Jack::KT_Rts_Jack(const char* deviceName, const char* serverName) : KT_Rts(deviceName) {
  std::snprintf(server_, sizeof server_, "%s", serverName ? serverName : "default");
}

KT_Rts_Jack::~KT_Rts_Jack() {
  // Closes the client while the channels and flags its callbacks use still exist.
  KT_Rts_Jack::exit();
  devices.remove(&classLink);
  KT_Rts_instances.remove(&instanceLink);
}

// Asks libjack instead of returning g_clientName, because the server may have altered the name to
// keep it unique.
const char* KT_Rts_Jack::clientName() const { return client_ ? jack_get_client_name(client_) : ""; }

KT_result KT_Rts_Jack::init() {
  KT_result r = KT_Rts::init();
  if (r != KT_OK) return r;
  if (current) return KT_ERROR_AUDIO;  // running: modes and inputs stay as they are
  // A client of a stopped server cannot be used again, so it is dropped and a new one opened
  // below.
  if (lost()) closeClient();
  if (client_) {
    // The kept client still holds the ports of an earlier init. They go before their channels are
    // deleted, and before in_1 and in_2 are registered again under the same names.
    for (auto* c : inputs.items<Chan>()) jack_port_unregister(client_, c->port);
  }
  KT_Rts::exit();
  resetStatus();
  if (!client_) client_ = openClient(server_);
  if (!client_) return KT_ERROR_AUDIO_CANNOT_OPEN;
  // JACK takes these callbacks only while the client is inactive, which holds here because a
  // running device was refused above.
  if (jack_set_process_callback(client_, &KT_Rts_Jack_Glue::process, this) != 0 ||
      jack_set_xrun_callback(client_, &KT_Rts_Jack_Glue::xrun, this) != 0 ||
      jack_set_latency_callback(client_, &KT_Rts_Jack_Glue::latency, this) != 0) {
    closeClient();
    return KT_ERROR_AUDIO;
  }
  jack_on_info_shutdown(client_, &KT_Rts_Jack_Glue::shutdown, this);

  const int32_t rate = static_cast<int32_t>(jack_get_sample_rate(client_));
  const int32_t frames = static_cast<int32_t>(jack_get_buffer_size(client_));
  // Directions are seen from the JACK graph: a playback port of the sound card takes data in, so
  // it is an input.
  const char** playback = physicalPorts(client_, JackPortIsInput);
  const int physical = countPorts(playback);
  jack_free(playback);
  // JACK has one rate and one buffer length at a time, so modes differ only in channels. With 8
  // physical outputs, a stereo and an 8-channel mode are listed; with 2 or fewer, just stereo.
  modes.insert(new Mode(rate, 32, frames, 2));
  if (physical > 2 && physical <= kMaxOutputs) modes.insert(new Mode(rate, 32, frames, physical));

  for (int k = 0; k < kInputs; ++k) {
    char portName[32];
    std::snprintf(portName, sizeof portName, "in_%d", k + 1);
    auto* c = new Chan(portName, formatFloat32, frames);
    c->port = jack_port_register(client_, portName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!c->port) {
      // This channel is in no chain yet, so it is deleted by hand. Closing the client also gives
      // up the ports registered before it.
      delete c;
      KT_Rts::exit();
      closeClient();
      return KT_ERROR_AUDIO;
    }
    inputs.insert(c);
  }
  return KT_OK;
}

KT_result KT_Rts_Jack::mode(Mode* m) {
  if (!m || !client_ || lost()) return KT_ERROR_AUDIO_CANNOT_OPEN;
  // The running mode ends before the new one is checked, so a mode refused below leaves the device
  // closed.
  if (current) free();
  // The server's rate and buffer length are everyone's; a mode must match them.
  if (m->rate != static_cast<int32_t>(jack_get_sample_rate(client_)) ||
      m->frames != static_cast<int32_t>(jack_get_buffer_size(client_)) || m->bits != 32 || m->channels < 1 ||
      m->channels > kMaxOutputs) {
    return KT_ERROR_AUDIO_CANNOT_OPEN;
  }
  KT_Rts::mode(m);
  resetStatus();
  for (int k = 0; k < m->channels; ++k) {
    char portName[32];
    std::snprintf(portName, sizeof portName, "out_%d", k + 1);
    auto* c = new Chan(portName, formatFloat32, m->frames);
    c->port = jack_port_register(client_, portName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!c->port) {
      delete c;
      free();
      return KT_ERROR_AUDIO;
    }
    outputs.insert(c);
  }
  // Set before activation, so that the first cycle already calls the program.
  running_.store(true, std::memory_order_release);
  if (jack_activate(client_) != 0) {
    // activated_ is still false here, so free skips the deactivation and only removes the ports.
    free();
    return KT_ERROR_AUDIO;
  }
  activated_ = true;
  // JACK connects only ports of an active client, and deactivation drops the connections, so this
  // is repeated for each mode.
  if (autoConnect) connectPorts();
  jack_recompute_total_latencies(client_);
  measureLatency();
  return KT_OK;
}

KT_result KT_Rts_Jack::free() {
  running_.store(false, std::memory_order_release);
  if (lost()) {
    // The server is gone: nothing to stop or unregister. Closing the client
    // ends its thread, which may still be inside a cycle, before the
    // channels it points at go.
    closeClient();
    // lost() stays set on this path, so mode refuses until init has reset it.
    return KT_Rts::free();
  }
  if (activated_ && client_) jack_deactivate(client_);  // returns once no cycle runs
  activated_ = false;
  if (client_) {
    // The output ports are unregistered while their channels still hold the handles. The client
    // and input ports stay for the next mode.
    for (auto* c : outputs.items<Chan>()) jack_port_unregister(client_, c->port);
  }
  return KT_Rts::free();
}

KT_result KT_Rts_Jack::exit() {
  free();
  // After a lost server, free has already closed the client and the port handles are dead.
  if (client_ && !lost()) {
    for (auto* c : inputs.items<Chan>()) jack_port_unregister(client_, c->port);
  }
  closeClient();
  return KT_Rts::exit();
}

void KT_Rts_Jack::closeClient() {
  if (!client_) return;
  // No callback runs after this returns, and the client's port handles are no longer valid.
  jack_client_close(client_);
  client_ = nullptr;
  activated_ = false;
}

void KT_Rts_Jack::connectPorts() {
  // A port that cannot be connected is left alone: the user may connect it.
  const char** capture = physicalPorts(client_, JackPortIsOutput);
  // Ports are paired in order. With one physical capture port, in_1 is connected and in_2 stays
  // free.
  int k = 0;
  for (auto* c : inputs.items<Chan>()) {
    if (!capture || !capture[k]) break;
    jack_connect(client_, capture[k++], jack_port_name(c->port));
  }
  jack_free(capture);
  const char** playback = physicalPorts(client_, JackPortIsInput);
  k = 0;
  for (auto* c : outputs.items<Chan>()) {
    if (!playback || !playback[k]) break;
    jack_connect(client_, jack_port_name(c->port), playback[k++]);
  }
  jack_free(playback);
}

void KT_Rts_Jack::measureLatency() {
  // Capture latency of the first input plus playback latency of the first
  // output: what the ports report once connected.
  int32_t total = 0;
  // Uses the longest path of each side: a capture maximum of 256 and a playback maximum of 512
  // give 768 frames. A side without channels adds nothing.
  jack_latency_range_t range{};
  if (inputs.count > 0) {
    jack_port_get_latency_range(static_cast<Chan*>(inputs.first()->data)->port, JackCaptureLatency, &range);
    total += static_cast<int32_t>(range.max);
  }
  if (outputs.count > 0) {
    jack_port_get_latency_range(static_cast<Chan*>(outputs.first()->data)->port, JackPlaybackLatency, &range);
    total += static_cast<int32_t>(range.max);
  }
  latency_.store(total, std::memory_order_relaxed);
}
