// The Ventrix plug-in as a CLAP host sees it: one mono input, one stereo
// output, the parameters of the shared table with their stable ids, the
// preset bytes as its state, and the editor. Every call translates into
// KT_Plugin; nothing here decides what a parameter or a state is.
//
// Threads, as the interface has them: the host's main thread creates,
// initialises, activates, destroys, saves and loads, and runs the editor;
// the audio thread starts and stops processing and processes; flush runs on
// the audio thread while active, else on the main thread. Where the host
// offers thread-check each call checks that it came where it belongs and
// tells the host's log once per call when it did not, then goes on: the
// instance copes with any thread, and no check may end the host's process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "plugin/app/KT_Plugin.h"
#include "plugin/clap/clap_abi.h"

class KT_Main_Clap_Gui;

class KT_Main_Clap {
 public:
  static const clap_plugin_descriptor descriptor;
  static constexpr uint32_t kInputPortId = 0;
  static constexpr uint32_t kOutputPortId = 1;

  // A new instance for host, or null (no memory). The host calls init next.
  static const clap_plugin* create(const clap_host* host);
  static KT_Main_Clap* of(const clap_plugin* plugin) { return static_cast<KT_Main_Clap*>(plugin->plugin_data); }

  explicit KT_Main_Clap(const clap_host* host);
  ~KT_Main_Clap();
  KT_Main_Clap(const KT_Main_Clap&) = delete;
  KT_Main_Clap& operator=(const KT_Main_Clap&) = delete;

  const clap_plugin* clapPlugin() const { return &plugin_; }
  KT_Plugin& dsp() { return *dsp_; }

  // The interface's calls, one for one.
  bool init();
  bool activate(double sampleRate);
  void deactivate();
  bool startProcessing();
  void stopProcessing();
  void reset();
  clap_process_status process(const clap_process& p);
  const void* extension(const char* id) const;
  void onMainThread();

  bool paramInfo(uint32_t index, clap_param_info& info) const;
  bool paramValue(clap_id id, double& value) const;
  bool valueToText(clap_id id, double value, char* text, uint32_t size) const;
  bool textToValue(clap_id id, const char* text, double& value) const;
  void flush(const clap_input_events* in, const clap_output_events* out);

  bool saveState(const clap_ostream& stream);
  bool loadState(const clap_istream& stream);
  // A factory preset the host chose from those the discovery factory lists.
  bool loadPreset(uint32_t locationKind, const char* location, const char* loadKey);

  // The editor: created by the host's gui.create, null before and after.
  bool createGui();
  void destroyGui();
  KT_Main_Clap_Gui* gui() const { return gui_.get(); }

  // The editor ran on the main thread: edits it made reach the host soon,
  // with the next block or through a flush the host is asked for.
  void editorRan();
  // The editor went away: edits still open end with the next block or flush.
  void editorClosed();

  // The host's extensions this instance uses; null where the host has none.
  struct HostExtensions {
    const clap_host_params* params = nullptr;
    const clap_host_state* state = nullptr;
    const clap_host_log* log = nullptr;
    const clap_host_thread_check* threads = nullptr;
    const clap_host_gui* gui = nullptr;
    const clap_host_timer_support* timers = nullptr;
    const clap_host_posix_fd_support* fds = nullptr;
    const clap_host_preset_load* presets = nullptr;
  };
  const clap_host* host() const { return host_; }
  const HostExtensions& hostExtensions() const { return hostExt_; }
  // A line in the host's log (or on standard error when it has none). Any
  // thread; no allocation.
  void log(int32_t severity, const char* format, ...) const
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;

  // The calls whose thread is checked, one bit each.
  enum class Call : uint32_t {
    Init, Destroy, Activate, Deactivate, StartProcessing, StopProcessing, Reset, Process, OnMainThread,
    ParamsCount, ParamsInfo, ParamsValue, ParamsText, ParamsFlush, AudioPorts, NotePorts, Latency, StateSave,
    StateLoad, Gui, Timer, Fd, PresetLoad,
  };
  // Checks that call runs on the main (or the audio) thread, when the host
  // can tell; a wrong thread is logged once per call. Returns whether it was right.
  bool onMainThread(Call call) const;
  bool onAudioThread(Call call) const;

 private:
  void applyEvent(const clap_event_header& e);
  void applyEvents(const clap_input_events* in, uint32_t& next, uint32_t until);
  void sendEdits(const clap_output_events* out);
  void wrongThread(Call call, const char* expected) const;
  void requestFlush() const;

  clap_plugin plugin_{};
  const clap_host* host_;
  HostExtensions hostExt_;
  std::unique_ptr<KT_Plugin> dsp_;
  // Destroyed before dsp_, whose widgets it shows.
  std::unique_ptr<KT_Main_Clap_Gui> gui_;
  std::atomic<bool> active_{false};
  std::atomic<bool> processing_{false};
  // Edits reached the host: its state needs saving (told on the main thread).
  std::atomic<bool> dirty_{false};
  // The editor closed with edits perhaps still open for the host.
  std::atomic<bool> closeEdits_{false};
  mutable std::atomic<uint32_t> warned_{0};
  bool destroying_ = false;
};
