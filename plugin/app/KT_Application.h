// The Ventrix application: the three-band distortion built on the KT
// framework. It creates its sound pipe, buffers, effects and editor widgets
// by commands, holds the 32 host parameters and reads and writes preset
// files.
//
// How a plug-in drives it (all on the host's user-interface thread unless
// said otherwise):
//   KT_Application app;          // records with their class defaults
//   app.build();                 // graph, widgets, defaults applied; 488 x 296
//   app.clock = rate; app.distributeClock();
//   app.process(in, out, frames);            // audio thread
//   app.params[i]->setNormalized(x);         // host value 0..1, any thread
//   app.params[i]->normalized(); ->writeHostName/Label/Display(text, size)
//   app.attachWindow(win) / app.detachWindow();   // editor open / close
//   app.flushWidgetUpdates();                // editor thread, from its idle/timer
//   app.loadPreset() / app.savePreset();     // editor thread (the buttons do it)
//   app.destroyObjects();                    // before the object goes
//
// Threads: a parameter record may be changed on any thread. Its effect
// commands are sent at once; what it shows in the editor (knob and button
// values, value texts, enabled states) is carried out on the editor thread
// only: at once when the change comes from that thread, otherwise queued,
// coalesced per parameter, and carried out by the next flushWidgetUpdates.
// The editor thread is the one that ran attachWindow (a window with a
// thread of its own attaches there), and otherwise the one that ran build.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <thread>
#include <type_traits>

#include "KT/KT_cfuncs.h"
#include "KT/KT_object.h"
#include "KT/KT_thread.h"
#include "KT/KT/gui/KT_Dlg_File.h"
#include "KT/KT/gui/KT_Wid_Pal.h"
#include "plugin/app/KT_Application_graph.h"
#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_App_param_table.h"

class KT_Soundpipe;
class KT_Buffer;
class KT_Effect;
class KT_Wid;
class KT_Win;
class KT_Win_Image;

class KT_Application : public KT_Apptpl, public KT_Graph {
 public:
  static constexpr const char* vendorString = "Northbank Audio";
  static constexpr const char* productName = "Ventrix";
  static constexpr const char* productString = "Northbank Audio Ventrix";
  // Bytes of the preset header: the product string and its zero byte.
  static constexpr std::size_t productLength = 24;
  static constexpr std::size_t presetSize = productLength + 4 * std::size_t{kt_app::kParamCount};
  // Preset files as the file dialog offers them.
  static constexpr const char presetFilter[] = "Preset file (*.zelk)\0*.zelk\0";
  static constexpr const char* presetExtension = "zelk";
  static constexpr const char* presetDialogTitle = "File preset";

  static constexpr int32_t editorWidth = 488;
  static constexpr int32_t editorHeight = 296;
  static constexpr int32_t maxBlock = KT_Graph::maxBlock;
  static constexpr int32_t bands = KT_Graph::bands;
  static_assert(kt_app::kBands == KT_Graph::bands, "the parameter table and the graph disagree on the bands");
  static constexpr int32_t speakerFilters = KT_Graph::speakerFilters;
  static constexpr int32_t numParams = kt_app::kParamCount;

  // One bit per parameter: the records waiting for their graph commands.
  using ParamMask = uint32_t;
  static_assert(numParams <= std::numeric_limits<ParamMask>::digits, "a parameter without an apply bit");
  // Pending editor work: bit i for parameter i, then one for enabled states.
  static constexpr int32_t PENDING_SWITCHES = numParams;
  static_assert(PENDING_SWITCHES < std::numeric_limits<uint64_t>::digits, "a parameter without an editor bit");

  // Widget slots, in attachment order.
  static constexpr int outerFramePieces = 8;
  static constexpr int groupFramePieces = 9;
  static constexpr int headingTexts = 2 * kt_app::bandColumns();  // two lines per band-row column
  enum : int {
    W_BACKGROUND = 0,
    W_OUTER_FRAME,
    W_LOGO = W_OUTER_FRAME + outerFramePieces,
    W_TITLE,
    W_GROUP_FRAME,
    W_LOAD = W_GROUP_FRAME + groupFramePieces,
    W_SAVE,
    W_MASTER,
    W_DIST_CAPTION,
    W_HEADINGS,
    W_BAND_ROWS = W_HEADINGS + headingTexts,
    W_INOUT = W_BAND_ROWS + kt_app::bandRowSlots(),
    W_METER,
    W_SPEAKER,
    W_SPEAKER_CAPTION,
  };
  static constexpr int numWidgets = W_SPEAKER_CAPTION + 1;

