// The Ventrix application: the three-band distortion built on the KT
// framework. It creates its sound pipe, buffers, effects and editor widgets
// by commands, holds the host parameters and reads and writes preset
// files.
//
// How a plug-in drives it (all on the host's user-interface thread unless
// said otherwise):
//   KT_Application app;          // records with their class defaults
//   app.build();                 // graph, widgets, defaults applied; 488 x 362
//   app.clock = rate; app.distributeClock();
//   app.process(in, out, frames);            // audio thread
//   app.params[i]->setNormalized(x);         // host value 0..1, any thread
//   app.params[i]->normalized(); ->writeHostName/Label/Display(text, size)
//   app.attachWindow(win) / app.detachWindow();   // editor open / close
//   app.flushWidgetUpdates();                // editor thread, from its idle/timer
//   app.takeEdits();                         // editor edits to report to the host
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
// Changes on the thread that processes (hosts may build there) are queued
// like those of other threads, also between blocks: the editor's own flush
// (its tick, or the next attachWindow) shows them.
//
// The parameter records are in KT_App_param.h, the facts of each parameter
// in KT_App_param_table.h. The graph's and the editor's objects are private;
// tests reach them through KT_ApplicationTestAccess (tests/app/app_access.h).
#pragma once

#include <array>
#include <bitset>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "KT/KT_cfuncs.h"
#include "KT/KT_object.h"
#include "KT/KT_thread.h"
#include "KT/KT/gui/KT_Dlg_File.h"
#include "KT/KT/gui/KT_Wid_Menu.h"
#include "KT/KT/gui/KT_Wid_Pal.h"
#include "KT/KT/audio/kernels/KT_Simd.h"
#include "plugin/app/KT_Application_graph.h"
#include "plugin/app/KT_App_bits.h"
#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_App_factory.h"
#include "plugin/app/KT_App_layout.h"
#include "plugin/app/KT_App_output.h"
#include "plugin/app/KT_App_param.h"
#include "plugin/app/KT_App_param_table.h"
#include "plugin/app/KT_App_preset_format.h"
#include "plugin/app/KT_App_version.h"
#include "plugin/app/KT_App_session.h"

class KT_Soundpipe;
class KT_Buffer;
class KT_Effect;
class KT_Wid;
class KT_Win;
class KT_Win_Image;

class KT_Application : public KT_Apptpl, private KT_Graph, private kt_app::Jobs, private kt_app::Session::Target {
 public:
  static constexpr const char* vendorString = "Northbank Audio";
  static constexpr const char* productName = "Ventrix";
  static constexpr const char* productString = "Northbank Audio Ventrix";
  // The editor's title line: the product and its version.
  static constexpr const char* editorTitle = "Ventrix " VENTRIX_VERSION;
  // The product string and its zero byte: the start of the first release's presets.
  static constexpr std::size_t productLength = 24;
  // The bytes of a preset this build writes (KT_App_preset_format.h).
  static constexpr std::size_t presetSize = [] {
    std::size_t characters = 0;
    for (const kt_app::ParamId& id : kt_app::kParamIds) characters += id.size;
    return kt_app::preset::sizeFor(kt_app::kParamCount, characters);
  }();
  // Preset files as the file dialog offers them.
  static constexpr const char presetFilter[] = "Preset file (*.zelk)\0*.zelk\0";
  static constexpr const char* presetExtension = "zelk";
  static constexpr const char* presetDialogTitle = "File preset";

  static constexpr int32_t editorWidth = 488;
  // The distortion group, then the strip below it.
  static constexpr int32_t editorHeight = kt_app::panel::kStripTop + kt_app::panel::kStripHeight + 10;
  static constexpr int32_t maxBlock = KT_Graph::maxBlock;
  static constexpr int32_t bands = KT_Graph::bands;
  static_assert(kt_app::kBands == KT_Graph::bands, "the parameter table and the graph disagree on the bands");
  static constexpr int32_t speakerFilters = KT_Graph::speakerFilters;
  static constexpr int32_t numParams = kt_app::kParamCount;

  // Host inputs the plug-in reports; build sets it to 1 again.
  static inline int32_t numInputs = 1;

  using Param = kt_app::Param;
  // Kinds of parameter record (value type codes).
  enum : int32_t {
    KIND_NONE = kt_app::KIND_NONE,
    KIND_INT = kt_app::KIND_INT,
    KIND_REAL = kt_app::KIND_REAL,
    KIND_SWITCH = kt_app::KIND_SWITCH
  };

