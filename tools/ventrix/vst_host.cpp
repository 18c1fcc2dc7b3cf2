/*
 * Loads a VST 2 module, forwards calls to the plug-in through the function pointers of its AEffect
 * and answers the questions it asks back. load has to succeed first: without an effect, dispatch
 * and the parameter and audio calls do nothing or return zero. start and stop bracket processing,
 * and close stops a running effect before closing it. callback finds its host through g_loading
 * while the entry point runs and through the effect's user field afterwards. findModule is
 * separate and only picks the path to load.
 */
#include "tools/ventrix/vst_host.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace ventrix {
namespace {
// The host being constructed: the plug-in calls back before the host knows
// its AEffect.
thread_local VstHost* g_loading = nullptr;

// stat follows symbolic links, so a link to a module counts while a directory does not.
bool isFile(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "/a/b" gives "/a" and "b" gives ".". "/b" gives an empty string, which still works as a prefix
// because callers add "/" themselves.
std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// readlink does not terminate the buffer, so the string is built from the returned length. Where
// the link cannot be read, the path the program was started with has to do.
std::string selfPath(const std::string& programPath) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return programPath;
}
}  // namespace

VstHost::~VstHost() { close(); }

// host can be null here, when the effect carries no user pointer and no load is under way on this
// thread, so each case that uses it checks first. Opcodes not listed are answered with 0.
intptr_t VstHost::callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float) {
  VstHost* host = g_loading;
  if (effect && effect->user) host = static_cast<VstHost*>(effect->user);
  switch (opcode) {
    case audioMasterVersion:
      return vst2::kVstVersion;
    case audioMasterCurrentId:
      return effect ? effect->uniqueID : 0;
    case audioMasterSizeWindow:
      if (host) {
        // The width arrives in index and the height in value. The request is only recorded for the
        // caller to query; no window is resized here.
        host->requestedWidth_ = index;
        host->requestedHeight_ = static_cast<int32_t>(value);
      }
      return 1;
    case audioMasterGetSampleRate:
      return host ? static_cast<intptr_t>(host->sampleRate_) : 44100;
    case audioMasterGetBlockSize:
      return host ? host->blockSize_ : 512;
    case audioMasterGetVendorString:
      if (ptr) std::strcpy(static_cast<char*>(ptr), "Northbank Audio");
      return 1;
    case audioMasterGetProductString:
      if (ptr) std::strcpy(static_cast<char*>(ptr), "ventrix");
      return 1;
    case audioMasterGetVendorVersion:
      return 1000;
    default:
      return 0;
  }
}

bool VstHost::load(const std::string& modulePath) {
  close();
  // RTLD_NOW makes an unresolved symbol fail here with a message instead of in the middle of a
  // render; RTLD_LOCAL keeps the module's symbols from satisfying those of later loads.
  module_ = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    const char* why = ::dlerror();
    error_ = "cannot load the plug-in module " + modulePath + ": " + (why ? why : "unknown error");
    return false;
  }
  auto entry = reinterpret_cast<VstPluginMainProc>(::dlsym(module_, "VSTPluginMain"));
  // Older VST 2 plug-ins export their entry point as "main".
  if (!entry) entry = reinterpret_cast<VstPluginMainProc>(::dlsym(module_, "main"));
  if (!entry) {
    error_ = modulePath + " is not a VST 2 plug-in (no entry point)";
    close();
    return false;
  }
  // Set only around the entry call, since user is not filled in until it has returned.
  g_loading = this;
  AEffect* e = entry(&VstHost::callback);
  g_loading = nullptr;
  if (!e || e->magic != vst2::kEffectMagic) {
    error_ = "the plug-in in " + modulePath + " refused to start";
    close();
    return false;
  }
  e->user = this;
  effect_ = e;
  return true;
}

// effect_ must stay set until effClose has been sent, because stop and dispatch both work through
// it. After a failed load it is null and only the handle is forgotten.
void VstHost::close() {
  if (effect_) {
    stop();
    dispatch(effClose);
    effect_ = nullptr;
  }
  // The module itself stays loaded, as hosts keep them: the font and window
  // libraries it brings keep process-wide state that unloading would strand.
  module_ = nullptr;
}