  // Band b's widget slots of a group: its value text and its knob or button.
  static constexpr int textSlot(kt_app::Group g, int32_t b) {
    return W_BAND_ROWS + kt_app::bandSlotOffset(g, true) + b;
  }
  static constexpr int controlSlot(kt_app::Group g, int32_t b) {
    return W_BAND_ROWS + kt_app::bandSlotOffset(g, false) + b;
  }
  // The first band's slots of each band-row group.
  enum : int {
    W_STATE = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::State, false),
    W_TONE1_TEXT = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Tone1, true),
    W_TONE1_KNOB = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Tone1, false),
    W_BAND1_TEXT = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Band1, true),
    W_BAND1_KNOB = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Band1, false),
    W_COLOR_TEXT = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Cutoff, true),
    W_COLOR_KNOB = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Cutoff, false),
    W_KNEE_TEXT = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Knee, true),
    W_KNEE_KNOB = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Knee, false),
    W_LEVEL_TEXT = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Level, true),
    W_LEVEL_KNOB = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Level, false),
    W_FBACK_TEXT = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Feedback, true),
    W_FBACK_KNOB = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Feedback, false),
    W_TONE2_TEXT = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Tone2, true),
    W_TONE2_KNOB = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Tone2, false),
    W_BAND2_TEXT = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Band2, true),
    W_BAND2_KNOB = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Band2, false),
    W_ASYM = W_BAND_ROWS + kt_app::bandSlotOffset(kt_app::Group::Asymmetry, false),
  };

  // Parameter indices of the first band of each group.
  enum : int32_t {
    P_DISTORTION = kt_app::firstIndex(kt_app::Group::Distortion),
    P_STATE = kt_app::firstIndex(kt_app::Group::State),
    P_TONE1 = kt_app::firstIndex(kt_app::Group::Tone1),
    P_BAND1 = kt_app::firstIndex(kt_app::Group::Band1),
    P_CUTOFF = kt_app::firstIndex(kt_app::Group::Cutoff),
    P_KNEE = kt_app::firstIndex(kt_app::Group::Knee),
    P_LEVEL = kt_app::firstIndex(kt_app::Group::Level),
    P_FEEDBACK = kt_app::firstIndex(kt_app::Group::Feedback),
    P_ASYM = kt_app::firstIndex(kt_app::Group::Asymmetry),
    P_TONE2 = kt_app::firstIndex(kt_app::Group::Tone2),
    P_BAND2 = kt_app::firstIndex(kt_app::Group::Band2),
    P_SPEAKER = kt_app::firstIndex(kt_app::Group::Speaker),
  };

  // Host inputs the plug-in reports; build sets it to 1 again.
  static inline int32_t numInputs = 1;

  // The -dat object of every per-band widget.
  struct Band {
    KT_Application* app;
    int32_t index;
  };

  // Kinds of parameter record (value type codes).
  enum : int32_t {
    KIND_NONE = kt_app::KIND_NONE,
    KIND_INT = kt_app::KIND_INT,
    KIND_REAL = kt_app::KIND_REAL,
    KIND_SWITCH = kt_app::KIND_SWITCH
  };

  // A host parameter. value, type and extra are the KT_value part; a
  // widget bound with -var writes them and calls notify. The mapping and
  // texts read the kind from `kind`, which only build writes, so that they
  // never read a field a widget writes.
  struct Param : KT_value {
    const char* name = "";
    // Real and integer: the unit. Switch: two texts of 10 bytes each, the
    // "on" text first.
    const char* label = defaultLabelPair;
    KT_Wid* widget = nullptr;
    int32_t minimum = 0;
    int32_t maximum = 0;
    // Range of a real parameter without a knob; with one, the knob's -mn
    // and -mx count.
    float rangeMin = 0.0f;
    float rangeMax = 1.0f;
    int32_t kind = KIND_NONE;
    kt_app::Coalesced applying;  // a record outside an application's table
    // The table row of a host parameter; null for the load and save records.
    const kt_app::ParamRow* row = nullptr;
    // The application and the band this record belongs to; the argument
    // that the records' operations take as dat.
    KT_Application* app = nullptr;
    int32_t band = 0;
    int32_t index = -1;

    static const char defaultLabelPair[20];
    // The host's last x (low word) and the value word it gave (high word).
    static constexpr uint64_t kNoHostValue = ~uint64_t{0};
    std::atomic<uint64_t> hostValue_{kNoHostValue};

    Param() = default;
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    // A new value has been stored by the editor or a preset; dat is the
    // writer's -dat. The records know their band already, so apply does not
    // need it. The change is applied (see requestApply) and reported to the
    // host as an edit.
    void notify(void* dat) override;
    // The same for a value the host itself set: nothing is reported back.
    void changed();
    virtual void writeName(char* text, std::size_t size) const;
    virtual void writeDisplay(char* text, std::size_t size) const;
    virtual void writeLabel(char* text, std::size_t size) const;
    // Sends the value to the graph and (through the editor thread) to the
    // widgets. Overridden by each parameter class.
    virtual void apply() {}
    // The editor part of apply; runs on the editor thread only.
    virtual void show() {}

    // What the record's own writes (host, presets, build) pass to notify:
    // the -dat of its knob or button, or the application without one.
    void* notifyDat() const;
    // The range of a real value: the knob's -mn and -mx, or rangeMin and
    // rangeMax when the record has no knob.
    void range(float& mn, float& mx) const;

    // Host mapping: x in 0..1 to the value, then the change is applied. x
    // outside 0..1 is taken as the nearer end; NaN and infinities are
    // ignored. normalized() reads back exactly what the host wrote while
    // the value is the one that write gave, and otherwise an x that maps
    // back to the value exactly wherever there is one.
    void setNormalized(float x);
    float normalized() const;
    // v limited to the range of a real parameter.
    float clampToRange(float v) const;
    void writeHostName(char* text, std::size_t size) const;
    void writeHostLabel(char* text, std::size_t size) const;
    void writeHostDisplay(char* text, std::size_t size) const;

    // The value word as stored (32 bits), safe against a writer on another thread.
    uint32_t word() const;
    void setWord(uint32_t w);
    float real() const { return std::bit_cast<float>(word()); }
    int32_t integer() const { return static_cast<int32_t>(word()); }
    bool on() const { return word() != 0; }
  };

  // Switches whose change runs the stage switching.
  struct SwitchParam : Param {
    void apply() override;
    void show() override;
  };
  struct DistortionParam : SwitchParam {};
  struct StateParam : SwitchParam {};
  struct SpeakerParam : SwitchParam {};
  struct AsymmetryParam : Param {
    void apply() override;
    void show() override;
  };

  // Knob parameters: the editor part sets the knob and writes the value
  // text; each class adds its effect commands.
  struct KnobParam : Param {
    void show() override;
  };
  struct Tone1Param : KnobParam {
    void apply() override;
  };
  struct Band1Param : KnobParam {
    void apply() override;
  };
  struct CutoffParam : KnobParam {
    void apply() override;
  };
  struct KneeParam : KnobParam {
    void apply() override;
  };
  struct LevelParam : KnobParam {
    void apply() override;
  };
  struct FeedbackParam : KnobParam {
    void apply() override;
  };
  struct Tone2Param : KnobParam {
    void apply() override;
  };
  struct Band2Param : KnobParam {
    void apply() override;
  };

  // The load and save parameters behind the Load and Save buttons.
  struct LoadParam : Param {
    void notify(void* dat) override;
  };
  struct SaveParam : Param {
    void notify(void* dat) override;
  };

  // Field order as the application keeps it.
  int32_t meterPhase = 0;
  int32_t blockSize = maxBlock;
  int32_t clock = 0;  // host sample rate, stored by the plug-in

  // pipe, buffers and effect slots: KT_Graph.

  KT_Wid_Pal_Line inputLine;
  KT_Wid_Pal_Line outputLine;

  KT_Wid* widgets[numWidgets] = {};
  KT_Win* window = nullptr;
  Band bandRecords[bands];
  KT_Dlg_File dialog;

  // The 32 host parameters, in index order.
  Param* params[numParams] = {};
  DistortionParam distortionState;
  StateParam state[bands];
  Tone1Param tone1[bands];
  Band1Param band1[bands];
  CutoffParam cutoff[bands];
  KneeParam knee[bands];
  LevelParam level[bands];
  FeedbackParam feedback[bands];
  AsymmetryParam asymmetry[bands];
  Tone2Param tone2[bands];
  Band2Param band2[bands];
  SpeakerParam speaker;
  SaveParam saveParam;
  LoadParam loadParam;

  KT_Application();
  ~KT_Application() override;
  KT_Application(const KT_Application&) = delete;
  KT_Application& operator=(const KT_Application&) = delete;

  KT_result build() override;
  void attachWindow(KT_Win* win) override;
  void detachWindow() override;
  KT_result destroyObjects() override;

  void distributeClock();
  void process(float** inputs, float** outputs, int32_t frames);
  void updateSwitches();

  // Runs the dialog, then loads or saves; failures show a box "Error".
  void loadPreset();
  void savePreset();
  // The same without the dialog. They return the message shown, or null.
  const char* loadPresetFile(const char* path);
  const char* savePresetFile(const char* path);
  // Tells the user in the editor why the preset dialog cannot be shown.
  void showDialogUnavailable();
  // Loading from an open stream (the file checks included); shows nothing.
  const char* loadPresetStream(std::FILE* file);

  // Carries out the editor updates queued by changes from other threads.
  // Call regularly on the editor thread.
  void flushWidgetUpdates();

  // Composes the whole editor, as it shows now, into the image of the
  // window the widgets are attached to. On the editor thread.
  void composeEditor(KT_Win_Image& window);

  // The text buffer of a band's value text (group: the knob groups numbered
  // in index order, kt_app::textGroup).
  const char* bandText(int group, int b) const { return texts_[group][b]; }

  // Used by the parameter records.
  void sendLevelGain(int b);
  void widgetChanged(int32_t pendingBit);
  bool onEditorThread() const;
  char* textBuffer(int group, int b) { return texts_[group][b]; }

 private:
  void buildWidgets();
  void bindRecords();
  Param& record(kt_app::Group g, int32_t b);
  static int controlSlotOf(const Param& p);
  void setupParams();
  void applyAll();
  void showSwitches();
  void sendSwitches();
  void sendLevelGainNow(int b);

  char texts_[kt_app::kTextGroups][bands][64] = {};
  std::atomic<uint64_t> pending_{0};
  std::atomic<KT_ThreadId> editorThread_{0};
  KT_ThreadId buildThread_ = 0;
  std::atomic<bool> flushing_{false};
  // The switch commands and each band's level gain, sent by one thread at a
  // time so that the last pass reads the newest values.
  kt_app::Coalesced switches_;
  kt_app::Coalesced levelGains_[bands];
  // Records whose value changed and still wait for their graph commands,
  // one bit per index. One thread at a time sends them, so that two records
  // driving the same effect never command it at once.
  std::atomic<ParamMask> applyPending_{0};
  std::atomic<bool> applying_{false};
  // Host edits not yet reported: bit i for parameter i.
  std::atomic<ParamMask> editBegins_{0};
  std::atomic<ParamMask> editValues_{0};
  std::atomic<ParamMask> editEnds_{0};

 public:
  // Marks record `index` for applying and applies what is marked, unless
  // another thread is at it (which then applies this one too, or leaves it
  // to the next call or block). Bounded: at most two passes over the records.
  void requestApply(int32_t index);
  // Applies what other threads' calls left waiting; bounded like
  // requestApply. process runs it before every host block.
  void applyDue();

  // Edits made in the editor or by a preset, for the host. The editor
  // thread (or whoever loads a preset) marks them; the plug-in takes them
  // on the host's user-interface thread and reports them there.
  enum EditPhase { EDIT_BEGIN, EDIT_VALUE, EDIT_END };
  void markEdit(int32_t index, EditPhase phase);
  struct Edits {
    ParamMask begins, values, ends;
  };
  Edits takeEdits();
  // The parameter index whose knob or button is `widget`, or -1.
  int32_t paramOfWidget(const KT_Wid* widget) const;
};
