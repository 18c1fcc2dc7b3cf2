// The JACK back-end: one device per JACK server (the one JACK_DEFAULT_SERVER
// names, else "default"), a client of that server with its own ports.
//
// The server fixes the rate and the buffer length, so init offers the
// server's own mode (in stereo and in as many channels as the server has
// physical playback ports); mode refuses any other rate or length. The
// process callback runs on the server's real-time thread, every channel
// pointing at its port's buffer of the cycle (32-bit float, stride 4).
#pragma once

#include <atomic>

#include "KT/KT/Rts/KT_Rts.h"

struct _jack_client;
struct _jack_port;

class KT_API KT_Rts_Jack : public KT_Rts {
 public:
  using Callback = void (*)();

  struct Chan : KT_Rts::Chan {
    _jack_port* port = nullptr;
    using KT_Rts::Chan::Chan;
  };

  // The JACK devices, in creation order.
  static KT_Chain devices;

  // Stores callback as the back-end's process callback and creates a device
  // for the default server when one answers (starting none). KT_OK also when
  // no server runs; then no device is created.
  static KT_result classInit(Callback callback);
  // Releases and deletes every JACK device.
  static void classExit();
  // The client name the devices register with (default "KT_Rts"); the
  // server may make it unique by appending to it.
  static void setClientName(const char* name);

  KT_Chain_Item classLink{static_cast<KT_Rts*>(this)};
  KT_Chain_Item instanceLink{static_cast<KT_Rts*>(this)};
  // mode connects the ports to the server's physical ports.
  bool autoConnect = true;

  KT_Rts_Jack(const char* deviceName, const char* serverName);
  ~KT_Rts_Jack() override;

  KT_result init() override;
  KT_result exit() override;
  KT_result mode(Mode* m) override;
  KT_result free() override;

  // The name the server gave our client ("" before init).
  const char* clientName() const;
  const char* serverName() const { return server_; }

 private:
  friend struct KT_Rts_Jack_Glue;  // the server's callbacks
  void closeClient();
  void connectPorts();
  void measureLatency();

  char server_[nameSize] = {};
  _jack_client* client_ = nullptr;
  std::atomic<bool> running_{false};
  bool activated_ = false;
};
