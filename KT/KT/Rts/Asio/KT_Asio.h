// Host side of the ASIO driver interface: the driver's COM interface and
// its records as drivers are built against them, the list of installed
// drivers, and the calls that go to the one loaded driver.
//
// Drivers are compiled with MSVC: their records are packed to 4 bytes, the
// driver object's methods use the C++ method convention (thiscall on 32-bit
// x86, the only convention on x64), and the host's callbacks are cdecl.
// The sizes below are checked at compile time against those layouts.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstdint>
#include <vector>

#if defined(__i386__)
#define KT_ASIO_METHOD __attribute__((thiscall))
#else
#define KT_ASIO_METHOD
#endif
#define KT_ASIO_CALLBACK __cdecl

using ASIOBool = int32_t;
using ASIOError = int32_t;
using ASIOSampleRate = double;
using ASIOSampleType = int32_t;

constexpr ASIOBool ASIOFalse = 0;
constexpr ASIOBool ASIOTrue = 1;

constexpr ASIOError ASE_OK = 0;
constexpr ASIOError ASE_SUCCESS = 0x3f4847a0;
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_SPNotAdvancing = -996;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

// Sample types: the big-endian ones (below 16) and DSD (32 on) exist too.
constexpr ASIOSampleType ASIOSTInt32MSB = 2;
constexpr ASIOSampleType ASIOSTInt16LSB = 16;
constexpr ASIOSampleType ASIOSTInt24LSB = 17;
constexpr ASIOSampleType ASIOSTInt32LSB = 18;
constexpr ASIOSampleType ASIOSTFloat32LSB = 19;
constexpr ASIOSampleType ASIOSTFloat64LSB = 20;
constexpr ASIOSampleType ASIOSTInt32LSB16 = 24;
constexpr ASIOSampleType ASIOSTInt32LSB18 = 25;
constexpr ASIOSampleType ASIOSTInt32LSB20 = 26;
constexpr ASIOSampleType ASIOSTInt32LSB24 = 27;

// Message selectors of the host's asioMessage callback.
enum : int32_t {
  kAsioSelectorSupported = 1,
  kAsioEngineVersion = 2,
  kAsioResetRequest = 3,
  kAsioBufferSizeChange = 4,
  kAsioResyncRequest = 5,
  kAsioLatenciesChanged = 6,
  kAsioSupportsTimeInfo = 7,
  kAsioSupportsTimeCode = 8,
  kAsioMMCCommand = 9,
  kAsioSupportsInputMonitor = 10,
};

#pragma pack(push, 4)

struct ASIOSamples {
  uint32_t hi, lo;
};
struct ASIOTimeStamp {
  uint32_t hi, lo;
};

struct ASIODriverInfo {
  int32_t asioVersion;    // in: the host's ASIO version
  int32_t driverVersion;  // out
  char name[32];
  char errorMessage[124];
  void* sysRef;  // in: the host's window, or null
};

struct ASIOClockSource {
  int32_t index;
  int32_t associatedChannel;
  int32_t associatedGroup;
  ASIOBool isCurrentSource;
  char name[32];
};

struct ASIOChannelInfo {
  int32_t channel;   // in
  ASIOBool isInput;  // in
  ASIOBool isActive;
  int32_t channelGroup;
  ASIOSampleType type;
  char name[32];
};

struct ASIOBufferInfo {
  ASIOBool isInput;  // in
  int32_t channelNum;  // in
  void* buffers[2];    // out: the two halves of the double buffer
};

struct AsioTimeInfo {
  double speed;
  ASIOTimeStamp systemTime;
  ASIOSamples samplePosition;
  ASIOSampleRate sampleRate;
  uint32_t flags;
  char reserved[12];
};

struct ASIOTimeCode {
  double speed;
  ASIOSamples timeCodeSamples;
  uint32_t flags;
  char future[64];
};

struct ASIOTime {
  int32_t reserved[4];
  AsioTimeInfo timeInfo;
  ASIOTimeCode timeCode;
};

