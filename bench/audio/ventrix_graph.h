// The plug-in's signal graph, built by the same commands and in the same
// order as the application builds it, for benchmarks and stress tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "KT/KT_interp.h"
#include "KT/KT/audio/KT_Buffer.h"
#include "KT/KT/audio/KT_Effect.h"
#include "KT/KT/audio/KT_Soundpipe.h"

struct VentrixGraph {
  static constexpr int32_t blockSize = 512;
  KT_Soundpipe* pipe = nullptr;
  KT_Buffer *buf_i = nullptr, *buf_o = nullptr, *buf_s = nullptr, *buf_t = nullptr;
  KT_Buffer *buf_r1 = nullptr, *buf_r2 = nullptr, *buf_ai = nullptr, *buf_ao = nullptr;
  KT_Object *bandFilter[3] = {}, *shaper[3] = {}, *levelGain[3] = {}, *toneFilter[3] = {};
  std::vector<KT_Object*> effects;      // creation order
  std::vector<KT_Object*> eightTimes;   // the six filters that run at 8x the clock
  std::vector<KT_Object*> buffers;

  VentrixGraph() {
    auto buffer = [&](const char* cmd, const char* name, int32_t length = 0) {
      KT_Object* b = nullptr;
      KT_exec(cmd, &b, name, length);
      buffers.push_back(b);
      return static_cast<KT_Buffer*>(b);
    };
    auto effect = [&](const char* cmd, auto... args) {
      KT_Object* e = nullptr;
      KT_exec(cmd, &e, args...);
      effects.push_back(e);
      return e;
    };
    KT_Object* p = nullptr;
    KT_exec("KT_Soundpipe -bl %i -b", &p, blockSize, nullptr);
    pipe = static_cast<KT_Soundpipe*>(p);
    buf_i = buffer("KT_Buffer -t %o", "buf_i");
    buf_o = buffer("KT_Buffer -t %o", "buf_o");
    buf_s = buffer("KT_Buffer -t %o", "buf_s");
    buf_t = buffer("KT_Buffer -t %o", "buf_t");
    buf_r1 = buffer("KT_Buffer -t %o -l %i", "buf_r", 8 * blockSize);
    buf_r2 = buffer("KT_Buffer -t %o -l %i", "buf_r", 8 * blockSize);
    effect("KT_Effect_Copy -i %o -o %o", buf_i, buf_o);
    buf_ai = buffer("KT_Buffer -t %o", "buf_ai");
    effect("KT_Effect_Ampdet -i %o -o %o -f1 5000 -f2 .5", buf_i, buf_ai);
    effect("KT_Effect_Lopass -f 1500 -i %o -o %o", buf_i, buf_t);
    effect("KT_Effect_Bapass -f 1500 -q 0.618 -mode sub -i %o -o %o", buf_i, buf_t);
    effect("KT_Effect_Hipass -f 450 -i %o -o %o", buf_t, buf_i);
    effect("KT_Effect_Zero -o %o", buf_o);
    for (int b = 0; b < 3; ++b) {
      bandFilter[b] = effect("KT_Effect_Bapass -i %o -o %o", buf_i, buf_t);
      effect("KT_Effect_Oversam -i %o -o %o -k 8", buf_t, buf_r1);
      shaper[b] = effect("KT_Effect_Dist -i %o -o %o", buf_r1, buf_r1);
      levelGain[b] = effect("KT_Effect_Koef -i %o -o %o -oper mul", buf_r1, buf_r1);
      eightTimes.push_back(effect("KT_Effect_Lopass -f 5000 -i %o -o %o", buf_r1, buf_r2));
      eightTimes.push_back(effect("KT_Effect_Bapass -f 5000 -q 0.618 -mode sub -i %o -o %o", buf_r1, buf_r2));
      effect("KT_Effect_Copy -i %o -o %o -is 8", buf_r2, buf_t);
      toneFilter[b] = effect("KT_Effect_Bapass -i %o -o %o", buf_t, buf_t);
      effect("KT_Effect_Koef -i %o -o %o -oper mul -k 16. -mode add", buf_t, buf_o);
    }
    static const uint8_t speakerTable[17] = {74, 96, 101, 107, 94, 97, 99, 97, 97, 94, 95, 96, 97, 83, 85, 81, 69};
    const long double r = 0.70721357850070725180L;
    float f = 8400.0f;
    for (int k = 0; k < 17; ++k) {
      effect("KT_Effect_Bapass -i %o -o %o -q 0.84 -f %f", buf_o, buf_t, static_cast<double>(f));
      const long double g = std::exp(std::log(10.0L) * (speakerTable[k] - 100) * 0.05L);
      effect("KT_Effect_Koef -i %o -o %o -mode %s -oper mul -k %f", buf_t, buf_s, k == 0 ? "set" : "add",
             static_cast<double>(g));
      f = static_cast<float>(f * r);
    }
    effect("KT_Effect_Koef -i %o -o %o -oper mul -k .7", buf_s, buf_o);
    buf_ao = buffer("KT_Buffer -t %o", "buf_ao");
    effect("KT_Effect_Ampdet -i %o -o %o -f1 5000 -f2 .5", buf_o, buf_ao);
    effect("KT_Effect_Copy -i %o -o %o", buf_o, buf_o);
    KT_exec("KT_Soundpipe %o -e", pipe, nullptr);
  }