  // The host parameters, in index order.
  Param* params[numParams] = {};
  int32_t clock = 0;  // host sample rate, stored by the plug-in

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
  // Every effect back to its state at creation (a resume after suspend).
  void resetGraph();
  // What the graph's kernels and fused passes ran since the graph was built
  // or the counts were cleared; null before build.
  const KT_Form_counts* formCounts() const;
  void clearFormCounts();
  using KT_Graph::shaperChain;

  // Runs the dialog, then loads or saves; failures show a box "Error".
  void loadPreset();
  void savePreset();
  // A hosted editor's Load and Save run their dialog without waiting for
  // it; the editor's turns take the answer (then load or save as above)
  // and closing the editor ends a dialog still open. Editor thread.
  void takePresetAnswer();
  void endPresetDialog();
  // The same without the dialog. They return the failure shown, or null.
  // A preset from a newer build loads what this build knows; what it left
  // out is then in presetNote() (shown in a box "Preset").
  const char* loadPresetFile(const char* path);
  const char* savePresetFile(const char* path);
  // Loading from an open stream (the file checks included); shows nothing.
  // name: what the preset shows as its name afterwards.
  const char* loadPresetStream(std::FILE* file, const std::string& name = "preset");
  // A preset file's bytes, as saved and as loaded (the host's state).
  // asEdits: each value is reported to the host as an edit, as a preset
  // the user loads is; a state the host restores itself is not.
  std::vector<uint8_t> presetBytes() const;
  const char* loadPresetBytes(const uint8_t* data, std::size_t size, bool asEdits = true);
  // After a load: the values it skipped, as a sentence for the user; "" for none.
  const char* presetNote() const { return presetNote_.c_str(); }

  // Carries out the editor updates queued by changes from other threads.
  // Call regularly on the editor thread.
  void flushWidgetUpdates();

  // The input and output levels (0..1) that process last gave the meter;
  // any thread.
  void meterLevels(float& levelIn, float& levelOut) const;
  // Shows levels on the meter: for an editor whose sound another instance
  // processes. Editor thread.
  void showMeterLevels(float levelIn, float levelOut);
  // Composes the whole editor, as it shows now, into the image of the
  // window the widgets are attached to. On the editor thread.
  void composeEditor(KT_Win_Image& window);

  // Edits made in the editor or by a preset, for the host. The editor
  // thread (or whoever loads a preset) marks them; the plug-in takes them
  // on the host's user-interface thread and reports them there.
  using ParamMask = std::bitset<numParams>;  // bit i for parameter i
  struct Edits {
    ParamMask begins, values, ends;
  };
  Edits takeEdits();
  // Whether edits wait for takeEdits. Any thread.
  bool hasEdits() const;

  // What the value text of parameter `index` shows; "" for a parameter without one.
  const char* valueText(int32_t index) const {
    if (index < 0 || index >= numParams || !kt_app::hasValueText(*params[index]->row)) return "";
    return texts_[kt_app::textGroup(kt_app::groupOf(*params[index]->row))][params[index]->band];
  }

  // --- Programs (the factory presets), the history and A/B ---
  // Any thread but the audio thread; the host's and the editor's take turns.

  static constexpr int32_t numPrograms = kt_app::factory::kCount;
  static const char* programName(int32_t program);
  // The values of a program, by parameter index.
  static kt_app::Session::Words programWords(int32_t program);
  // The program the shown slot holds; after a file, the program before it.
  int32_t program() const;
  // Loads a program as a step of the history. From the editor the host
  // hears of each value as an edit; fromHost (the host chose it) it does not.
  void selectProgram(int32_t program, bool fromHost = false);
  // The program's values and nothing else, for a host that changes
  // programs on its audio thread (VST 3): no history, no edits, no lock.
  void applyProgramValues(int32_t program);
  // What the editor shows: the preset's name (a program's or a file's),
  // and whether the values differ from it.
  std::string presetName() const;
  bool presetChanged() const;
  bool undo();
  bool redo();
  bool canUndo() const { return session_.canUndo(); }
  bool canRedo() const { return session_.canRedo(); }
  // The settings slot shown (0 is A, 1 is B), switching, and copying the
  // shown one into the other.
  int32_t slot() const { return session_.slot(); }
  void selectSlot(int32_t slot);
  void copySlot();

