/*
 * Presents each installed ASIO driver as a device and runs the stream of the one whose driver is
 * loaded. classInit lists the devices, init loads a driver and reads its channels and rates, and
 * mode creates the buffers and starts it. From then on the driver calls bufferSwitch, which points
 * the channels at the current buffer half and calls the host's callback. g_current names the
 * device that owns the driver, while m_running and m_inSwitch keep the driver's thread out of
 * channels being taken down.
 */
#include "KT/KT/Rts/Asio/KT_Rts_Asio.h"

#include <cstring>
#include <new>

KT_Chain KT_Rts_Asio::devices;

namespace {

std::atomic<KT_Rts_Asio::Callback> g_callback{nullptr};
// The device init ran on last: the one whose driver is loaded.
std::atomic<KT_Rts_Asio*> g_current{nullptr};
ASIODriverInfo g_driverInfo{2, 0, {}, {}, nullptr};

constexpr double kRates[] = {48000, 96000, 192000, 44100};

// Maps sample types to the toolkit's format words. A type not listed gives 0 from formatOf, and
// channelInfo then refuses the channel.
constexpr struct {
  ASIOSampleType type;
  uint32_t format;
} kFormats[] = {
    {ASIOSTInt16LSB, 0x00001002},   {ASIOSTInt24LSB, 0x00001803},   {ASIOSTInt32LSB, 0x00002004},
    {ASIOSTFloat32LSB, 0x01002004}, {ASIOSTFloat64LSB, 0x01004008}, {ASIOSTInt32LSB16, 0x00101004},
    {ASIOSTInt32LSB18, 0x000E1204}, {ASIOSTInt32LSB20, 0x000C1404}, {ASIOSTInt32LSB24, 0x00081804},
};

int32_t limitChannels(int32_t n) { return n < 0 ? 0 : n > KT_Rts_Asio::maxChannels ? KT_Rts_Asio::maxChannels : n; }

// The driver's record of one channel, with its name terminated; false when
// the driver cannot tell or its sample type is not taken.
bool channelInfo(int32_t index, bool input, ASIOChannelInfo& info, uint32_t& format) {
  info = ASIOChannelInfo{};
  // The channel number and direction are inputs to the driver's call, so they are set after the
  // record is cleared.
  info.channel = index;
  info.isInput = input ? ASIOTrue : ASIOFalse;
  if (ASIOGetChannelInfo(&info) != ASE_OK) return false;
  info.name[sizeof info.name - 1] = 0;
  format = KT_Rts_Asio::formatOf(info.type);
  return format != 0;
}

}  // namespace

// The driver's callbacks, on the driver's thread.
struct KT_Rts_Asio_Glue {
  static void KT_ASIO_CALLBACK bufferSwitch(int32_t index, ASIOBool) {
    KT_Rts_Asio* d = g_current.load(std::memory_order_acquire);
    if (!d || (index != 0 && index != 1)) return;
    // Counted before m_running is read. The other way round, stopCallbacks could find the count at
    // zero while a switch was about to enter the channels.
    d->m_inSwitch.fetch_add(1, std::memory_order_acq_rel);
    // Also a switch that comes before the buffers exist, or after free
    // began, ends here without touching the channels.
    if (d->m_running.load(std::memory_order_acquire)) {
      // bufferInfos holds the inputs first and then the outputs, as mode filled it, so one pointer
      // walks through both lists. With 2 inputs and 2 outputs, entries 0 and 1 are inputs, 2 and 3
      // outputs. A change of order here or in mode would mix up the channels.
      const ASIOBufferInfo* info = d->bufferInfos;
      for (auto* c : d->inputs.items<KT_Rts_Asio::Chan>()) c->data = static_cast<uint8_t*>((info++)->buffers[index]);
      for (auto* c : d->outputs.items<KT_Rts_Asio::Chan>()) c->data = static_cast<uint8_t*>((info++)->buffers[index]);
      if (KT_Rts_Asio::Callback cb = g_callback.load(std::memory_order_acquire)) cb();
    }
    d->m_inSwitch.fetch_sub(1, std::memory_order_acq_rel);
  }

  static ASIOTime* KT_ASIO_CALLBACK bufferSwitchTimeInfo(ASIOTime*, int32_t index, ASIOBool direct) {
    bufferSwitch(index, direct);
    return nullptr;
  }

  static void KT_ASIO_CALLBACK sampleRateDidChange(ASIOSampleRate) {}

