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
#include <thread>
#include <type_traits>
#include <vector>

#include "KT/KT_cfuncs.h"
#include "KT/KT_object.h"
#include "KT/KT_thread.h"
#include "KT/KT/gui/KT_Dlg_File.h"
#include "KT/KT/gui/KT_Wid_Pal.h"
#include "KT/KT/audio/kernels/KT_Simd.h"
#include "plugin/app/KT_Application_graph.h"
#include "plugin/app/KT_App_bits.h"
#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_App_param.h"
#include "plugin/app/KT_App_param_table.h"

class KT_Soundpipe;
class KT_Buffer;
class KT_Effect;
class KT_Wid;
class KT_Win;
class KT_Win_Image;

class KT_Application : public KT_Apptpl, private KT_Graph {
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
  // The same without the dialog. They return the message shown, or null.
  const char* loadPresetFile(const char* path);
  const char* savePresetFile(const char* path);
  // Loading from an open stream (the file checks included); shows nothing.
  const char* loadPresetStream(std::FILE* file);
  // A preset file's bytes, as saved and as loaded (the host's state).
  // asEdits: each value is reported to the host as an edit, as a preset
  // the user loads is; a state the host restores itself is not.
  std::vector<uint8_t> presetBytes() const;
  const char* loadPresetBytes(const uint8_t* data, std::size_t size, bool asEdits = true);

  // Carries out the editor updates queued by changes from other threads.
  // Call regularly on the editor thread.
  void flushWidgetUpdates();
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

  // The text buffer of a band's value text (group: the knob groups numbered
  // in index order, kt_app::textGroup).
  const char* bandText(int group, int b) const { return texts_[group][b]; }

  // The -dat object of every per-band widget.
  struct Band {
    KT_Application* app;
    int32_t index;
  };

  // --- Layout: derived from the parameter table and the editor's pieces ---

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

 private:
  friend struct kt_app::Param;
  friend struct KT_ApplicationTestAccess;

  // Field order as the application keeps it.
  int32_t meterPhase = 0;
  int32_t blockSize = maxBlock;

  // The pipe, the buffers and the effect slots are KT_Graph's.

  KT_Wid_Pal_Line inputLine;
  KT_Wid_Pal_Line outputLine;

  KT_Wid* widgets[numWidgets] = {};
  KT_Win* window = nullptr;
  Band bandRecords[bands];
  KT_Dlg_File dialog;

  // The records behind params, and those of the Load and Save buttons.
  kt_app::DistortionParam distortionState;
  kt_app::StateParam state[bands];
  kt_app::Tone1Param tone1[bands];
  kt_app::Band1Param band1[bands];
  kt_app::CutoffParam cutoff[bands];
  kt_app::KneeParam knee[bands];
  kt_app::LevelParam level[bands];
  kt_app::FeedbackParam feedback[bands];
  kt_app::AsymmetryParam asymmetry[bands];
  kt_app::Tone2Param tone2[bands];
  kt_app::Band2Param band2[bands];
  kt_app::SpeakerParam speaker;
  kt_app::SaveParam saveParam;
  kt_app::LoadParam loadParam;

  // Applies the first count little-endian value words of a preset; false,
  // changing nothing, when one is no value its parameter can take.
  bool applyPresetWords(const uint8_t* data, int32_t count, bool asEdits = true);
  void buildWidgets();
  void bindRecords();
  Param& record(kt_app::Group g, int32_t b);
  static int controlSlotOf(const Param& p);
  void setupParams();
  void applyAll();
  void updateSwitches();
  void showSwitches();
  void sendSwitches();
  void sendLevelGain(int b);
  void sendLevelGainNow(int b);
  // Shows the dialog's button pressed while run runs.
  void withButton(int slot, void (KT_Application::*run)());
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

  // Marks editor work (bit i: show record i; PENDING_SWITCHES: the enabled
  // states) and does it at once on the editor thread.
  void widgetChanged(int32_t pendingBit);
  bool onEditorThread() const;
  char* textBuffer(int group, int b) { return texts_[group][b]; }

  char texts_[kt_app::kTextGroups][bands][64] = {};
  // Pending editor work: bit i for parameter i, then one for enabled states.
  static constexpr int32_t PENDING_SWITCHES = numParams;
  kt_app::AtomicBits<numParams + 1> pending_;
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
  kt_app::AtomicBits<numParams> applyPending_;
  std::atomic<bool> applying_{false};
  // Host edits not yet reported: bit i for parameter i.
  kt_app::AtomicBits<numParams> editBegins_;
  kt_app::AtomicBits<numParams> editValues_;
  kt_app::AtomicBits<numParams> editEnds_;
};
