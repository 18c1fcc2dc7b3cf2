// The ALSA back-end: one device per PCM, "default" and one "hw:N" per
// sound card; add() makes a device of any PCM name the ALSA configuration
// knows ("null", "plughw:1", a name from ~/.asoundrc).
//
// init probes the playback PCM (and the capture PCM when there is one) for
// the rates, sample widths and period lengths both take, in stereo, and
// lists a mode for each. mode opens both in interleaved form, links them and
// runs a real-time thread that reads one period, calls the process callback
// with the channels pointing into the period's buffers, and writes the
// period out. Under-runs and over-runs are counted and the stream restarted;
// an error the PCM cannot recover from (a card unplugged) ends the stream.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KT/KT/Rts/KT_Rts.h"

struct _snd_pcm;

class KT_API KT_Rts_Alsa : public KT_Rts {
 public:
  using Callback = void (*)();

  static KT_Chain devices;

  // Stores callback as the back-end's process callback and creates the
  // devices "default" and "hw:N" for every card.
  static KT_result classInit(Callback callback);
  // A device for the PCM name (also one classInit did not list), or null
  // when memory runs out. An existing device of that name is returned.
  static KT_Rts_Alsa* add(const char* pcmName);
  static void classExit();

  KT_Chain_Item classLink{static_cast<KT_Rts*>(this)};
  KT_Chain_Item instanceLink{static_cast<KT_Rts*>(this)};

  explicit KT_Rts_Alsa(const char* pcmName);
  ~KT_Rts_Alsa() override;

  KT_result init() override;
  KT_result exit() override;
  KT_result mode(Mode* m) override;
  KT_result free() override;

  // ALSA's words for the last failure of init or mode ("" when none).
  const std::string& lastError() const { return error_; }

  struct Format;  // a sample width in its ALSA container

 private:
  const Format* openStreams(Mode* m);
  void closeStreams();
  void run();
  bool restart();
  bool recover(_snd_pcm* pcm, long err);

  std::string error_;
  int captureChannels_ = 0;  // 0: playback only, paced by the playback PCM
  _snd_pcm* playback_ = nullptr;
  _snd_pcm* capture_ = nullptr;
  bool linked_ = false;
  int32_t periods_ = 2;
  std::vector<uint8_t> in_, out_;  // one period each, interleaved
  std::thread thread_;
  std::atomic<bool> running_{false};
};
