// A small CLAP host for the tests: loads a module, offers the host
// extensions the plug-in uses (params, state, log, thread-check, gui,
// timer-support, posix-fd-support) and records what the plug-in asks of
// them, and drives an instance through its life. A VST 2 module can be
// loaded beside it, to compare the two formats' output.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/clap/clap_abi.h"
#include "plugin/vst/vst2.h"

namespace clap_test {

// The platform's module loading (module_posix.cpp, module_win32.cpp).
void* openModule(const std::string& path, std::string* why);
void* moduleSymbol(void* module, const char* name);
void closeModule(void* module);
// Whether a file descriptor has something to read (never on Windows).
bool fdReadable(int fd);

// Events the host hands in, in the order added (tests add them by time).
class InputEvents {
 public:
  InputEvents();
  void value(uint32_t time, clap_id id, double value);
  void gesture(uint32_t time, clap_id id, bool begin);
  // Any event: its header's size says how much of it to copy.
  void add(const clap_event_header& event);
  void clear() { events_.clear(); }
  std::size_t size() const { return events_.size(); }
  const clap_input_events* list() const { return &list_; }

 private:
  static uint32_t KT_CLAP_CALL sizeOf(const clap_input_events* list);
  static const clap_event_header* KT_CLAP_CALL get(const clap_input_events* list, uint32_t index);
  // Each event in words of 8 bytes, so that its doubles are aligned.
  std::vector<std::vector<uint64_t>> events_;
  clap_input_events list_;
};

// What the plug-in sends: copies of its events.
struct OutEvent {
  uint16_t type;
  uint32_t time;
  clap_id id;
  double value;  // PARAM_VALUE only
};

class OutputEvents {
 public:
  OutputEvents();
  std::vector<OutEvent> events;
  const clap_output_events* list() const { return &list_; }

 private:
  static bool KT_CLAP_CALL push(const clap_output_events* list, const clap_event_header* event);
  clap_output_events list_;
};

struct LogLine {
  int32_t severity;
  std::string text;
};

// The host record and its extensions. The thread that constructs it is the
// main thread; a thread inside an AudioThread scope is an audio thread
// (and then not the main thread).
class Host {
  friend struct HostAccess;

 public:
  Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  const clap_host* record() const { return &host_; }

  // Extensions the host leaves out, to see the plug-in manage without them.
  bool offerThreadCheck = true;
  bool offerGui = true;
  bool offerTimers = true;
  bool offerFds = true;

  struct AudioThread {
    AudioThread();
    ~AudioThread();
  };

  std::vector<LogLine> log() const;
  // Lines of the log at the given severity.
  std::vector<std::string> logged(int32_t severity) const;

  std::atomic<int> rescans{0};
  std::atomic<uint32_t> rescanFlags{0};
  std::atomic<int> flushRequests{0};
  std::atomic<int> dirtyMarks{0};
  std::atomic<int> callbackRequests{0};
  std::atomic<int> restartRequests{0};
  std::atomic<int> guiClosed{0};
  std::atomic<int> resizeRequests{0};
  // The host's answer to request_resize, and the size last asked for.
  std::atomic<bool> acceptResize{true};
  std::atomic<uint32_t> askedWidth{0}, askedHeight{0};
  // The load keys of the presets the plug-in said it loaded, and of those it
  // could not (main thread).
  std::vector<std::string> presetsLoaded, presetErrors;

  // Timers and file descriptors the plug-in registered (main thread).
  std::map<clap_id, uint32_t> timers;  // id -> period in ms
  std::map<int, uint32_t> fds;         // fd -> flags
  int timerRegistrations = 0;
  int fdRegistrations = 0;

 private:
  static const void* KT_CLAP_CALL extension(const clap_host* host, const char* id);
  static Host& of(const clap_host* host) { return *static_cast<Host*>(host->host_data); }

  clap_host host_{};
  std::thread::id mainThread_;
  mutable std::mutex logLock_;
  std::vector<LogLine> log_;
  clap_id nextTimer_ = 1;
};

// A loaded module: its entry record, initialised, and its plug-in factory.
class Module {
 public:
  explicit Module(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  bool ok() const { return factory != nullptr; }
  const std::string& why() const { return why_; }

  const clap_plugin_entry* entry = nullptr;
  const clap_plugin_factory* factory = nullptr;

 private:
  void* module_ = nullptr;
  bool initialised_ = false;
  std::string why_;
};

// One instance of the module's first plug-in, created and initialised.
class Instance {
 public:
  Instance(const Module& module, Host& host);
  // An instance created some other way (a plug-in linked into the test),
  // initialised here.
  Instance(const clap_plugin* created, Host& host);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  bool ok() const { return plugin != nullptr; }

  template <class T>
  const T* extension(const char* id) const {
    return static_cast<const T*>(plugin->get_extension(plugin, id));
  }

  bool activate(double rate, uint32_t maxFrames = 4096);
  void deactivate();
  // Processes one block on an audio thread of the host (start_processing
  // before the first); in may be null for no input port.
  clap_process_status process(const float* in, float* left, float* right, uint32_t frames,
                              const InputEvents* events = nullptr, OutputEvents* out = nullptr);
  void flush(const InputEvents& events, OutputEvents* out = nullptr);
  // One turn of the host's main loop: every timer the plug-in registered
  // fires, and every registered descriptor with input is handed over.
  void idle();

  clap_id paramId(uint32_t index) const;
  double value(clap_id id) const;
  // The state through streams that move at most piece bytes per call.
  bool save(std::vector<uint8_t>& bytes, std::size_t piece = SIZE_MAX) const;
  bool load(const std::vector<uint8_t>& bytes, std::size_t piece = SIZE_MAX) const;

  Host& host;
  const clap_plugin* plugin = nullptr;
  const clap_plugin_params* params = nullptr;
  const clap_plugin_state* state = nullptr;

 private:
  void take(const clap_plugin* created);

  bool active_ = false;
  bool processing_ = false;
};

// The VST 2 module of the same build, for comparisons.
class Vst2 {
 public:
  explicit Vst2(const std::string& path);
  ~Vst2();
  Vst2(const Vst2&) = delete;
  Vst2& operator=(const Vst2&) = delete;
  bool ok() const { return effect != nullptr; }
  const std::string& why() const { return why_; }

  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
  void process(const float* in, float* left, float* right, int32_t frames);

  AEffect* effect = nullptr;

 private:
  void* module_ = nullptr;
  std::string why_;
};

// The value of parameter index for the VST 2 value x, as the VST 2 plug-in
// maps it: what a CLAP host sends for the same setting.
float plainOfNormalized(int32_t index, float x);

}  // namespace clap_test
