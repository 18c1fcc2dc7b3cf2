// One Ventrix instance as every plug-in format sees it. The format layers
// (plugin/vst, plugin/lv2, plugin/clap, plugin/vst3) only translate their
// host's calls into these; what a parameter is, how a host value maps to
// it, its texts, the state's bytes and the editor's edits are decided here
// and in the application, once.
//
//   KT_Plugin plugin;                       // graph, widgets and defaults built
//   plugin.setSampleRate(48000);            // main thread, not while processing
//   plugin.reset();                         // activation: no old state survives
//   plugin.process(in, left, right, n);     // audio thread
//   plugin.setNormalized(i, x);             // any thread; or setPlain(i, v)
//   plugin.takeEdits(sink);                 // host UI thread: editor edits
//   plugin.saveState() / loadState(...)     // main thread
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugin/app/KT_Application.h"

class KT_Plugin {
 public:
  static constexpr int32_t numParams = KT_Application::numParams;
  static constexpr int32_t numInputs = 1;
  static constexpr int32_t numOutputs = 2;
  // The framework's clock is an integer and the oversampled filters run at
  // eight times it: rates outside 1 .. kMaxRate are refused.
  static constexpr int32_t kMaxRate = 0x7FFFFFFF / 8;

  // What every format tells its host about a parameter.
  struct ParamInfo {
    const char* id;         // stable identifier: "distort", "tone.1", ...
    const char* symbol;     // the same as a C identifier ("tone_1"): LV2 port symbols
    uint32_t numericId;     // from id, below 2^31: CLAP and VST 3 parameter ids
    const char* name;       // full name for hosts with room ("Tone 1", "Out tone 2")
    const char* shortName;  // the VST 2 name, at most 8 characters
    const char* unit;       // "Hz", "dB", ...; "" for switches
    bool isSwitch;
    bool percent;  // the editor shows the value x 100 as a percentage: the value is a ratio
    float minimum, maximum;  // the values at x = 0 and x = 1 (Cutoff runs 0 .. -72)
    float defaultValue;
    float defaultNormalized;
  };
  static const ParamInfo& param(int32_t index);
  // -1 when no parameter has that identifier (or numeric id).
  static int32_t indexOf(const char* id);
  static int32_t indexOfNumericId(uint32_t numericId);

  KT_Plugin();
  ~KT_Plugin();
  KT_Plugin(const KT_Plugin&) = delete;
  KT_Plugin& operator=(const KT_Plugin&) = delete;

  // Main thread, while not processing. False for a rate that is not taken
  // (the rate then stays).
  bool setSampleRate(double rate);
  // Every filter and switch back to rest, as at activation or resume.
  void reset();
  // Audio thread. in may be null (silence); left and right may be null.
  void process(const float* in, float* left, float* right, int32_t frames);

  // The host's value 0..1, mapped exactly as the VST 2 plug-in maps it.
  void setNormalized(int32_t index, float x);
  float normalized(int32_t index) const;
  // The parameter's own value (Hz, dB, 0/1 for a switch), limited to its range.
  void setPlain(int32_t index, float value);
  float plain(int32_t index) const;
  static float plainOf(int32_t index, float normalized);
  static float normalizedOf(int32_t index, float plain);

  // Texts as the editor shows them. valueText formats any value of the
  // parameter; parseText reads such a text (with or without its unit)
  // back into a value; false when it is no value of the parameter.
  static void valueText(int32_t index, float plain, char* text, std::size_t size);
  static bool parseText(int32_t index, const char* text, float& plain);

  // The whole state as a preset file's bytes; loadState takes what
  // saveState gave (or a preset file) and returns null, or the message
  // saying why nothing (or not everything) was loaded. The host restores
  // the state itself, so the loaded values are no edits for it. Main thread.
  // A state from a build with fewer parameters sets the others to their
  // defaults; one from a newer build sets what this build knows.
  std::vector<uint8_t> saveState() const;
  const char* loadState(const void* data, std::size_t size);
  // The same, telling apart a state that was taken (true, with a message
  // when some values were left out) from one refused (false, nothing changed).
  bool loadState(const void* data, std::size_t size, const char*& message);
  // The length of the state that starts with the `have` bytes at data, as
  // far as they tell: more than `have` while more must be read to know. A
  // format that keeps more after the state reads until it is `have`.
  static std::size_t stateBytesNeeded(const void* data, std::size_t have);

  // The factory presets, the same list in every format. The host choosing
  // one (main thread, also while the audio thread processes) loads its
  // values as a step of the editor's history, and hears no edits back.
  static constexpr int32_t numPrograms = KT_Application::numPrograms;
  static const char* programName(int32_t program);
  // The program the editor shows; after a file, the program before it.
  int32_t program() const { return app_.program(); }
  void setProgram(int32_t program);
  // A host that changes programs on its audio thread (VST 3's processor):
  // the values alone, without the history.
  void applyProgramValues(int32_t program) { app_.applyProgramValues(program); }

  // Editor and preset edits for the host, on its user-interface thread:
  // sink(index, kind, normalized) in the order begin, value, end. closing
  // ends every edit still open (the editor went away).
  enum class EditKind { Begin, Value, End };
  // One thread at a time. hasEdits tells any thread whether takeEdits has
  // something to give (then the host may be asked to let the plug-in send).
  template <class Sink>
  void takeEdits(Sink&& sink, bool closing = false);
  bool hasEdits() const { return app_.hasEdits(); }

  // The meter's input and output levels (0..1) as processing last left
  // them, for any thread; and such levels shown on this instance's meter,
  // when another instance processes the sound its editor shows (editor
  // thread).
  struct MeterLevels {
    float input = 0.0f, output = 0.0f;
  };
  MeterLevels meterLevels() const;
  void showMeterLevels(MeterLevels levels) { app_.showMeterLevels(levels.input, levels.output); }

  // What the audio kernels and fused passes ran since the last clear, by
  // unit (KT_unit_names) and form (KT_isa_names); for passes also the
  // samples their stages ran without them. Any thread.
  struct FormCounts {
    uint64_t samples[KT_UNITS][KT_ISAS] = {};
    uint64_t without[KT_UNITS] = {};
    uint64_t carried[KT_UNITS] = {};  // of samples: run in another pass's loop
  };
  FormCounts formCounts() const;
  void clearFormCounts() { app_.clearFormCounts(); }

  // The bound of this processor: the shapers' recurrence alone, `steps`
  // steps of the three bands as they are set (KT_Graph::shaperChain); a
  // caller times it. Returns the form it ran. Any thread; the caller's
  // thread is taken for as long as the steps last.
  KT_Isa shaperChain(int64_t steps) const { return app_.shaperChain(steps); }

  KT_Application& application() { return app_; }
  const KT_Application& application() const { return app_; }

 private:
  KT_Application app_;
  std::bitset<numParams> openEdits_;  // begun and not yet ended, as the host was told
};

template <class Sink>
void KT_Plugin::takeEdits(Sink&& sink, bool closing) {
  const KT_Application::Edits e = app_.takeEdits();
  for (int32_t i = 0; i < numParams; ++i) {
    if (e.begins[i]) {
      // An edit begun twice before the host heard of its end counts once.
      if (!openEdits_[i]) sink(i, EditKind::Begin, normalized(i));
      openEdits_[i] = true;
    }
    if (e.values[i]) sink(i, EditKind::Value, normalized(i));
    if (e.ends[i] || closing) {
      if (openEdits_[i]) sink(i, EditKind::End, normalized(i));
      openEdits_[i] = false;
    }
  }
}
