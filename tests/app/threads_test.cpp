// Parameter changes from the audio and host threads while the editor
// thread flushes its updates: run under ThreadSanitizer as well.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Wid_Knob.h"
#include "KT/KT/gui/KT_Wid_Text.h"
#include "KT/KT/gui/KT_Win.h"
#include "app_fixture.h"

namespace {

using A = KT_Application;

class Threads : public AppTest {
 protected:
  // A call that finds another thread applying leaves its value to that
  // thread or to the next block: the graph is in step from the next block on.
  void nextBlock() { run({0.0f}, 1); }
};

TEST_F(Threads, ChangesFromEveryThreadEndInTheEditorState) {
  app.clock = 44100;
  app.distributeClock();
  std::atomic<bool> done{false};
  std::atomic<bool> finite{true};

  // The audio thread: blocks, with automation of the Tone of band 0.
  std::thread audio([&] {
    std::vector<float> in(256), left(256), right(256);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.8f * std::sin(0.1f * static_cast<float>(i));
    float* inputs[1] = {in.data()};
    float* outputs[2] = {left.data(), right.data()};
    for (int block = 0; block < 200; ++block) {
      app.params[A::P_TONE1]->setNormalized(static_cast<float>(block % 10) / 10.0f);
      app.process(inputs, outputs, 256);
      for (float y : left) finite = finite && std::isfinite(y);
    }
    app.params[A::P_TONE1]->setNormalized(1.0f);
  });
  // A host user-interface thread that is not the editor thread.
  std::thread host([&] {
    for (int i = 0; i < 200; ++i) {
      app.params[A::P_CUTOFF + 1]->setNormalized(static_cast<float>(i % 7) / 7.0f);
      app.params[A::P_STATE + 2]->setNormalized(static_cast<float>(i % 2));
    }
    app.params[A::P_CUTOFF + 1]->setNormalized(0.5f);
    app.params[A::P_STATE + 2]->setNormalized(0.0f);
    done = true;
  });
  while (!done) app.flushWidgetUpdates();
  audio.join();
  host.join();
  nextBlock();
  app.flushWidgetUpdates();

  EXPECT_TRUE(finite);
  EXPECT_STREQ(app.valueText(A::P_TONE1), "2000");
  EXPECT_STREQ(app.valueText(A::P_CUTOFF + 1), "-36.0");
  EXPECT_EQ(parts.fx.shaper[2]->on.load(), 0);
  if (KT_Wid* knob = parts.widgets[A::W_TONE1_KNOB]) {
    EXPECT_FLOAT_EQ(queryReal("KT_Wid_Knob %o -val", o(knob)), 2000.0f);
  }
  if (KT_Wid* text = parts.widgets[A::W_TONE2_TEXT + 2]) {
    EXPECT_EQ(queryInt("%o -enabled", o(text)), 0);
  }
}

// Effects whose -on the stage switching sets, with the state each should
// have for the current switches.
std::vector<std::pair<KT_Effect*, int>> expectedSwitching(A& app) {
  KT_ApplicationTestAccess parts(app);
  const int d = parts.distortionState.on() ? 1 : 0, p = parts.speaker.on() ? 1 : 0;
  std::vector<std::pair<KT_Effect*, int>> e = {{parts.fx.bypassCopy, 1 - d},     {parts.fx.preHighpass, d},
                                               {parts.fx.inputDetector, d},      {parts.fx.outputDetector, d},
                                               {parts.fx.preLowpass, d},         {parts.fx.preBandCut, d},
                                               {parts.fx.outputClear, d},        {parts.fx.speakerOut, p}};
  for (int b = 0; b < A::bands; ++b) {
    const int on = d && parts.state[b].on() ? 1 : 0;
    for (KT_Effect* x : std::initializer_list<KT_Effect*>{parts.fx.bandFilter[b], parts.fx.upsampler[b], parts.fx.shaper[b], parts.fx.levelGain[b],
                         parts.fx.bandMix[b], parts.fx.aliasLowpass[b], parts.fx.aliasBandCut[b], parts.fx.downsampler[b],
                         parts.fx.toneFilter[b]}) {
      e.emplace_back(x, on);
    }
  }
  for (int k = 0; k < A::speakerFilters; ++k) {
    e.emplace_back(parts.fx.speakerFilter[k], p);
    e.emplace_back(parts.fx.speakerGain[k], p);
  }
  return e;
}

// Runs the two jobs on two threads released together.
void together(const std::function<void()>& first, const std::function<void()>& second) {
  std::atomic<int> ready{0};
  auto start = [&ready] {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
  };
  std::thread a([&] {
    start();
    first();
  });
  std::thread b([&] {
    start();
    second();
  });
  a.join();
  b.join();
}

// A slower thread's switch commands must not land after those of a faster
// one that read newer switches: the graph ends as the switches say.
// The host's thread chooses programs while the editor's undoes, redoes and
// switches slots and the audio thread processes: every call takes its turn,
// the output stays finite, and the editor ends showing what the values are.
TEST_F(Threads, ProgramsHistoryAndSlotsOnThreeThreads) {
  app.clock = 48000;
  app.distributeClock();
  std::atomic<bool> done{false}, finite{true};
  std::thread audio([&] {
    std::vector<float> in(128), left(128), right(128);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.7f * std::sin(0.05f * static_cast<float>(i));
    float* inputs[1] = {in.data()};
    float* outputs[2] = {left.data(), right.data()};
    while (!done) {
      app.process(inputs, outputs, 128);
      for (float y : left) finite = finite && std::isfinite(y);
    }
  });
  std::thread host([&] {
    for (int i = 0; i < 150; ++i) {
      app.selectProgram(i % A::numPrograms, true);
      (void)app.program();
      (void)app.presetName();
    }
  });
  for (int i = 0; i < 150; ++i) {
    switch (i % 5) {
      case 0: app.undo(); break;
      case 1: app.redo(); break;
      case 2: app.selectSlot(i % 2); break;
      case 3: app.copySlot(); break;
      default: app.selectProgram((i * 3) % A::numPrograms); break;
    }
    app.flushWidgetUpdates();
  }
  host.join();
  done = true;
  audio.join();
  app.flushWidgetUpdates();
  EXPECT_TRUE(finite.load());
  const std::string shown = static_cast<KT_Wid_Text*>(parts.widgets[A::W_PRESET_NAME])->text;
  EXPECT_EQ(shown, app.presetName() + (app.presetChanged() ? " *" : ""));
}

TEST_F(Threads, SwitchesChangedOnTwoThreadsLeaveTheGraphInStep) {
  int outOfStep = 0;
  for (int trial = 0; trial < 150; ++trial) {
    app.params[A::P_DISTORTION]->setNormalized(1.0f);
    app.params[A::P_STATE + 1]->setNormalized(1.0f);
    app.params[A::P_SPEAKER]->setNormalized(trial % 2 ? 1.0f : 0.0f);
    together([&] { app.params[A::P_STATE + 1]->setNormalized(0.0f); },
             [&] {
               app.params[A::P_DISTORTION]->setNormalized(0.0f);
               app.params[A::P_SPEAKER]->setNormalized(trial % 2 ? 0.0f : 1.0f);
             });
    nextBlock();
    bool wrong = false;
    for (const auto& [effect, on] : expectedSwitching(app)) wrong = wrong || effect->on.load() != on;
    outOfStep += wrong;
  }
  EXPECT_EQ(outOfStep, 0) << "trials whose graph disagrees with the switches";
}

// Level and Cutoff of a band both feed its gain after the shaper.
TEST_F(Threads, LevelAndCutoffChangedOnTwoThreadsLeaveTheGainInStep) {
  auto gainWord = [&] { return queryInt("KT_Effect_Koef %o -k", o(parts.fx.levelGain[0])); };
  int outOfStep = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    const float x = static_cast<float>(trial % 10) / 9.0f;
    together([&] { app.params[A::P_LEVEL]->setNormalized(x); },
             [&] { app.params[A::P_CUTOFF]->setNormalized(1.0f - x); });
    nextBlock();
    const int32_t sent = gainWord();
    parts.sendLevelGain(0);  // what the final Level and Cutoff give
    outOfStep += sent != gainWord();
  }
  EXPECT_EQ(outOfStep, 0) << "trials whose gain disagrees with Level and Cutoff";
}