  // Answers from constants alone and touches no device. Selectors not named here, such as
  // kAsioBufferSizeChange, get 0.
  static int32_t KT_ASIO_CALLBACK asioMessage(int32_t selector, int32_t value, void*, double*) {
    switch (selector) {
      case kAsioSelectorSupported:
        switch (value) {
          case kAsioEngineVersion:
          case kAsioResetRequest:
          case kAsioResyncRequest:
          case kAsioLatenciesChanged:
          case kAsioSupportsTimeInfo:
          case kAsioSupportsTimeCode:
          case kAsioSupportsInputMonitor:
            return 1;
          default:
            return 0;
        }
      case kAsioEngineVersion:
        return 2;
      case kAsioResetRequest:
      case kAsioResyncRequest:
      case kAsioLatenciesChanged:
      case kAsioSupportsTimeInfo:
        return 1;
      default:
        return 0;
    }
  }
};

uint32_t KT_Rts_Asio::formatOf(ASIOSampleType type) {
  for (const auto& f : kFormats) {
    if (f.type == type) return f.format;
  }
  return 0;
}

// Can be called again: the callback is replaced and only names not yet listed get a device. Names
// are compared because loadDriver finds a driver by name.
KT_result KT_Rts_Asio::classInit(Callback callback) {
  g_callback.store(callback, std::memory_order_release);
  if (!asioDrivers) asioDrivers = new (std::nothrow) AsioDrivers;
  if (!asioDrivers) return KT_ERROR_MEMORY_CANNOT_ALLOCATE;
  for (int i = 0; i < asioDrivers->asioGetNumDev(); ++i) {
    char name[AsioDrivers::nameSize];
    if (!asioDrivers->asioGetDriverName(i, name, sizeof name)) continue;
    bool listed = false;
    for (KT_Rts* d : devices.items<KT_Rts>()) listed = listed || std::strcmp(d->name, name) == 0;
    if (listed) continue;
    auto* d = new (std::nothrow) KT_Rts_Asio(name);
    if (!d) return KT_ERROR_MEMORY_CANNOT_ALLOCATE;
    devices.insert(&d->classLink);
    KT_Rts_instances.insert(&d->instanceLink);
  }
  return KT_OK;
}

void KT_Rts_Asio::classExit() {
  while (devices.count > 0) delete static_cast<KT_Rts*>(devices.first()->data);
  // The list goes after the devices, because a device's destructor may still unload its driver
  // through it.
  delete asioDrivers;
  asioDrivers = nullptr;
}

KT_Rts_Asio::KT_Rts_Asio(const char* driverName) : KT_Rts(driverName) {}

KT_Rts_Asio::~KT_Rts_Asio() {
  // Closes the stream and unloads the driver before the device leaves the two lists it was put in
  // by classInit.
  KT_Rts_Asio::exit();
  devices.remove(&classLink);
  KT_Rts_instances.remove(&instanceLink);
}

bool KT_Rts_Asio::ownsDriver() const { return g_current.load(std::memory_order_acquire) == this; }

// Closes the channels to new switches, then waits for one under way. The wait ends after 1000
// sleeps of 1 ms each, so a callback that hangs cannot block the caller for ever.
void KT_Rts_Asio::stopCallbacks() {
  m_running.store(false, std::memory_order_release);
  // A switch that began before the flag fell may still be in the channels;
  // a driver's stop normally waits for it, this covers one that does not.
  for (int i = 0; i < 1000 && m_inSwitch.load(std::memory_order_acquire) != 0; ++i) Sleep(1);
}

KT_result KT_Rts_Asio::init() {
  KT_result r = KT_Rts::init();
  if (r != KT_OK) return r;
  // The driver of another device is about to be unloaded: stop its stream
  // first, so that nothing of it keeps running.
  KT_Rts_Asio* previous = g_current.exchange(nullptr, std::memory_order_acq_rel);
  if (previous && previous->current) {
    // free stops the driver only for its owner, so previous is made the owner again for the length
    // of that call. previous may also be this device, on a second init.
    g_current.store(previous, std::memory_order_release);
    previous->free();
    g_current.store(nullptr, std::memory_order_release);
  }
  KT_Rts::exit();  // a second init lists afresh
  inputCount = outputCount = 0;

  // The result needs no test: without a loaded driver ASIOInit answers ASE_NotPresent.
  loadAsioDriver(name);
  if (ASIOInit(&g_driverInfo) != ASE_OK) {
    KT_REPORT("KT_Rts_Asio::init", "ASIOInit");
    return KT_ERROR_AUDIO;
  }
  // Ownership begins once the driver is initialised. If a later step fails, the driver stays
  // loaded and exit can still unload it.
  g_current.store(this, std::memory_order_release);
  if (ASIOGetChannels(&inputCount, &outputCount) != ASE_OK) {
    KT_REPORT("KT_Rts_Asio::init", "ASIOGetChannels");
    return KT_ERROR_AUDIO;
  }
  inputCount = limitChannels(inputCount);
  outputCount = limitChannels(outputCount);
  if (ASIOGetBufferSize(&minimum, &maximum, &preferred, &granularity) != ASE_OK) {
    KT_REPORT("KT_Rts_Asio::init", "ASIOGetBufferSize");
    return KT_ERROR_AUDIO;
  }
  for (double rate : kRates) {
    if (ASIOCanSampleRate(rate) == ASE_OK) modes.insert(new Mode(static_cast<int32_t>(rate), 32, preferred, inputCount));
  }
  int32_t taken = 0;
  for (int32_t i = 0; i < inputCount; ++i) {
    ASIOChannelInfo info;
    uint32_t format = 0;
    if (!channelInfo(i, true, info, format)) continue;
    // The channel keeps the driver's index i, which differs from its place in the list once a
    // channel was skipped: with channel 1 refused, the second entry has index 2.
    inputs.insert(new Chan(info.name, format, preferred, i));
    ++taken;
  }
  inputCount = taken;
  return KT_OK;
}

