/*
 * Lists the installed ASIO drivers from the registry and passes the host's calls to the one that
 * is loaded. loadAsioDriver makes the list if needed and creates the driver, ASIOInit initialises
 * it, and the other calls reach it through driver(). Two flags record whether it was started and
 * has buffers, so that removeCurrentDriver can undo both before the release. They belong to the
 * single loaded driver and are cleared whenever it changes.
 */
#include "KT/KT/Rts/Asio/KT_Asio.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <new>

AsioDrivers* asioDrivers = nullptr;

namespace {

// What the host has asked of the loaded driver, so that ASIOExit can leave
// nothing running whatever the host did before.
bool g_started = false;
bool g_buffers = false;

// Registry strings need not be stored with a terminator, so one byte is held back for it. A value
// that does not fit, or is not plain REG_SZ, counts as absent.
bool readString(HKEY key, const char* value, char* out, DWORD size) {
  DWORD type = 0;
  DWORD bytes = size - 1;
  if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  out[bytes < size ? bytes : size - 1] = 0;
  return true;
}

// True when the class is registered as an in-process server whose file is
// there: a driver uninstalled without its registry entry is not listed.
bool serverExists(const char* clsidText) {
  char path[300];
  std::snprintf(path, sizeof path, "CLSID\\%s\\InprocServer32", clsidText);
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char file[MAX_PATH];
  // The null value name reads the key's default value, where COM keeps the server's path.
  const bool named = readString(key, nullptr, file, sizeof file);
  RegCloseKey(key);
  return named && GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES;
}

bool parseClsid(const char* text, CLSID* clsid) {
  wchar_t wide[64];
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 64) == 0) return false;
  return SUCCEEDED(CLSIDFromString(wide, clsid));
}

// Null both before the list exists and while no driver is loaded, so callers need one test.
IASIO* driver() { return asioDrivers ? asioDrivers->current() : nullptr; }

}  // namespace

