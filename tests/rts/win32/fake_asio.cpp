// An ASIO driver for the tests: a COM in-process server, declared from the
// driver's side as a driver author declares it (its own records, the
// compiler's default method convention), so that the host's layer is
// checked against an independent view of the interface.
#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "fake_asio.h"

namespace {

using namespace fake_asio;

#pragma pack(push, 4)
struct ChannelInfo {
  long channel;
  long isInput;
  long isActive;
  long channelGroup;
  long type;
  char name[32];
};
// Under the 4-byte packing the two pointers follow the two longs directly, so a record is 24 bytes
// in a 64-bit build and 16 in a 32-bit one.
struct BufferInfo {
  long isInput;
  long channelNum;
  void* buffers[2];
};
struct Time {
  long reserved[4];
  char info[48];
  char code[84];
};
struct Callbacks {
  void (*bufferSwitch)(long index, long directProcess);
  void (*sampleRateDidChange)(double rate);
  long (*asioMessage)(long selector, long value, void* message, double* opt);
  Time* (*bufferSwitchTimeInfo)(Time* params, long index, long directProcess);
};
#pragma pack(pop)

constexpr long kOk = 0;
constexpr long kNotPresent = -1000;

// {6A1C3E52-8B7D-4F0A-9C21-5D3E7B9A0F14}
constexpr CLSID kClsid = {0x6a1c3e52, 0x8b7d, 0x4f0a, {0x9c, 0x21, 0x5d, 0x3e, 0x7b, 0x9a, 0x0f, 0x14}};

Control g_control;
std::atomic<long> g_objects{0};

int bytesOf(long type) {
  switch (type) {
    case 16: return 2;
    case 17: return 3;
    case 20: return 8;
    default: return 4;
  }
}

// The virtual methods after IUnknown's form the table the host calls through, so their order and
// signatures are the contract; inserting or moving one shifts every later slot. Host calls arrive
// on the host's threads, while run works on m_thread.
class Driver : public IUnknown {
 public:
  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // The class id doubles as the interface id, so a host can pass the same GUID for both when it
    // creates the driver.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kClsid)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned. The
    // log entry goes to g_control, so it survives the delete.
    const long n = --m_refs;
    if (n == 0) {
      log(Destroyed);
      delete this;
    }
    return static_cast<ULONG>(n);
  }