// One band filter commanded from two threads, by the same parameter or by
// two: never by both at once (ThreadSanitizer sees the effect's fields), and
// the filter ends with the records' values.
TEST_F(Threads, ParametersOfOneEffectChangedOnTwoThreadsLeaveItInStep) {
  struct Case {
    const char* what;
    int32_t first, second;
  } cases[] = {{"Tone and Tone", A::P_TONE1, A::P_TONE1}, {"Tone and Band", A::P_TONE1, A::P_BAND1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int outOfStep = 0;
    for (int trial = 0; trial < 500; ++trial) {
      const float x = static_cast<float>(trial % 10) / 9.0f;
      together([&] { app.params[c.first]->setNormalized(x); },
               [&] { app.params[c.second]->setNormalized(1.0f - x); });
      nextBlock();
      const bool f = queryReal("%o -f", o(parts.fx.bandFilter[0])) == parts.tone1[0].real();
      const bool q = queryReal("%o -q", o(parts.fx.bandFilter[0])) == 1.0f - parts.band1[0].real();
      outOfStep += !(f && q);
    }
    EXPECT_EQ(outOfStep, 0) << "trials whose band filter disagrees with Tone or Band";
  }
}

// A knob dragged on the editor thread while the host sets the same
// parameter and reads it back: the record's fields are never written
// plainly where another thread reads them.
TEST_F(Threads, AKnobDragMeetsTheHostOnOneParameter) {
  auto* knob = dynamic_cast<KT_Wid_Knob*>(parts.widgets[A::W_TONE1_KNOB]);
  if (!knob || !knob->strip.bound()) GTEST_SKIP() << "no knob strip in this build";
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (int k = 0; k < 2000; ++k) {
      app.params[A::P_TONE1]->setNormalized(static_cast<float>(k % 10) / 10.0f);
      char text[64];
      app.params[A::P_TONE1]->writeHostDisplay(text, sizeof text);
      (void)app.params[A::P_TONE1]->normalized();
    }
    stop = true;
  });
  knob->mouseDown(0, 0);
  for (int y = 0; !stop; ++y) knob->mouseMove(0, y % 40 - 20);
  host.join();
  nextBlock();
  app.flushWidgetUpdates();
  EXPECT_EQ(parts.tone1[0].kind, A::KIND_REAL);
  EXPECT_EQ(queryReal("%o -f", o(parts.fx.bandFilter[0])), parts.tone1[0].real());
  char shown[64];
  std::snprintf(shown, sizeof shown, "%.0f", static_cast<double>(parts.tone1[0].real()));
  EXPECT_STREQ(app.valueText(A::P_TONE1), shown);
}