  // The -dat object of every per-band widget.
  struct Band {
    KT_Application* app;
    int32_t index;
  };

  // --- Layout: derived from the parameter table and the editor's slot list ---

  // Widget slots, in attachment order (kt_app::kSlotOrder).
  static constexpr int outerFramePieces = kt_app::kOuterFramePieces;
  static constexpr int groupFramePieces = kt_app::kGroupFramePieces;
  static constexpr int headingTexts = 2 * kt_app::bandColumns();  // two lines per band-row column
  static constexpr int numWidgets = kt_app::kWidgetSlots;

  // Band b's widget slots of a group (b is 0 outside the band rows): its
  // value text (-1 for none) and its knob or button.
  static constexpr int textSlot(kt_app::Group g, int32_t b) { return kt_app::textSlot(g, b); }
  static constexpr int controlSlot(kt_app::Group g, int32_t b) { return kt_app::controlSlot(g, b); }

  // Parameter indices of the first band of each group.
  enum : int32_t {
    P_DISTORTION = kt_app::firstIndex(kt_app::group("distort")),
    P_STATE = kt_app::firstIndex(kt_app::group("state")),
    P_TONE1 = kt_app::firstIndex(kt_app::group("tone")),
    P_BAND1 = kt_app::firstIndex(kt_app::group("band")),
    P_CUTOFF = kt_app::firstIndex(kt_app::group("cutoff")),
    P_KNEE = kt_app::firstIndex(kt_app::group("knee")),
    P_LEVEL = kt_app::firstIndex(kt_app::group("level")),
    P_FEEDBACK = kt_app::firstIndex(kt_app::group("feedback")),
    P_ASYM = kt_app::firstIndex(kt_app::group("asym")),
    P_TONE2 = kt_app::firstIndex(kt_app::group("outtone")),
    P_BAND2 = kt_app::firstIndex(kt_app::group("outband")),
    P_SPEAKER = kt_app::firstIndex(kt_app::group("speaker")),
    P_MIX = kt_app::firstIndex(kt_app::group("mix")),
    P_OUTPUT = kt_app::firstIndex(kt_app::group("output")),
    P_SOLO = kt_app::firstIndex(kt_app::group("solo")),
  };