KT_result KT_Rts_Asio::mode(Mode* m) {
  if (!m) return KT_ERROR_AUDIO_CANNOT_OPEN;
  if (current) free();
  KT_Rts::mode(m);
  // A failure leaves the device closed, the driver stopped and its buffers
  // gone, rather than half open.
  auto fail = [this](const char* call) {
    KT_REPORT("KT_Rts_Asio::mode", call);
    // Disposing also stops a started driver. The test keeps this from reaching a driver that
    // belongs to another device.
    if (ownsDriver()) ASIODisposeBuffers();
    KT_Rts::free();
    return KT_ERROR_AUDIO;
  };
  if (!ownsDriver()) return fail("ASIOSetSampleRate");  // init has not loaded this driver
  if (ASIOSetSampleRate(m->rate) != ASE_OK) return fail("ASIOSetSampleRate");

  int32_t n = 0;
  for (auto* c : inputs.items<Chan>()) bufferInfos[n++] = ASIOBufferInfo{ASIOTrue, c->index, {}};
  int32_t taken = 0;
  const int32_t offered = outputCount;
  for (int32_t i = 0; i < offered; ++i) {
    ASIOChannelInfo info;
    uint32_t format = 0;
    if (!channelInfo(i, false, info, format)) continue;
    outputs.insert(new Chan(info.name, format, preferred, i));
    bufferInfos[n++] = ASIOBufferInfo{ASIOFalse, i, {}};
    ++taken;
  }
  outputCount = taken;

  // The table is a member, not a local, because the driver goes on using it after this call
  // returns.
  callbacks.bufferSwitch = &KT_Rts_Asio_Glue::bufferSwitch;
  callbacks.sampleRateDidChange = &KT_Rts_Asio_Glue::sampleRateDidChange;
  callbacks.asioMessage = &KT_Rts_Asio_Glue::asioMessage;
  callbacks.bufferSwitchTimeInfo = &KT_Rts_Asio_Glue::bufferSwitchTimeInfo;
  if (ASIOCreateBuffers(bufferInfos, n, preferred, &callbacks) != ASE_OK) return fail("ASIOCreateBuffers");
  // bufferSwitch hands out either half without a check, so both must exist for every channel.
  for (int32_t k = 0; k < n; ++k) {
    if (!bufferInfos[k].buffers[0] || !bufferInfos[k].buffers[1]) return fail("ASIOCreateBuffers");
  }
  // Raised before the start because the driver may switch buffers before ASIOStart returns; the
  // channels and buffers are complete by now.
  m_running.store(true, std::memory_order_release);
  if (ASIOStart() != ASE_OK) {
    // The flag must fall and any switch must end before fail closes the device.
    stopCallbacks();
    return fail("ASIOStart");
  }
  return KT_OK;
}

KT_result KT_Rts_Asio::free() {
  // The channels outlive the stop: a switch under way may still use them.
  current = nullptr;
  stopCallbacks();
  // A device that does not own the driver has nothing to stop and counts as stopped. The driver's
  // buffers remain until the next ASIOCreateBuffers or the unloading disposes of them.
  const bool stopped = !ownsDriver() || ASIOStop() == ASE_OK;
  KT_Rts::free();
  if (!stopped) {
    KT_REPORT("KT_Rts_Asio::free", "ASIOStop");
    return KT_ERROR_AUDIO;
  }
  return KT_OK;
}

KT_result KT_Rts_Asio::exit() {
  if (current) free();
  KT_result r = KT_Rts::exit();
  inputCount = outputCount = 0;
  KT_Rts_Asio* self = this;
  // Unloads only when this device is the owner; otherwise another device's driver would go. The
  // exchange clears g_current first, so a late bufferSwitch finds no device.
  if (g_current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) ASIOExit();
  return r;
}