  // The driver's methods, in the interface's order.
  virtual long init(void*) {
    log(Init);
    // Here 1 means success and 0 failure, the reverse of the methods that return kOk or an error
    // code.
    return g_control.failInit ? 0 : 1;
  }
  virtual void getDriverName(char* name) {
    log(GetDriverName);
    std::strcpy(name, "KT Fake ASIO");
  }
  virtual long getDriverVersion() {
    log(GetDriverVersion);
    return 3;
  }
  virtual void getErrorMessage(char* text) {
    log(GetErrorMessage);
    std::strcpy(text, "the fake driver was told to fail");
  }
  virtual long start() {
    log(Start);
    if (long e = fails(g_control.failStart)) return e;
    // Buffers must have been created first, and a second start without a stop is refused:
    // assigning to a std::thread that is still joinable would end the program.
    if (!m_callbacks || m_thread.joinable()) return kNotPresent;
    // Cleared before the thread exists, or run could see the previous stop and deliver nothing.
    m_stop = false;
    m_thread = std::thread([this] { run(); });
    return kOk;
  }
  virtual long stop() {
    log(Stop);
    m_stop = true;
    // After the join no callback is running or will follow, even when failStop makes the answer an
    // error. A callback must not call stop itself, as the thread would then join itself.
    if (m_thread.joinable()) m_thread.join();
    return fails(g_control.failStop);
  }
  virtual long getChannels(long* inputs, long* outputs) {
    log(GetChannels);
    if (long e = fails(g_control.failGetChannels)) return e;
    *inputs = g_control.inputs;
    *outputs = g_control.outputs;
    return kOk;
  }
  virtual long getLatencies(long* input, long* output) {
    log(GetLatencies);
    *input = *output = g_control.preferred;
    return fails(0);
  }
  virtual long getBufferSize(long* minimum, long* maximum, long* preferred, long* granularity) {
    log(GetBufferSize);
    if (long e = fails(g_control.failGetBufferSize)) return e;
    *minimum = g_control.minimum;
    *maximum = g_control.maximum;
    *preferred = g_control.preferred;
    *granularity = g_control.granularity;
    return kOk;
  }
  virtual long canSampleRate(double rate) {
    log(CanSampleRate);
    for (int i = 0; i < g_control.rateCount; ++i) {
      if (g_control.rates[i] == rate) return fails(0);
    }
    return -995;  // no clock
  }
  virtual long getSampleRate(double* rate) {
    log(GetSampleRate);
    *rate = g_control.lastRate;
    return fails(0);
  }
  virtual long setSampleRate(double rate) {
    log(SetSampleRate);
    if (long e = fails(g_control.failSetSampleRate)) return e;
    g_control.lastRate = rate;
    return kOk;
  }
  virtual long getClockSources(void*, long* count) {
    log(GetClockSources);
    *count = 0;
    return fails(0);
  }
  virtual long setClockSource(long) {
    log(SetClockSource);
    return fails(0);
  }
  virtual long getSamplePosition(void*, void*) {
    log(GetSamplePosition);
    return fails(0);
  }
  virtual long getChannelInfo(ChannelInfo* info) {
    log(GetChannelInfo);
    if (long e = fails(0)) return e;
    const bool input = info->isInput != 0;
    if (info->channel < 0 || info->channel >= (input ? g_control.inputs : g_control.outputs) ||
        info->channel >= kMaxChannels) {
      return -998;
    }
    const long type = (input ? g_control.inputTypes : g_control.outputTypes)[info->channel];
    if (type == kNoInfo) return -998;
    info->type = type;
    info->isActive = 0;
    info->channelGroup = 0;
    // The full 32 bytes, unterminated, as some drivers fill them.
    std::memset(info->name, input ? 'I' : 'O', sizeof info->name);
    info->name[0] = static_cast<char>('0' + info->channel / 10);
    info->name[1] = static_cast<char>('0' + info->channel % 10);
    return kOk;
  }
  virtual long createBuffers(BufferInfo* infos, long count, long size, Callbacks* callbacks) {
    log(CreateBuffers);
    g_control.requestCount = count;
    g_control.requestSize = size;
    for (long i = 0; i < count && i < 2 * kMaxChannels; ++i) {
      g_control.requests[i] = {infos[i].isInput, infos[i].channelNum};
    }
    if (long e = fails(g_control.failCreateBuffers)) return e;
    m_callbacks = callbacks;
    // This call comes on the thread inside createBuffers, before any buffer pointer has been
    // handed out, so a host must cope with a switch that early.
    if (g_control.switchInCreate) callbacks->bufferSwitch(0, 1);
    if (count > 2 * kMaxChannels || size <= 0 || size > kCaptureFrames) return -998;
    m_count = count;
    m_size = size;
    // Eight bytes a sample is the widest bytesOf returns, so every type fits. Four channels of 256
    // frames take 4 * 2 * 256 * 8 = 16384 bytes, zeroed by the trailing parentheses.
    m_memory = new uint8_t[static_cast<size_t>(count) * 2 * size * 8]();
    for (long i = 0; i < count; ++i) {
      const long ch = infos[i].channelNum;
      m_infos[i] = infos[i];
      m_types[i] = (infos[i].isInput ? g_control.inputTypes : g_control.outputTypes)[ch];
      for (int half = 0; half < 2; ++half) {
        // The two halves of a channel lie side by side: entry 1, half 1 at 256 frames starts at
        // byte (1 * 2 + 1) * 256 * 8 = 6144.
        infos[i].buffers[half] =
            g_control.nullBuffers ? nullptr : m_memory + (static_cast<size_t>(i) * 2 + half) * size * 8;
      }
      m_infos[i] = infos[i];
    }
    return kOk;
  }
  virtual long disposeBuffers() {
    log(DisposeBuffers);
    // A thread that has delivered all its switches is still joinable, so this refusal lasts until
    // stop has joined it.
    if (m_thread.joinable()) return -997;  // still running: the host must stop first
    delete[] m_memory;
    m_memory = nullptr;
    m_callbacks = nullptr;
    m_count = 0;
    return fails(0);
  }
  virtual long controlPanel() {
    log(ControlPanel);
    return fails(0);
  }
  virtual long future(long, void*) {
    log(Future);
    return -998;
  }
  virtual long outputReady() {
    log(OutputReady);
    return -1000;
  }