  enum : int {
    W_BACKGROUND = kt_app::firstSlot(kt_app::Piece::Background),
    W_OUTER_FRAME = kt_app::firstSlot(kt_app::Piece::OuterFrame),
    W_LOGO = kt_app::firstSlot(kt_app::Piece::Logo),
    W_TITLE = kt_app::firstSlot(kt_app::Piece::Title),
    W_GROUP_FRAME = kt_app::firstSlot(kt_app::Piece::GroupFrame),
    W_LOAD = kt_app::firstSlot(kt_app::Piece::Load),
    W_SAVE = kt_app::firstSlot(kt_app::Piece::Save),
    W_DIST_CAPTION = kt_app::firstSlot(kt_app::Piece::DistortionCaption),
    W_HEADINGS = kt_app::firstSlot(kt_app::Piece::Headings),
    W_BAND_ROWS = kt_app::firstSlot(kt_app::Piece::BandRows),
    W_INOUT = kt_app::firstSlot(kt_app::Piece::InOut),
    W_METER = kt_app::firstSlot(kt_app::Piece::Meter),
    W_SPEAKER_CAPTION = kt_app::firstSlot(kt_app::Piece::SpeakerCaption),
    W_STRIP_FRAME = kt_app::firstSlot(kt_app::Piece::StripFrame),
    W_STRIP_HEADINGS = kt_app::firstSlot(kt_app::Piece::StripHeadings),
    W_PRESET_PLATE = kt_app::firstSlot(kt_app::Piece::PresetPlate),
    W_PRESET_NAME = kt_app::firstSlot(kt_app::Piece::PresetName),
    W_PRESET_PREVIOUS = kt_app::firstSlot(kt_app::Piece::PresetPrevious),
    W_PRESET_NEXT = kt_app::firstSlot(kt_app::Piece::PresetNext),
    W_SLOT_A = kt_app::firstSlot(kt_app::Piece::SlotA),
    W_SLOT_B = kt_app::firstSlot(kt_app::Piece::SlotB),
    W_SLOT_COPY = kt_app::firstSlot(kt_app::Piece::SlotCopy),
    W_UNDO = kt_app::firstSlot(kt_app::Piece::Undo),
    W_REDO = kt_app::firstSlot(kt_app::Piece::Redo),
    // The panel's switches.
    W_MASTER = kt_app::controlSlot(kt_app::group("distort"), 0),
    W_SPEAKER = kt_app::controlSlot(kt_app::group("speaker"), 0),
    W_MIX_TEXT = kt_app::textSlot(kt_app::group("mix"), 0),
    W_MIX_KNOB = kt_app::controlSlot(kt_app::group("mix"), 0),
    W_OUTPUT_TEXT = kt_app::textSlot(kt_app::group("output"), 0),
    W_OUTPUT_KNOB = kt_app::controlSlot(kt_app::group("output"), 0),
    W_SOLO = kt_app::controlSlot(kt_app::group("solo"), 0),
    // The first band's slots of each band-row group.
    W_STATE = kt_app::controlSlot(kt_app::group("state"), 0),
    W_TONE1_TEXT = kt_app::textSlot(kt_app::group("tone"), 0),
    W_TONE1_KNOB = kt_app::controlSlot(kt_app::group("tone"), 0),
    W_BAND1_TEXT = kt_app::textSlot(kt_app::group("band"), 0),
    W_BAND1_KNOB = kt_app::controlSlot(kt_app::group("band"), 0),
    W_COLOR_TEXT = kt_app::textSlot(kt_app::group("cutoff"), 0),
    W_COLOR_KNOB = kt_app::controlSlot(kt_app::group("cutoff"), 0),
    W_KNEE_TEXT = kt_app::textSlot(kt_app::group("knee"), 0),
    W_KNEE_KNOB = kt_app::controlSlot(kt_app::group("knee"), 0),
    W_LEVEL_TEXT = kt_app::textSlot(kt_app::group("level"), 0),
    W_LEVEL_KNOB = kt_app::controlSlot(kt_app::group("level"), 0),
    W_FBACK_TEXT = kt_app::textSlot(kt_app::group("feedback"), 0),
    W_FBACK_KNOB = kt_app::controlSlot(kt_app::group("feedback"), 0),
    W_TONE2_TEXT = kt_app::textSlot(kt_app::group("outtone"), 0),
    W_TONE2_KNOB = kt_app::controlSlot(kt_app::group("outtone"), 0),
    W_BAND2_TEXT = kt_app::textSlot(kt_app::group("outband"), 0),
    W_BAND2_KNOB = kt_app::controlSlot(kt_app::group("outband"), 0),
    W_ASYM = kt_app::controlSlot(kt_app::group("asym"), 0),
  };

 private:
  friend struct kt_app::Param;
  friend struct KT_ApplicationTestAccess;

  // Field order as the application keeps it.
  int32_t meterPhase = 0;
  int32_t blockSize = maxBlock;

  // The pipe, the buffers and the effect slots are KT_Graph's.

  KT_Wid_Pal_Line inputLine;
  KT_Wid_Pal_Line outputLine;

  // Mix and Output, after the graph; the block's input while it needs it.
  kt_app::OutputStage output_;
  float dry_[maxBlock] = {};

  KT_Wid* widgets[numWidgets] = {};
  KT_Win* window = nullptr;
  Band bandRecords[bands];
  KT_Dlg_File dialog;
  bool presetSaving_ = false;  // what a dialog begun without waiting is for

  // The records behind params, and those of the Load and Save buttons.
  Param records_[numParams];
  kt_app::SaveParam saveParam;
  kt_app::LoadParam loadParam;
  // Behind the strip's buttons, in the order of their slots from W_PRESET_PREVIOUS.
  static constexpr int actionButtons = W_REDO - W_PRESET_PREVIOUS + 1;
  kt_app::ActionParam presetList_, actions_[actionButtons];

  // The parameters as the session reads and writes them.
  uint32_t word(int32_t index) const override { return params[index]->word(); }
  void setWord(int32_t index, uint32_t word, bool asEdit) override;
  kt_app::Session session_;
  // A preset as the session holds it: program k, or a file's values.
  static kt_app::Session::Preset programPreset(int32_t program);
  // The program whose values these are, or -1.
  static int32_t programOf(const kt_app::Session::Words& words);
  void buildStrip();
  void bindActions();
  // The list of programs, opened under the preset's name; the list itself
  // (shown over the editor, never one of its slots).
  void openPresetList();
  static void presetChosen(void* context, int32_t index);
  KT_Wid_Menu presetMenu_;
  char presetText_[64] = {};
  // The strip's preset name, slot and history buttons as they are now.
  void showSession();