  ~VentrixGraph() {
    for (auto it = effects.rbegin(); it != effects.rend(); ++it) KT_exec("%o -delete", *it);
    for (auto it = buffers.rbegin(); it != buffers.rend(); ++it) KT_exec("%o -delete", *it);
    KT_exec("%o -delete", pipe);
  }
  VentrixGraph(const VentrixGraph&) = delete;
  VentrixGraph& operator=(const VentrixGraph&) = delete;

  // The clock as the application distributes it: 8x to the filters after
  // the upsamplers, the rate itself to every other effect.
  void distributeClock(int32_t clock) {
    for (KT_Effect* e : pipe->effects.items<KT_Effect>()) {
      bool fast = false;
      for (KT_Object* x : eightTimes) fast = fast || x == e;
      KT_exec("KT_Effect %o -clock %i", e, fast ? 8 * clock : clock);
    }
  }

  // The band and shaper settings the plug-in's parameter defaults send.
  void applyDefaults() {
    const float tone1[3] = {800, 909, 982}, band1[3] = {0.1f, 0.16f, 0.05f};
    const float knee[3] = {0.01f, 1, 1}, level[3] = {-12.1f, 0, -7.3f}, feedback[3] = {0.01f, 0.001f, 0.01f};
    const int asym[3] = {1, 0, 1};
    const float tone2[3] = {1486, 149, 2129}, band2[3] = {0.24f, 0.5f, 0.2f};
    const long double cutoff = -72, ln10 = std::log(10.0L);
    for (int b = 0; b < 3; ++b) {
      KT_exec("%o -f %f -q %f", bandFilter[b], double(tone1[b]), double(1.0L - band1[b]));
      KT_exec("KT_Effect_Dist %o -d %f -s %f -k %f -l %i", shaper[b], double(0.5L * std::exp(ln10 * cutoff * 0.05L)),
              double(knee[b]), double(feedback[b]), asym[b]);
      KT_exec("KT_Effect_Koef %o -k %f", levelGain[b],
              double(0.125L * std::exp(ln10 * (level[b] - cutoff - 12.5L) * 0.05L)));
      KT_exec("%o -f %f -q %f", toneFilter[b], double(tone2[b]), double(1.0L - band2[b]));
    }
  }

  // One block of n samples of input, as the application runs it.
  void process(const int32_t* input, int32_t n) {
    for (int32_t k = 0; k < n; ++k) buf_i->mainHalf[k] = input[k];
    pipe->setBlockLength(n);
    buf_r1->setRequestedLength(8 * n);
    buf_r2->setRequestedLength(8 * n);
    pipe->process();
  }
};
