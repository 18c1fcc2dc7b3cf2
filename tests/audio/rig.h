// A small sound pipe for tests: objects made through commands, deleted in
// reverse order of creation (so the pipe goes last).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KT/KT_interp.h"
#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"

class Rig {
 public:
  KT_Soundpipe* pipe = nullptr;

  explicit Rig(int32_t blockLength = 8) { pipe = make<KT_Soundpipe>("KT_Soundpipe -bl %i", blockLength); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  ~Rig() {
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) KT_exec("%o -delete", *it);
  }

  // Runs a creating command; the created object is kept for cleanup.
  template <class T = KT_Object, class... A>
  T* make(const char* command, A... args) {
    KT_Object* o = nullptr;
    EXPECT_EQ(KT_exec(command, &o, args...), KT_OK) << command;
    if (o) objects_.push_back(o);
    return dynamic_cast<T*>(o);
  }

  KT_Buffer* buffer(int32_t length = -1) { return make<KT_Buffer>("KT_Buffer -l %i", length); }
  // A buffer holding the given samples (length = their count).
  KT_Buffer* buffer(const std::vector<int32_t>& samples) {
    KT_Buffer* b = buffer(static_cast<int32_t>(samples.size()));
    fill(b, samples);
    return b;
  }
  static void fill(KT_Buffer* b, const std::vector<int32_t>& samples) {
    for (std::size_t k = 0; k < samples.size() && k < static_cast<std::size_t>(b->capacity); ++k) b->mainHalf[k] = samples[k];
  }
  static std::vector<int32_t> samples(const KT_Buffer* b) {
    return std::vector<int32_t>(b->mainHalf, b->mainHalf + b->usableLength());
  }
  // Drops an object that the test deleted itself.
  void forget(KT_Object* o) { std::erase(objects_, o); }

  void run(int blocks = 1) {
    for (int i = 0; i < blocks; ++i) pipe->process();
  }

 private:
  std::vector<KT_Object*> objects_;
};

// Replies of option queries.
inline int32_t query_int(KT_Object* o, const char* command) {
  int32_t v = 0;
  EXPECT_EQ(KT_exec(command, o, &v), KT_OK) << command;
  return v;
}
inline float query_real(KT_Object* o, const char* command) {
  float v = 0;
  EXPECT_EQ(KT_exec(command, o, &v), KT_OK) << command;
  return v;
}
inline const char* query_string(KT_Object* o, const char* command) {
  const char* v = nullptr;
  EXPECT_EQ(KT_exec(command, o, &v), KT_OK) << command;
  return v;
}