  Driver() {
    ++g_objects;
    // A program run as a user runs it has no control block of its own to set.
    char text[16];
    if (GetEnvironmentVariableA("FAKE_ASIO_SWITCHES", text, sizeof text) > 0) g_control.switches = std::atoi(text);
  }
  virtual ~Driver() {
    // The thread uses m_memory and this object, so it has to end before either goes; destroying a
    // joinable std::thread would also end the program.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    delete[] m_memory;
    --g_objects;
  }

 private:
  static void log(Call c) {
    const int32_t i = g_control.callCount.load();
    // Calls past the 256th are still counted but not recorded. The entry is written before the
    // count, so a reader who sees the new count finds the entry.
    if (i < kMaxCalls) g_control.calls[i] = c;
    g_control.callCount.store(i + 1);
  }
  // The error to answer: a removed device fails every call.
  long fails(long configured) const { return m_vanished ? kNotPresent : configured; }

  void run() {
    ++g_control.liveThreads;
    g_control.messageReplies[0] = m_callbacks->asioMessage(2, 0, nullptr, nullptr);
    g_control.messageReplies[1] = m_callbacks->asioMessage(7, 0, nullptr, nullptr);
    g_control.messageReplies[2] = m_callbacks->asioMessage(1, 3, nullptr, nullptr);
    g_control.messageReplies[3] = m_callbacks->asioMessage(1, 4, nullptr, nullptr);
    int index = 0;
    // The halves alternate 0, 1, 0, 1. m_stop is looked at only between switches, so one that has
    // begun is finished and captured.
    for (int s = 0; s < g_control.switches && !m_stop; ++s, index ^= 1) {
      for (long i = 0; i < m_count; ++i) {
        if (!m_infos[i].isInput || m_types[i] != 18 || !m_infos[i].buffers[index]) continue;
        auto* p = static_cast<int32_t*>(m_infos[i].buffers[index]);
        for (long f = 0; f < m_size; ++f) p[f] = inputSample(m_infos[i].channelNum, m_position + f);
      }
      if (g_control.useTimeInfo) {
        Time t{};
        m_callbacks->bufferSwitchTimeInfo(&t, index, 1);
      } else {
        m_callbacks->bufferSwitch(index, 1);
      }
      // k counts the outputs in the order the host asked for them, not by channel number.
      int k = 0;
      for (long i = 0; i < m_count; ++i) {
        if (m_infos[i].isInput || !m_infos[i].buffers[index]) continue;
        const int b = bytesOf(m_types[i]);
        // A row holds 65536 bytes: 8192 frames of 8-byte samples or 16384 of 4-byte ones. A switch
        // that would run past the end is not copied, but the delivery goes on.
        if ((m_position + m_size) * b <= kCaptureFrames * 8) {
          std::memcpy(g_control.capture[k] + m_position * b, m_infos[i].buffers[index], static_cast<size_t>(m_size) * b);
        }
        ++k;
      }
      m_position += m_size;
      g_control.capturedFrames = static_cast<int32_t>(m_position);
      // Raised last, so a test that waits for delivered finds that switch's samples and
      // capturedFrames in place.
      g_control.delivered.fetch_add(1);
      Sleep(1);
    }
    // Also set when stop cut the loop short. From then on each method that asks fails answers
    // kNotPresent, and nothing in this object clears it.
    if (g_control.vanish) m_vanished = true;
    --g_control.liveThreads;
  }

  std::atomic<long> m_refs{1};
  Callbacks* m_callbacks = nullptr;
  BufferInfo m_infos[2 * kMaxChannels] = {};
  long m_types[2 * kMaxChannels] = {};
  long m_count = 0, m_size = 0;
  int64_t m_position = 0;
  uint8_t* m_memory = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_vanished{false};
};

class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* d = new Driver;
    const HRESULT hr = d->QueryInterface(iid, out);
    // Drops the creator's reference. If QueryInterface succeeded the count goes from 2 to 1 and
    // the host owns it; if it failed the count reaches 0 and the driver is deleted.
    d->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!IsEqualCLSID(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

extern "C" Control* fakeAsioControl() { return &g_control; }
