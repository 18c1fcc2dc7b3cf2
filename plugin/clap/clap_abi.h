// The CLAP 1.x binary interface between a host and a plug-in module: the
// entry record, the plug-in factory, the plug-in and host records, events,
// streams, and the extensions a host or a plug-in of ours can meet. Shared
// by the plug-in and by our own test host, so both sides always agree on
// the layout.
//
// Written for this project from the publicly documented binary interface.
// Records are plain C layouts with natural alignment; every function is a
// C function of the platform's default calling convention (cdecl on 32-bit
// Windows). Strings are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define KT_CLAP_CALL __cdecl
#else
#define KT_CLAP_CALL
#endif

extern "C" {

// --- Versions, ids, strings -------------------------------------------------

struct clap_version {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
};
// The records name their version field after the type.
typedef clap_version clap_version_t;

// Parameter, port and timer ids.
typedef uint32_t clap_id;

// --- Host -------------------------------------------------------------------

struct clap_host {
  clap_version_t clap_version;
  void* host_data;  // the host's own
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  // Null when the host does not have the extension. Any thread.
  const void*(KT_CLAP_CALL* get_extension)(const clap_host* host, const char* extension_id);
  // Asks for deactivate and activate again. Any thread.
  void(KT_CLAP_CALL* request_restart)(const clap_host* host);
  // Asks for activation and processing. Any thread.
  void(KT_CLAP_CALL* request_process)(const clap_host* host);
  // Asks for a call of the plug-in's on_main_thread. Any thread.
  void(KT_CLAP_CALL* request_callback)(const clap_host* host);
};

// --- Events -----------------------------------------------------------------

struct clap_event_header {
  uint32_t size;      // of the whole event, header included
  uint32_t time;      // sample offset in the block
  uint16_t space_id;  // CLAP_CORE_EVENT_SPACE_ID for the types below
  uint16_t type;
  uint32_t flags;
};

struct clap_event_param_value {
  clap_event_header header;
  clap_id param_id;
  void* cookie;
  // -1 for all notes, keys, channels and ports: a plug-in-wide value.
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double value;
};

struct clap_event_param_mod {
  clap_event_header header;
  clap_id param_id;
  void* cookie;
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double amount;
};

struct clap_event_param_gesture {
  clap_event_header header;
  clap_id param_id;
};

// What the host hands in: events sorted by time.
struct clap_input_events {
  void* ctx;
  uint32_t(KT_CLAP_CALL* size)(const clap_input_events* list);
  const clap_event_header*(KT_CLAP_CALL* get)(const clap_input_events* list, uint32_t index);
};

// Where the plug-in puts events for the host; the host copies them.
struct clap_output_events {
  void* ctx;
  bool(KT_CLAP_CALL* try_push)(const clap_output_events* list, const clap_event_header* event);
};

// --- Audio and processing ---------------------------------------------------

struct clap_audio_buffer {
  float** data32;
  double** data64;
  uint32_t channel_count;
  uint32_t latency;
  uint64_t constant_mask;  // bit i: channel i holds one value throughout
};

struct clap_event_transport;

struct clap_process {
  int64_t steady_time;  // samples since some start, -1 when unknown
  uint32_t frames_count;
  const clap_event_transport* transport;  // null for a free-running host
  const clap_audio_buffer* audio_inputs;
  clap_audio_buffer* audio_outputs;
  uint32_t audio_inputs_count;
  uint32_t audio_outputs_count;
  const clap_input_events* in_events;
  const clap_output_events* out_events;
};

typedef int32_t clap_process_status;

// --- Plug-in ----------------------------------------------------------------

struct clap_plugin_descriptor {
  clap_version_t clap_version;
  const char* id;  // reverse-domain, stable
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version;
  const char* description;
  const char* const* features;  // null-terminated
};

struct clap_plugin {
  const clap_plugin_descriptor* desc;
  void* plugin_data;  // the plug-in's own
  // Main thread. After create, before anything else.
  bool(KT_CLAP_CALL* init)(const clap_plugin* plugin);
  // Main thread, deactivated.
  void(KT_CLAP_CALL* destroy)(const clap_plugin* plugin);
  // Main thread. Buffers of min .. max frames will come.
  bool(KT_CLAP_CALL* activate)(const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                               uint32_t max_frames_count);
  void(KT_CLAP_CALL* deactivate)(const clap_plugin* plugin);
  // Audio thread, active.
  bool(KT_CLAP_CALL* start_processing)(const clap_plugin* plugin);
  void(KT_CLAP_CALL* stop_processing)(const clap_plugin* plugin);
  void(KT_CLAP_CALL* reset)(const clap_plugin* plugin);
  clap_process_status(KT_CLAP_CALL* process)(const clap_plugin* plugin, const clap_process* process);
  // Any thread.
  const void*(KT_CLAP_CALL* get_extension)(const clap_plugin* plugin, const char* id);
  // Main thread, after the plug-in's request_callback.
  void(KT_CLAP_CALL* on_main_thread)(const clap_plugin* plugin);
};

struct clap_plugin_factory {
  uint32_t(KT_CLAP_CALL* get_plugin_count)(const clap_plugin_factory* factory);
  const clap_plugin_descriptor*(KT_CLAP_CALL* get_plugin_descriptor)(const clap_plugin_factory* factory,
                                                                      uint32_t index);
  const clap_plugin*(KT_CLAP_CALL* create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                                   const char* plugin_id);
};

// The module's one exported symbol, "clap_entry".
struct clap_plugin_entry {
  clap_version_t clap_version;
  bool(KT_CLAP_CALL* init)(const char* plugin_path);
  void(KT_CLAP_CALL* deinit)();
  const void*(KT_CLAP_CALL* get_factory)(const char* factory_id);
};

// --- Streams (state) --------------------------------------------------------

struct clap_istream {
  void* ctx;
  // Bytes read, 0 at the end, -1 on an error. May read fewer than asked.
  int64_t(KT_CLAP_CALL* read)(const clap_istream* stream, void* buffer, uint64_t size);
};

struct clap_ostream {
  void* ctx;
  // Bytes written, -1 on an error. May write fewer than given.
  int64_t(KT_CLAP_CALL* write)(const clap_ostream* stream, const void* buffer, uint64_t size);
};

// --- Extensions: audio ports, note ports, latency, state --------------------

struct clap_audio_port_info {
  clap_id id;
  char name[256];
  uint32_t flags;
  uint32_t channel_count;
  const char* port_type;  // "mono", "stereo" or null
  clap_id in_place_pair;
};

struct clap_plugin_audio_ports {
  uint32_t(KT_CLAP_CALL* count)(const clap_plugin* plugin, bool is_input);
  bool(KT_CLAP_CALL* get)(const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
};

struct clap_note_port_info {
  clap_id id;
  uint32_t supported_dialects;
  uint32_t preferred_dialect;
  char name[256];
};

struct clap_plugin_note_ports {
  uint32_t(KT_CLAP_CALL* count)(const clap_plugin* plugin, bool is_input);
  bool(KT_CLAP_CALL* get)(const clap_plugin* plugin, uint32_t index, bool is_input, clap_note_port_info* info);
};

struct clap_plugin_latency {
  uint32_t(KT_CLAP_CALL* get)(const clap_plugin* plugin);
};

struct clap_plugin_state {
  bool(KT_CLAP_CALL* save)(const clap_plugin* plugin, const clap_ostream* stream);
  bool(KT_CLAP_CALL* load)(const clap_plugin* plugin, const clap_istream* stream);
};

struct clap_host_state {
  void(KT_CLAP_CALL* mark_dirty)(const clap_host* host);
};

// --- Extension: parameters --------------------------------------------------

struct clap_param_info {
  clap_id id;
  uint32_t flags;
  void* cookie;
  char name[256];
  char module[1024];
  double min_value;
  double max_value;
  double default_value;
};

struct clap_plugin_params {
  uint32_t(KT_CLAP_CALL* count)(const clap_plugin* plugin);
  bool(KT_CLAP_CALL* get_info)(const clap_plugin* plugin, uint32_t param_index, clap_param_info* info);
  bool(KT_CLAP_CALL* get_value)(const clap_plugin* plugin, clap_id param_id, double* value);
  bool(KT_CLAP_CALL* value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* text,
                                    uint32_t size);
  bool(KT_CLAP_CALL* text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* text,
                                    double* value);
  // Not processing: [active ? audio thread : main thread].
  void(KT_CLAP_CALL* flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

struct clap_host_params {
  void(KT_CLAP_CALL* rescan)(const clap_host* host, uint32_t flags);
  void(KT_CLAP_CALL* clear)(const clap_host* host, clap_id param_id, uint32_t flags);
  // Any thread: asks for process or flush soon.
  void(KT_CLAP_CALL* request_flush)(const clap_host* host);
};

// --- Extension: editor ------------------------------------------------------

struct clap_window {
  const char* api;  // CLAP_WINDOW_API_*
  union {
    void* cocoa;
    unsigned long x11;  // an X11 Window
    void* win32;        // an HWND
    void* ptr;
  };
};

struct clap_gui_resize_hints {
  bool can_resize_horizontally;
  bool can_resize_vertically;
  bool preserve_aspect_ratio;
  uint32_t aspect_ratio_width;
  uint32_t aspect_ratio_height;
};

// Every call on the main thread.
struct clap_plugin_gui {
  bool(KT_CLAP_CALL* is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
  bool(KT_CLAP_CALL* get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
  bool(KT_CLAP_CALL* create)(const clap_plugin* plugin, const char* api, bool is_floating);
  void(KT_CLAP_CALL* destroy)(const clap_plugin* plugin);
  bool(KT_CLAP_CALL* set_scale)(const clap_plugin* plugin, double scale);
  bool(KT_CLAP_CALL* get_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
  bool(KT_CLAP_CALL* can_resize)(const clap_plugin* plugin);
  bool(KT_CLAP_CALL* get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
  bool(KT_CLAP_CALL* adjust_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
  bool(KT_CLAP_CALL* set_size)(const clap_plugin* plugin, uint32_t width, uint32_t height);
  bool(KT_CLAP_CALL* set_parent)(const clap_plugin* plugin, const clap_window* window);
  bool(KT_CLAP_CALL* set_transient)(const clap_plugin* plugin, const clap_window* window);
  void(KT_CLAP_CALL* suggest_title)(const clap_plugin* plugin, const char* title);
  bool(KT_CLAP_CALL* show)(const clap_plugin* plugin);
  bool(KT_CLAP_CALL* hide)(const clap_plugin* plugin);
};

struct clap_host_gui {
  void(KT_CLAP_CALL* resize_hints_changed)(const clap_host* host);
  bool(KT_CLAP_CALL* request_resize)(const clap_host* host, uint32_t width, uint32_t height);
  bool(KT_CLAP_CALL* request_show)(const clap_host* host);
  bool(KT_CLAP_CALL* request_hide)(const clap_host* host);
  void(KT_CLAP_CALL* closed)(const clap_host* host, bool was_destroyed);
};

// --- Extensions: the host's main loop ---------------------------------------

struct clap_plugin_timer_support {
  void(KT_CLAP_CALL* on_timer)(const clap_plugin* plugin, clap_id timer_id);
};

struct clap_host_timer_support {
  bool(KT_CLAP_CALL* register_timer)(const clap_host* host, uint32_t period_ms, clap_id* timer_id);
  bool(KT_CLAP_CALL* unregister_timer)(const clap_host* host, clap_id timer_id);
};

struct clap_plugin_posix_fd_support {
  void(KT_CLAP_CALL* on_fd)(const clap_plugin* plugin, int fd, uint32_t flags);
};

struct clap_host_posix_fd_support {
  bool(KT_CLAP_CALL* register_fd)(const clap_host* host, int fd, uint32_t flags);
  bool(KT_CLAP_CALL* modify_fd)(const clap_host* host, int fd, uint32_t flags);
  bool(KT_CLAP_CALL* unregister_fd)(const clap_host* host, int fd);
};

// --- Extensions: threads and the host's log ---------------------------------

struct clap_host_thread_check {
  bool(KT_CLAP_CALL* is_main_thread)(const clap_host* host);
  bool(KT_CLAP_CALL* is_audio_thread)(const clap_host* host);
};

struct clap_host_log {
  // Any thread.
  void(KT_CLAP_CALL* log)(const clap_host* host, int32_t severity, const char* message);
};

// --- Preset discovery: the factory that lists presets, and their loading ----

// A plug-in as every format names it: the format ("clap") and its id there.
struct clap_universal_plugin_id {
  const char* abi;
  const char* id;
};

typedef uint64_t clap_timestamp;  // seconds since 1970; 0 for unknown

// What the host's indexer is told of each preset it asked for, in order:
// begin_preset, then that preset's details. All on the thread that asked.
struct clap_preset_discovery_metadata_receiver {
  void* receiver_data;  // the host's own
  void(KT_CLAP_CALL* on_error)(const clap_preset_discovery_metadata_receiver* receiver, int32_t os_error,
                               const char* message);
  // A preset of a container begins: its name and the key that loads it.
  // False: no more presets are wanted.
  bool(KT_CLAP_CALL* begin_preset)(const clap_preset_discovery_metadata_receiver* receiver, const char* name,
                                   const char* load_key);
  void(KT_CLAP_CALL* add_plugin_id)(const clap_preset_discovery_metadata_receiver* receiver,
                                    const clap_universal_plugin_id* plugin_id);
  void(KT_CLAP_CALL* set_soundpack_id)(const clap_preset_discovery_metadata_receiver* receiver, const char* id);
  void(KT_CLAP_CALL* set_flags)(const clap_preset_discovery_metadata_receiver* receiver, uint32_t flags);
  void(KT_CLAP_CALL* add_creator)(const clap_preset_discovery_metadata_receiver* receiver, const char* creator);
  void(KT_CLAP_CALL* set_description)(const clap_preset_discovery_metadata_receiver* receiver,
                                      const char* description);
  void(KT_CLAP_CALL* set_timestamps)(const clap_preset_discovery_metadata_receiver* receiver,
                                     clap_timestamp creation, clap_timestamp modification);
  void(KT_CLAP_CALL* add_feature)(const clap_preset_discovery_metadata_receiver* receiver, const char* feature);
  void(KT_CLAP_CALL* add_extra_info)(const clap_preset_discovery_metadata_receiver* receiver, const char* key,
                                     const char* value);
};

struct clap_preset_discovery_filetype {
  const char* name;
  const char* description;
  const char* file_extension;  // without the dot
};

// Where presets are: a file or folder, or (kind plugin, location null)
// inside the plug-in itself.
struct clap_preset_discovery_location {
  uint32_t flags;
  const char* name;
  uint32_t kind;
  const char* location;
};

struct clap_preset_discovery_soundpack {
  uint32_t flags;
  const char* id;
  const char* name;
  const char* description;
  const char* homepage_url;
  const char* vendor;
  const char* image_path;
  clap_timestamp release_timestamp;
};

struct clap_preset_discovery_provider_descriptor {
  clap_version_t clap_version;
  const char* id;
  const char* name;
  const char* vendor;
};

struct clap_preset_discovery_provider {
  const clap_preset_discovery_provider_descriptor* desc;
  void* provider_data;  // the provider's own
  // Declares the provider's locations, file types and sound packs to the indexer.
  bool(KT_CLAP_CALL* init)(const clap_preset_discovery_provider* provider);
  void(KT_CLAP_CALL* destroy)(const clap_preset_discovery_provider* provider);
  // The presets at a location, told to the receiver.
  bool(KT_CLAP_CALL* get_metadata)(const clap_preset_discovery_provider* provider, uint32_t location_kind,
                                   const char* location, const clap_preset_discovery_metadata_receiver* receiver);
  const void*(KT_CLAP_CALL* get_extension)(const clap_preset_discovery_provider* provider, const char* id);
};

// The host's side, given to the provider when it is created.
struct clap_preset_discovery_indexer {
  clap_version_t clap_version;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  void* indexer_data;  // the host's own
  bool(KT_CLAP_CALL* declare_filetype)(const clap_preset_discovery_indexer* indexer,
                                       const clap_preset_discovery_filetype* filetype);
  bool(KT_CLAP_CALL* declare_location)(const clap_preset_discovery_indexer* indexer,
                                       const clap_preset_discovery_location* location);
  bool(KT_CLAP_CALL* declare_soundpack)(const clap_preset_discovery_indexer* indexer,
                                        const clap_preset_discovery_soundpack* soundpack);
  const void*(KT_CLAP_CALL* get_extension)(const clap_preset_discovery_indexer* indexer, const char* id);
};

// Every call thread-safe.
struct clap_preset_discovery_factory {
  uint32_t(KT_CLAP_CALL* count)(const clap_preset_discovery_factory* factory);
  const clap_preset_discovery_provider_descriptor*(KT_CLAP_CALL* get_descriptor)(
      const clap_preset_discovery_factory* factory, uint32_t index);
  const clap_preset_discovery_provider*(KT_CLAP_CALL* create)(const clap_preset_discovery_factory* factory,
                                                              const clap_preset_discovery_indexer* indexer,
                                                              const char* provider_id);
};

// The plug-in loads a preset the provider listed. Main thread.
struct clap_plugin_preset_load {
  bool(KT_CLAP_CALL* from_location)(const clap_plugin* plugin, uint32_t location_kind, const char* location,
                                    const char* load_key);
};

struct clap_host_preset_load {
  void(KT_CLAP_CALL* on_error)(const clap_host* host, uint32_t location_kind, const char* location,
                               const char* load_key, int32_t os_error, const char* message);
  // The preset loaded, so that the host's browser shows it.
  void(KT_CLAP_CALL* loaded)(const clap_host* host, uint32_t location_kind, const char* location,
                             const char* load_key);
};

}  // extern "C"

// --- Constants ----------------------------------------------------------------

// The interface version this module is built against; hosts of any 1.x load it.
inline constexpr clap_version CLAP_VERSION = {1, 1, 0};
constexpr bool clap_version_is_compatible(const clap_version& v) { return v.major >= 1; }

inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;
inline constexpr std::size_t CLAP_NAME_SIZE = 256;
inline constexpr std::size_t CLAP_PATH_SIZE = 1024;

inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";
inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
// The draft's name, which hosts of the draft's time still ask for.
inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] = "clap.preset-discovery-factory/draft-2";

inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
inline constexpr char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";
inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";
inline constexpr char CLAP_EXT_STATE[] = "clap.state";
inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";
inline constexpr char CLAP_EXT_GUI[] = "clap.gui";
inline constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";
inline constexpr char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";
inline constexpr char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";
inline constexpr char CLAP_EXT_LOG[] = "clap.log";
inline constexpr char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
inline constexpr char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";

// clap_preset_discovery_location kinds and flags
enum : uint32_t {
  CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,
  CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1,
};
enum : uint32_t {
  CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1u << 0,
  CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1u << 1,
  CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1u << 2,
  CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1u << 3,
};

inline constexpr char CLAP_PORT_MONO[] = "mono";
inline constexpr char CLAP_PORT_STEREO[] = "stereo";

inline constexpr char CLAP_WINDOW_API_X11[] = "x11";
inline constexpr char CLAP_WINDOW_API_WIN32[] = "win32";

inline constexpr char CLAP_PLUGIN_FEATURE_AUDIO_EFFECT[] = "audio-effect";
inline constexpr char CLAP_PLUGIN_FEATURE_DISTORTION[] = "distortion";

enum : clap_process_status {
  CLAP_PROCESS_ERROR = 0,
  CLAP_PROCESS_CONTINUE = 1,
  CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
  CLAP_PROCESS_TAIL = 3,
  CLAP_PROCESS_SLEEP = 4,
};

inline constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

enum : uint16_t {
  CLAP_EVENT_NOTE_ON = 0,
  CLAP_EVENT_NOTE_OFF = 1,
  CLAP_EVENT_NOTE_CHOKE = 2,
  CLAP_EVENT_NOTE_END = 3,
  CLAP_EVENT_NOTE_EXPRESSION = 4,
  CLAP_EVENT_PARAM_VALUE = 5,
  CLAP_EVENT_PARAM_MOD = 6,
  CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
  CLAP_EVENT_PARAM_GESTURE_END = 8,
  CLAP_EVENT_TRANSPORT = 9,
  CLAP_EVENT_MIDI = 10,
  CLAP_EVENT_MIDI_SYSEX = 11,
  CLAP_EVENT_MIDI2 = 12,
};

// clap_event_header::flags
enum : uint32_t {
  CLAP_EVENT_IS_LIVE = 1u << 0,
  CLAP_EVENT_DONT_RECORD = 1u << 1,
};

// clap_audio_port_info::flags
enum : uint32_t {
  CLAP_AUDIO_PORT_IS_MAIN = 1u << 0,
  CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1,
  CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2,
  CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3,
};

// clap_param_info::flags
enum : uint32_t {
  CLAP_PARAM_IS_STEPPED = 1u << 0,
  CLAP_PARAM_IS_PERIODIC = 1u << 1,
  CLAP_PARAM_IS_HIDDEN = 1u << 2,
  CLAP_PARAM_IS_READONLY = 1u << 3,
  CLAP_PARAM_IS_BYPASS = 1u << 4,
  CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
  CLAP_PARAM_IS_MODULATABLE = 1u << 10,
  CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
  CLAP_PARAM_IS_ENUM = 1u << 16,
};

// clap_host_params::rescan flags
enum : uint32_t {
  CLAP_PARAM_RESCAN_VALUES = 1u << 0,
  CLAP_PARAM_RESCAN_TEXT = 1u << 1,
  CLAP_PARAM_RESCAN_INFO = 1u << 2,
  CLAP_PARAM_RESCAN_ALL = 1u << 3,
};

// clap_host_posix_fd_support flags
enum : uint32_t {
  CLAP_POSIX_FD_READ = 1u << 0,
  CLAP_POSIX_FD_WRITE = 1u << 1,
  CLAP_POSIX_FD_ERROR = 1u << 2,
};

// clap_host_log::log severities
enum : int32_t {
  CLAP_LOG_DEBUG = 0,
  CLAP_LOG_INFO = 1,
  CLAP_LOG_WARNING = 2,
  CLAP_LOG_ERROR = 3,
  CLAP_LOG_FATAL = 4,
  CLAP_LOG_HOST_MISBEHAVING = 5,
  CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};

// The layouts hosts built with other compilers expect (doubles and 64-bit
// words 8-aligned, also in 32-bit Windows records).
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(clap_event_param_value) == 56 && offsetof(clap_event_param_value, value) == 48);
static_assert(sizeof(clap_process) == 64 && offsetof(clap_process, in_events) == 48);
static_assert(sizeof(clap_param_info) == 1320 && offsetof(clap_param_info, min_value) == 1296);
static_assert(sizeof(clap_audio_buffer) == 32 && offsetof(clap_audio_buffer, constant_mask) == 24);
#elif defined(_WIN32)
static_assert(sizeof(clap_event_param_value) == 48 && offsetof(clap_event_param_value, value) == 40);
static_assert(sizeof(clap_process) == 40 && offsetof(clap_process, in_events) == 32);
static_assert(sizeof(clap_param_info) == 1320 && offsetof(clap_param_info, min_value) == 1296);
static_assert(sizeof(clap_audio_buffer) == 24 && offsetof(clap_audio_buffer, constant_mask) == 16);
#endif