  // Applies a decoded preset: the failure, or null. A value no parameter
  // can take refuses the whole preset.
  // file: the name the preset shows afterwards.
  const char* takePreset(const kt_app::preset::Decoded& decoded, bool asEdits = true, const std::string& file = "preset");
  std::string presetNote_;
  void buildWidgets();
  void createControl(Param& p, int x, int y, void* dat);
  void bindRecords();
  // Slots of the knob or button and of the value text that show a record.
  static int controlSlotOf(const Param& p) { return kt_app::kRecordSlots[static_cast<std::size_t>(p.index)].control; }
  static int textSlotOf(const Param& p) { return kt_app::kRecordSlots[static_cast<std::size_t>(p.index)].text; }
  void setupParams();
  void applyAll();
  void setMeter(float levelIn, float levelOut);
  void updateSwitches();
  void stageSwitching() override { updateSwitches(); }
  void levelGain(int32_t band) override { sendLevelGain(band); }
  void mix(float wet) override { output_.setMix(wet); }
  void outputGain(float gain) override { output_.setGain(gain); }
  void showSwitches();
  void sendSwitches();
  void sendLevelGain(int b);
  void sendLevelGainNow(int b);
  // Shows the dialog's button pressed while run runs.
  void withButton(int slot, void (KT_Application::*run)());
  // The Load (or Save) button pressed: its dialog, waited for or begun.
  void runPresetButton(bool saving);
  bool presetDialogWithoutWaiting() const;
  // Tells the user in the editor why the preset dialog cannot be shown.
  void showDialogUnavailable();

  // Marks record `index` for applying and applies what is marked, unless
  // another thread is at it (which then applies this one too, or leaves it
  // to the next call or block). Bounded: at most two passes over the records.
  void requestApply(int32_t index);
  // Applies what other threads' calls left waiting; bounded like
  // requestApply. process runs it before every host block.
  void applyDue();
  enum EditPhase { EDIT_BEGIN, EDIT_VALUE, EDIT_END };
  void markEdit(int32_t index, EditPhase phase);
  // The parameter index whose knob or button is `widget`, or -1.
  int32_t paramOfWidget(const KT_Wid* widget) const;
  // The window's edit listener: a press, wheel turn or double-click on a
  // knob or button starts an edit of its parameter; the release ends it.
  static void widgetEdit(void* context, KT_Wid* widget, bool begin);
  // The window's key listener: the history's shortcuts.
  static bool key(void* context, int32_t key, uint32_t modifiers);

  // Marks editor work (bit i: show record i; PENDING_SWITCHES: the enabled
  // states) and does it at once on the editor thread, unless that thread is
  // also the one that processes audio: then the work waits for the editor's
  // own flush (its tick, or the next attach).
  void widgetChanged(int32_t pendingBit);
  bool onEditorThread() const;
  char* textBuffer(int group, int b) { return texts_[group][b]; }

  char texts_[kt_app::kTextGroups][bands][64] = {};
  // Pending editor work: bit i for parameter i, then one for enabled
  // states and one for the strip's preset, slot and history buttons.
  static constexpr int32_t PENDING_SWITCHES = numParams;
  static constexpr int32_t PENDING_SESSION = numParams + 1;
  kt_app::AtomicBits<numParams + 2> pending_;
  std::atomic<KT_ThreadId> editorThread_{0};
  std::atomic<float> meterIn_{0.0f}, meterOut_{0.0f};
  // The thread that ran the last host block; hosts that build the plug-in
  // where they process make it the building thread too.
  std::atomic<KT_ThreadId> audioThread_{0};
  KT_ThreadId buildThread_ = 0;
  std::atomic<bool> flushing_{false};
  // The switch commands and each band's level gain, sent by one thread at a
  // time so that the last pass reads the newest values.
  kt_app::Coalesced switches_;
  kt_app::Coalesced levelGains_[bands];
  // Records whose value changed and still wait for their graph commands,
  // one bit per index. One thread at a time sends them, so that two records
  // driving the same effect never command it at once.
  kt_app::AtomicBits<numParams> applyPending_;
  std::atomic<bool> applying_{false};
  // Host edits not yet reported: bit i for parameter i.
  kt_app::AtomicBits<numParams> editBegins_;
  kt_app::AtomicBits<numParams> editValues_;
  kt_app::AtomicBits<numParams> editEnds_;
};