// A thread that runs what it is given, one job at a time, as a window's
// own editor thread does.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    run(nullptr);
    thread_.join();
  }
  // Runs job on the worker and waits for it; null ends the worker.
  void run(std::function<void()> job) {
    std::unique_lock lock(m_);
    job_ = std::move(job);
    stop_ = !job_;
    has_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !has_; });
  }

 private:
  void loop() {
    for (;;) {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return has_; });
      if (stop_) {
        has_ = false;
        cv_.notify_all();
        return;
      }
      job_();
      has_ = false;
      cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool has_ = false, stop_ = false;
  std::thread thread_;
};

// Some hosts build the plug-in on the thread that then processes it: the
// widgets are not that thread's work, even between blocks. They show what
// changed once the editor's own thread attaches them.
TEST_F(Threads, AHostThatBuildsWhereItProcessesLeavesTheWidgetsToTheEditor) {
  nextBlock();  // this thread built the application and now processes
  app.params[A::P_TONE1]->setNormalized(1.0f);  // automation between blocks
  std::thread host([&] {
    app.params[A::P_TONE2]->setNormalized(0.0f);
    app.flushWidgetUpdates();  // the host's idle with the editor closed
  });
  host.join();
  nextBlock();
  EXPECT_FLOAT_EQ(queryReal("%o -f", o(parts.fx.bandFilter[0])), 2000.0f);
  EXPECT_FLOAT_EQ(queryReal("%o -f", o(parts.fx.toneFilter[0])), 100.0f);
  EXPECT_STREQ(app.valueText(A::P_TONE1), "800");
  EXPECT_STREQ(app.valueText(A::P_TONE2), "1486");

  KT_Win win(A::editorWidth, A::editorHeight);
  Worker editor;
  editor.run([&] { app.attachWindow(&win); });
  EXPECT_STREQ(app.valueText(A::P_TONE1), "2000");
  EXPECT_STREQ(app.valueText(A::P_TONE2), "100");
  if (KT_Wid* knob = parts.widgets[A::W_TONE1_KNOB]) {
    EXPECT_FLOAT_EQ(queryReal("KT_Wid_Knob %o -val", o(knob)), 2000.0f);
  }
  editor.run([&] { app.detachWindow(); });
}

TEST_F(Threads, AWindowWithItsOwnThreadBecomesTheEditorThread) {
  KT_Win win(A::editorWidth, A::editorHeight);
  Worker editor;
  editor.run([&] { app.attachWindow(&win); });
  app.params[A::P_TONE1]->setNormalized(1.0f);  // the host's thread
  EXPECT_STREQ(app.valueText(A::P_TONE1), "800");
  editor.run([&] { app.flushWidgetUpdates(); });
  EXPECT_STREQ(app.valueText(A::P_TONE1), "2000");
  editor.run([&] { app.detachWindow(); });
  // Closed again: the building thread shows changes at once.
  app.params[A::P_TONE1]->setNormalized(0.0f);
  EXPECT_STREQ(app.valueText(A::P_TONE1), "200");
}

}  // namespace