struct ASIOCallbacks {
  void(KT_ASIO_CALLBACK* bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
  void(KT_ASIO_CALLBACK* sampleRateDidChange)(ASIOSampleRate rate);
  int32_t(KT_ASIO_CALLBACK* asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
  ASIOTime*(KT_ASIO_CALLBACK* bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex,
                                                     ASIOBool directProcess);
};

#pragma pack(pop)

static_assert(sizeof(ASIOChannelInfo) == 52);
static_assert(sizeof(ASIOClockSource) == 48);
static_assert(sizeof(ASIOBufferInfo) == 8 + 2 * sizeof(void*));
static_assert(sizeof(ASIOTime) == 148);
static_assert(sizeof(ASIODriverInfo) == 164 + sizeof(void*));

// The driver object, created through COM with the driver's class id as both
// class and interface id.
struct IASIO : public IUnknown {
  virtual ASIOBool KT_ASIO_METHOD init(void* sysHandle) = 0;
  virtual void KT_ASIO_METHOD getDriverName(char* name) = 0;  // 32 bytes
  virtual int32_t KT_ASIO_METHOD getDriverVersion() = 0;
  virtual void KT_ASIO_METHOD getErrorMessage(char* text) = 0;  // 124 bytes
  virtual ASIOError KT_ASIO_METHOD start() = 0;
  virtual ASIOError KT_ASIO_METHOD stop() = 0;
  virtual ASIOError KT_ASIO_METHOD getChannels(int32_t* inputs, int32_t* outputs) = 0;
  virtual ASIOError KT_ASIO_METHOD getLatencies(int32_t* input, int32_t* output) = 0;
  virtual ASIOError KT_ASIO_METHOD getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                                                 int32_t* granularity) = 0;
  virtual ASIOError KT_ASIO_METHOD canSampleRate(ASIOSampleRate rate) = 0;
  virtual ASIOError KT_ASIO_METHOD getSampleRate(ASIOSampleRate* rate) = 0;
  virtual ASIOError KT_ASIO_METHOD setSampleRate(ASIOSampleRate rate) = 0;
  virtual ASIOError KT_ASIO_METHOD getClockSources(ASIOClockSource* clocks, int32_t* count) = 0;
  virtual ASIOError KT_ASIO_METHOD setClockSource(int32_t reference) = 0;
  virtual ASIOError KT_ASIO_METHOD getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) = 0;
  virtual ASIOError KT_ASIO_METHOD getChannelInfo(ASIOChannelInfo* info) = 0;
  virtual ASIOError KT_ASIO_METHOD createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t size,
                                                 ASIOCallbacks* callbacks) = 0;
  virtual ASIOError KT_ASIO_METHOD disposeBuffers() = 0;
  virtual ASIOError KT_ASIO_METHOD controlPanel() = 0;
  virtual ASIOError KT_ASIO_METHOD future(int32_t selector, void* opt) = 0;
  virtual ASIOError KT_ASIO_METHOD outputReady() = 0;
};

// The drivers installed on the system: every key under
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO whose "CLSID" names a registered
// in-process server that exists. A driver's name is its key's
// "Description" (the key's own name when there is none), cut to 31
// characters. At most one driver is loaded at a time.
class AsioDrivers {
 public:
  static constexpr int nameSize = 32;

  AsioDrivers();  // reads the registry
  ~AsioDrivers();
  AsioDrivers(const AsioDrivers&) = delete;
  AsioDrivers& operator=(const AsioDrivers&) = delete;

  int32_t asioGetNumDev() const { return static_cast<int32_t>(m_drivers.size()); }
  // The name of driver index in name (size bytes, terminated), or false.
  bool asioGetDriverName(int index, char* name, int size) const;
  // Unloads the current driver and creates the named one; false when there
  // is no such driver or COM cannot create it.
  bool loadDriver(const char* name);
  void removeCurrentDriver();
  IASIO* current() const { return m_current; }

 private:
  struct Entry {
    char name[nameSize];
    CLSID clsid;
  };
  std::vector<Entry> m_drivers;
  IASIO* m_current = nullptr;
};

// The process's driver list, made by KT_Rts_Asio::classInit (and by
// loadAsioDriver when none exists yet).
extern AsioDrivers* asioDrivers;

// Calls on the loaded driver. Each answers ASE_NotPresent when no driver is
// loaded. ASIOExit stops the driver and disposes of its buffers when the
// host left them so, then releases it.
bool loadAsioDriver(const char* name);
ASIOError ASIOInit(ASIODriverInfo* info);
ASIOError ASIOExit();
ASIOError ASIOStart();
ASIOError ASIOStop();
ASIOError ASIOGetChannels(int32_t* inputs, int32_t* outputs);
ASIOError ASIOGetBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity);
ASIOError ASIOCanSampleRate(ASIOSampleRate rate);
ASIOError ASIOSetSampleRate(ASIOSampleRate rate);
ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info);
// Disposes first of buffers an earlier call created.
ASIOError ASIOCreateBuffers(ASIOBufferInfo* infos, int32_t count, int32_t size, ASIOCallbacks* callbacks);
ASIOError ASIODisposeBuffers();