intptr_t VstHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

// The two fields are stored before the first dispatch, so a plug-in that asks for rate or block
// size during effOpen already gets the new values. Both are also sent before processing is
// switched on.
void VstHost::start(float sampleRate, int32_t blockSize) {
  sampleRate_ = sampleRate;
  blockSize_ = blockSize;
  dispatch(effOpen);
  dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
  dispatch(effSetBlockSize, 0, blockSize);
  dispatch(effMainsChanged, 0, 1);
  dispatch(effStartProcess);
  running_ = true;
}

void VstHost::stop() {
  // Lets close call this whether or not start ever ran; the shutdown then mirrors start in reverse
  // order.
  if (!running_) return;
  dispatch(effStopProcess);
  dispatch(effMainsChanged, 0, 0);
  running_ = false;
}

int32_t VstHost::numParams() const { return effect_ ? effect_->numParams : 0; }

// size must be at least 1. The result is cut to size - 1 characters, and the zeroed buffer makes
// an unanswered opcode an empty string.
std::string VstHost::text(int32_t opcode, int32_t index, size_t size) {
  // Generous room: a plug-in that writes past its field must not corrupt us.
  std::vector<char> buf(size + 256, 0);
  dispatch(opcode, index, 0, buf.data());
  buf[size - 1] = 0;
  return std::string(buf.data());
}

std::string VstHost::paramName(int32_t index) { return text(effGetParamName, index, vst2::kMaxParamStrLen); }
std::string VstHost::paramLabel(int32_t index) { return text(effGetParamLabel, index, vst2::kMaxParamStrLen); }
std::string VstHost::paramDisplay(int32_t index) {
  return text(effGetParamDisplay, index, vst2::kMaxParamStrLen);
}
std::string VstHost::effectName() { return text(effGetEffectName, 0, vst2::kMaxEffectNameLen); }
std::string VstHost::vendorString() { return text(effGetVendorString, 0, vst2::kMaxVendorStrLen); }
std::string VstHost::productString() { return text(effGetProductString, 0, vst2::kMaxProductStrLen); }

float VstHost::getParameter(int32_t index) { return effect_ ? effect_->getParameter(effect_, index) : 0.0f; }

void VstHost::setParameter(int32_t index, float value) {
  if (effect_) effect_->setParameter(effect_, index, value);
}

void VstHost::process(const float* input, float* left, float* right, int32_t frames) {
  if (!effect_) return;
  // Both input channels point at the same mono samples. The cast is there because the VST
  // signature takes non-const pointers.
  float* inputs[2] = {const_cast<float*>(input), const_cast<float*>(input)};
  float* outputs[2] = {left, right};
  effect_->processReplacing(effect_, inputs, outputs, frames);
}

std::string findModule(const std::string& programPath) {
  const char* fixed = std::getenv("VENTRIX_PLUGIN");
  // Returned without checking that it exists, so a wrong override fails in load rather than
  // falling through to another copy.
  if (fixed && *fixed) return fixed;
  const std::string name = "Ventrix.so";
  std::string bin = dirOf(selfPath(programPath));
  std::vector<std::string> candidates = {
      bin + "/" + name,
      bin + "/../../plugin/vst/" + name,  // build tree
      bin + "/../lib/vst/" + name,        // install tree
  };
  if (const char* home = std::getenv("HOME")) candidates.push_back(std::string(home) + "/.vst/" + name);
  if (const char* path = std::getenv("VST_PATH")) {
    std::string list = path;
    size_t start = 0;
    // "/a::/b" yields "/a" and "/b", as empty entries are skipped. The <= admits the empty rest
    // after a trailing colon, which then ends the loop.
    while (start <= list.size()) {
      size_t colon = list.find(':', start);
      std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!dir.empty()) candidates.push_back(dir + "/" + name);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  candidates.push_back("/usr/local/lib/vst/" + name);
  candidates.push_back("/usr/lib/vst/" + name);
  // The first existing file wins, so the order of insertion above is the order of precedence.
  for (const std::string& c : candidates) {
    if (isFile(c)) return c;
  }
  return {};
}

}  // namespace ventrix
