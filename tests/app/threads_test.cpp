// Parameter changes from the audio and host threads while the editor
// thread flushes its updates: run under ThreadSanitizer as well.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "KT/KT/audio/KT_Effect.h"
#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Win.h"
#include "app_fixture.h"

namespace {

using A = KT_Application;
using Threads = AppTest;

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
  app.flushWidgetUpdates();

  EXPECT_TRUE(finite);
  EXPECT_STREQ(app.bandText(0, 0), "2000");
  EXPECT_STREQ(app.bandText(2, 1), "-36.0");
  EXPECT_EQ(app.fx.shaper[2]->on.load(), 0);
  if (KT_Wid* knob = app.widgets[A::W_TONE1_KNOB]) {
    EXPECT_FLOAT_EQ(queryReal("KT_Wid_Knob %o -val", o(knob)), 2000.0f);
  }
  if (KT_Wid* text = app.widgets[A::W_TONE2_TEXT + 2]) {
    EXPECT_EQ(queryInt("%o -enabled", o(text)), 0);
  }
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

TEST_F(Threads, AWindowWithItsOwnThreadBecomesTheEditorThread) {
  KT_Win win(A::editorWidth, A::editorHeight);
  Worker editor;
  editor.run([&] { app.attachWindow(&win); });
  app.params[A::P_TONE1]->setNormalized(1.0f);  // the host's thread
  EXPECT_STREQ(app.bandText(0, 0), "800");
  editor.run([&] { app.flushWidgetUpdates(); });
  EXPECT_STREQ(app.bandText(0, 0), "2000");
  editor.run([&] { app.detachWindow(); });
  // Closed again: the building thread shows changes at once.
  app.params[A::P_TONE1]->setNormalized(0.0f);
  EXPECT_STREQ(app.bandText(0, 0), "200");
}

}  // namespace