AsioDrivers::AsioDrivers() {
  HKEY root;
  // Without the ASIO key the list simply stays empty.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", 0, KEY_READ, &root) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    char keyName[256];
    // The call overwrites keySize with the length of the name, so it is set afresh for each key.
    DWORD keySize = sizeof keyName;
    const LONG r = RegEnumKeyExA(root, i, keyName, &keySize, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    HKEY key;
    if (RegOpenKeyExA(root, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    char clsidText[64];
    char description[256];
    Entry e{};
    const bool haveClsid = readString(key, "CLSID", clsidText, sizeof clsidText);
    if (!readString(key, "Description", description, sizeof description)) {
      std::snprintf(description, sizeof description, "%s", keyName);
    }
    RegCloseKey(key);
    // An entry without a readable class id or an existing server file is left out, so indexes
    // count listed drivers, not registry keys.
    if (!haveClsid || !parseClsid(clsidText, &e.clsid) || !serverExists(clsidText)) continue;
    std::snprintf(e.name, sizeof e.name, "%s", description);
    m_drivers.push_back(e);
  }
  RegCloseKey(root);
}

AsioDrivers::~AsioDrivers() { removeCurrentDriver(); }

bool AsioDrivers::asioGetDriverName(int index, char* name, int size) const {
  if (index < 0 || index >= asioGetNumDev() || !name || size <= 0) return false;
  std::snprintf(name, static_cast<size_t>(size), "%s", m_drivers[static_cast<size_t>(index)].name);
  return true;
}

// The current driver goes first, so a null or unknown name leaves none loaded. Of two drivers with
// the same name the first listed is taken.
bool AsioDrivers::loadDriver(const char* name) {
  removeCurrentDriver();
  if (!name) return false;
  for (const Entry& e : m_drivers) {
    if (std::strcmp(e.name, name) != 0) continue;
    // Drivers are apartment-threaded servers; a thread that has COM set up
    // otherwise keeps it (RPC_E_CHANGED_MODE), and the creation tells.
    static thread_local bool comReady = false;
    // COM is set up per thread, hence the thread_local flag; a failed attempt is tried again at
    // the next load.
    if (!comReady) {
      const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      comReady = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
    }
    void* object = nullptr;
    // The class id is passed as the interface id too, so the pointer that comes back is already
    // the IASIO.
    if (FAILED(CoCreateInstance(e.clsid, nullptr, CLSCTX_INPROC_SERVER, e.clsid, &object)) || !object) {
      return false;
    }
    m_current = static_cast<IASIO*>(object);
    g_started = g_buffers = false;
    return true;
  }
  return false;
}

// Undoes the host's calls in reverse: stop, dispose of the buffers, release. Does nothing without
// a driver, so repeated calls do no harm.
void AsioDrivers::removeCurrentDriver() {
  if (!m_current) return;
  if (g_started) m_current->stop();
  if (g_buffers) m_current->disposeBuffers();
  g_started = g_buffers = false;
  m_current->Release();
  m_current = nullptr;
}

bool loadAsioDriver(const char* name) {
  // The registry is read only when the list is made; later loads use the same list.
  if (!asioDrivers) asioDrivers = new (std::nothrow) AsioDrivers;
  return asioDrivers && asioDrivers->loadDriver(name);
}

ASIOError ASIOInit(ASIODriverInfo* info) {
  IASIO* d = driver();
  if (!d || !info) return ASE_NotPresent;
  info->driverVersion = 0;
  info->name[0] = 0;
  info->errorMessage[0] = 0;
  // On failure the driver's message is fetched before the driver is released. The text goes
  // through a local buffer whose last byte is forced to zero, so errorMessage ends within its 124
  // bytes.
  if (d->init(info->sysRef) == ASIOFalse) {
    char text[124] = {};
    d->getErrorMessage(text);
    text[sizeof text - 1] = 0;
    std::memcpy(info->errorMessage, text, sizeof text);
    // A driver that does not initialise is of no further use.
    asioDrivers->removeCurrentDriver();
    return ASE_NotPresent;
  }
  char name[32] = {};
  d->getDriverName(name);
  name[sizeof name - 1] = 0;
  std::memcpy(info->name, name, sizeof name);
  info->driverVersion = d->getDriverVersion();
  return ASE_OK;
}

// Unloads the driver but keeps the list, so another can be loaded. Answers ASE_OK also when
// nothing was loaded.
ASIOError ASIOExit() {
  if (asioDrivers) asioDrivers->removeCurrentDriver();
  return ASE_OK;
}

ASIOError ASIOStart() {
  IASIO* d = driver();
  if (!d) return ASE_NotPresent;
  const ASIOError r = d->start();
  if (r == ASE_OK) g_started = true;
  return r;
}

ASIOError ASIOStop() {
  IASIO* d = driver();
  if (!d) return ASE_NotPresent;
  const ASIOError r = d->stop();
  // After a failed stop the flag stays set, and removeCurrentDriver tries once more.
  if (r == ASE_OK) g_started = false;
  return r;
}

ASIOError ASIOGetChannels(int32_t* inputs, int32_t* outputs) {
  IASIO* d = driver();
  return d ? d->getChannels(inputs, outputs) : ASE_NotPresent;
}

ASIOError ASIOGetBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) {
  IASIO* d = driver();
  return d ? d->getBufferSize(minimum, maximum, preferred, granularity) : ASE_NotPresent;
}

ASIOError ASIOCanSampleRate(ASIOSampleRate rate) {
  IASIO* d = driver();
  return d ? d->canSampleRate(rate) : ASE_NotPresent;
}

ASIOError ASIOSetSampleRate(ASIOSampleRate rate) {
  IASIO* d = driver();
  return d ? d->setSampleRate(rate) : ASE_NotPresent;
}

ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info) {
  IASIO* d = driver();
  return d ? d->getChannelInfo(info) : ASE_NotPresent;
}

ASIOError ASIOCreateBuffers(ASIOBufferInfo* infos, int32_t count, int32_t size, ASIOCallbacks* callbacks) {
  IASIO* d = driver();
  if (!d) return ASE_NotPresent;
  if (g_buffers) ASIODisposeBuffers();
  const ASIOError r = d->createBuffers(infos, count, size, callbacks);
  if (r == ASE_OK) g_buffers = true;
  return r;
}

ASIOError ASIODisposeBuffers() {
  IASIO* d = driver();
  if (!d) return ASE_NotPresent;
  // Buffers must not go while the driver may still be switching them, so a running driver is
  // stopped first.
  if (g_started) ASIOStop();
  const ASIOError r = d->disposeBuffers();
  // Cleared even when the driver reports an error, so that unloading does not dispose a second
  // time.
  g_buffers = false;
  return r;
}
