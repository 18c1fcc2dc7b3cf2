// The last stage of a host block, on the host's own floats: the blend of the
// dry input into the processed signal (Mix) and the output level (Output).
// A new value is reached over a short linear ramp, so that moving either
// never clicks. At rest at their defaults (all processed, a factor of 1)
// the stage does nothing at all, and at rest with nothing processed the
// outputs are the input's words.
//
//   stage.setRate(48000);                        // not while processing
//   stage.setMix(0.5f); stage.setGain(0.5f);     // any thread
//   if (stage.begin()) copy the block's input    // audio thread, each block
//   ... process the block into out0 and out1 ...
//   stage.process(dry, out0, out1, n);
#pragma once

#include <atomic>
#include <cstdint>

namespace kt_app {

class OutputStage {
 public:
  static constexpr double kRampSeconds = 0.02;

  // Any thread: the values the stage moves to.
  void setMix(float wet) { mixTarget_.store(wet, std::memory_order_relaxed); }
  void setGain(float gain) { gainTarget_.store(gain, std::memory_order_relaxed); }

  // The ramps' length follows the rate; not while processing.
  void setRate(int32_t rate);
  // An activation: the next block starts at rest at the values set by
  // then, as the first block does.
  void reset();

  // Audio thread, before a block: takes up new values and says whether the
  // block needs its dry input (then the caller keeps a copy of it before
  // the outputs, which may be the same memory, are written).
  bool begin();
  // The block's processed signal in out0 and out1 (either may be null, or
  // both the same) becomes the stage's output; dry is the block's input
  // (null for silence), read only when begin asked for it.
  void process(const float* dry, float* out0, float* out1, int32_t n);

  // The output factor reached; the meter shows the level it gives.
  float gain() const { return gain_.value; }

 private:
  struct Ramp {
    float value = 1.0f;
    float goal = 1.0f;
    float step = 0.0f;
    int32_t left = 0;
    bool moving() const { return left > 0; }
    void start(float to, int32_t length);
    // The value for the next sample; the last step lands on the goal exactly.
    float next() {
      if (left > 0) {
        --left;
        value = left == 0 ? goal : value + step;
      }
      return value;
    }
  };

  std::atomic<float> mixTarget_{1.0f};
  std::atomic<float> gainTarget_{1.0f};
  Ramp mix_, gain_;
  std::atomic<bool> rest_{true};  // the next block starts at the targets
  int32_t rampLength_ = static_cast<int32_t>(44100 * kRampSeconds);
};

}  // namespace kt_app
