// Preset files: a header, then the values by the parameters' identifiers
// (KT_App_preset_format.h); files of the first release load as they did.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Win.h"
#include "KT/KT/gui/KT_Win_System.h"
#include "KT/KT_interp.h"
#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_App_preset_format.h"
#include "plugin/app/KT_App_save.h"
#include "plugin/app/KT_Application.h"

using kt_app::obj;
namespace preset = kt_app::preset;

namespace {

constexpr const char* kCannotOpen = "Cannot open this file.";
constexpr const char* kCannotOpenSave = "Cannot open preset file.";
constexpr const char* kCannotWriteHeader = "Cannot write header to preset file.";
constexpr const char* kCannotWriteParams = "Cannot write params to preset file.";

static_assert(KT_Application::productLength == sizeof("Northbank Audio Ventrix"));
static_assert(preset::kProductString == std::string_view(KT_Application::productString, KT_Application::productLength),
              "files of the first release begin with the product string");
static_assert(std::size(preset::kFirstRelease) <= KT_Application::numParams);

void showError(const char* message) {
  if (message) KT_message_box("Error", message, KT_MESSAGE_ERROR);
}

// The index of a parameter identifier, or -1.
int32_t indexOfId(std::string_view id) {
  for (int32_t i = 0; i < KT_Application::numParams; ++i) {
    if (kt_app::kParamIds[static_cast<std::size_t>(i)].view() == id) return i;
  }
  return -1;
}

}  // namespace

const char* KT_Application::loadPresetStream(std::FILE* file, const std::string& name) {
  presetNote_.clear();
  if (std::fseek(file, 0, SEEK_END) != 0) return preset::kBadContent;
  const long size = std::ftell(file);
  if (size < 0 || static_cast<unsigned long>(size) > preset::kMaxSize) return preset::kBadContent;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  if (std::fseek(file, 0, SEEK_SET) != 0) return preset::kCannotReadHeader;
  const std::size_t n = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
  // A read that failed part way loads the values before the failure.
  return takePreset(preset::decode(bytes.data(), n, n == bytes.size()), true, name);
}

std::vector<uint8_t> KT_Application::presetBytes() const {
  std::vector<preset::Value> values;
  for (const Param* p : params) values.push_back({kt_app::kParamIds[static_cast<std::size_t>(p->index)].view(), p->word()});
  return preset::encode(values);
}

const char* KT_Application::loadPresetBytes(const uint8_t* data, std::size_t size, bool asEdits) {
  presetNote_.clear();
  if (!data || size > preset::kMaxSize) return preset::kBadContent;
  return takePreset(preset::decode(data, size), asEdits);
}

const char* KT_Application::takePreset(const preset::Decoded& d, bool asEdits, const std::string& file) {
  presetNote_.clear();
  if (d.message && d.message != preset::kCannotReadParams) return d.message;
  // The values by index. A complete preset sets every parameter: those it
  // has no value for (it is older than this build) go back to their
  // defaults. Values for parameters this build does not have are skipped.
  bool taken[numParams] = {};
  uint32_t words[numParams] = {};
  std::string skipped;
  for (const preset::Value& v : d.values) {
    const int32_t i = indexOfId(v.id);
    if (i < 0) {
      skipped += (skipped.empty() ? "" : ", ") + std::string(v.id);
      continue;
    }
    taken[i] = true;
    words[i] = v.word;
  }
  if (!d.message) {
    for (int32_t i = 0; i < numParams; ++i) {
      if (taken[i]) continue;
      const kt_app::ParamRow& r = kt_app::rowOfIndex(i);
      const float value = r.defaults[i - kt_app::firstIndex(kt_app::groupOf(r))];
      words[i] = r.kind == KIND_SWITCH ? (value != 0.0f ? 1u : 0u) : std::bit_cast<uint32_t>(value);
      taken[i] = true;
    }
  }
  // Every word is checked before any is applied: a file with a value no
  // parameter can take changes nothing.
  for (int32_t i = 0; i < numParams; ++i) {
    if (taken[i] && params[i]->kind == KIND_REAL && !std::isfinite(std::bit_cast<float>(words[i]))) {
      return preset::kBadContent;
    }
  }
  // The values the preset leaves the parameters with; those it has none for
  // (a read that stopped early) keep theirs.
  kt_app::Session::Words result{};
  for (int32_t i = 0; i < numParams; ++i) {
    const Param& p = *params[i];
    uint32_t w = taken[i] ? words[i] : p.word();
    // Out-of-range values are taken as the nearer end of the range; a
    // switch is on for any word but 0.
    if (p.kind == KIND_REAL) w = std::bit_cast<uint32_t>(p.clampToRange(std::bit_cast<float>(w)));
    if (p.kind == KIND_SWITCH) w = w != 0 ? 1u : 0u;
    result[static_cast<std::size_t>(i)] = w;
  }
  if (asEdits) {
    // The user's load: a step of the history, the file's name shown, each
    // value a whole edit for the host.
    kt_app::Session::Preset loaded = session_.preset();
    const int32_t program = programOf(result);
    loaded.program = program >= 0 ? program : loaded.program;
    loaded.file = program >= 0 ? std::string() : file;
    loaded.values = result;
    session_.load(loaded);
  } else {
    for (int32_t i = 0; i < numParams; ++i) {
      if (params[i]->word() == result[static_cast<std::size_t>(i)]) continue;
      params[i]->setWord(result[static_cast<std::size_t>(i)]);
      params[i]->changed();
    }
    // The host's state: a program when it holds one's values, else the
    // preset shown before, marked as changed.
    const int32_t program = programOf(result);
    if (program >= 0) session_.setPreset(programPreset(program));
  }
  widgetChanged(PENDING_SESSION);
  if (!skipped.empty()) {
    constexpr std::size_t kLongest = 120;
    if (skipped.size() > kLongest) skipped = skipped.substr(0, skipped.rfind(", ", kLongest)) + ", ...";
    presetNote_ = "The preset is from a newer version of Ventrix; its values for " + skipped +
                  " were left out: this version has no such parameter.";
  }
  return d.message;
}

namespace {
// What a loaded file shows as the preset's name: its name without the
// folder and the extension.
std::string nameOfFile(const char* path) {
  std::string name = path ? path : "";
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::string extension = std::string(".") + KT_Application::presetExtension;
  if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
    name.resize(name.size() - extension.size());
  }
  return name.empty() ? "preset" : name;
}

// Opens a preset for reading. Only a regular file can be a preset: a FIFO
// or device would hold the reader for ever, so it is not waited for.
std::FILE* openPreset(const char* path) {
#if defined(_WIN32)
  return std::fopen(path, "rb");
#else
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  if (!file) ::close(fd);
  return file;
#endif
}
}  // namespace

const char* KT_Application::loadPresetFile(const char* path) {
  const char* message = nullptr;
  std::FILE* file = openPreset(path);
  if (!file) {
    message = kCannotOpen;
  } else {
    message = loadPresetStream(file, nameOfFile(path));
    std::fclose(file);
  }
  showError(message);
  if (!message && !presetNote_.empty()) KT_message_box("Preset", presetNote_.c_str(), KT_MESSAGE_INFO);
  return message;
}

const char* KT_Application::savePresetFile(const char* path) {
  const char* message = nullptr;
  const std::vector<uint8_t> bytes = presetBytes();
  kt_app::SaveTarget target(path);
  std::FILE* file = target.open();
  // Unbuffered, so that each write reports its own failure.
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  if (!file) {
    message = kCannotOpenSave;
  } else if (std::fwrite(bytes.data(), preset::kHeaderSize, 1, file) != 1) {
    message = kCannotWriteHeader;
  } else {
    // A value at a time: its identifier's length, the identifier, the word.
    for (std::size_t at = preset::kHeaderSize; at < bytes.size();) {
      const std::size_t record = 1 + std::size_t{bytes[at]} + 4;
      if (std::fwrite(bytes.data() + at, record, 1, file) != 1) {
        message = kCannotWriteParams;
        break;
      }
      at += record;
    }
  }
  // A write error may only show when the buffered bytes go out.
  if (file && std::fclose(file) != 0 && !message) message = kCannotWriteParams;
  if (!message && !target.commit()) message = kCannotOpenSave;
  showError(message);
  return message;
}

void KT_Application::loadPreset() {
  if (const char* path = dialog.open()) {
    loadPresetFile(path);
  } else {
    showDialogUnavailable();
  }
}

void KT_Application::savePreset() {
  if (const char* path = dialog.save()) {
    savePresetFile(path);
  } else {
    showDialogUnavailable();
  }
}

// A message box may have nowhere to show either (it uses the same desktop
// tools), so the editor itself says what is missing, in its title line.
void KT_Application::showDialogUnavailable() {
  const char* why = dialog.unavailable();
  KT_Wid* title = widgets[W_TITLE];
  if (!why || !title) return;
  KT_exec("KT_Wid_Text %o -text %s", obj(title), why);
  title->update();
  title->redraw();
}

// The button shows pressed while its dialog runs. The dialog took the
// release and the pointer movements, so the window forgets its capture.
void KT_Application::withButton(int slot, void (KT_Application::*run)()) {
  KT_Wid* button = widgets[slot];
  if (button) KT_exec("KT_Wid_Butt %o -val %i", obj(button), 1);
  (this->*run)();
  if (button) KT_exec("KT_Wid_Butt %o -val %i", obj(button), 0);
  if (window) {
    window->captured = nullptr;
    window->hovered = nullptr;
  }
}

// The host turns a hosted editor on its user-interface thread, which must
// not stop until the user answers: there the dialog runs beside it, where
// the platform's can, and its answer is taken at a later turn.
bool KT_Application::presetDialogWithoutWaiting() const {
  const auto* sys = dynamic_cast<const KT_Win_System*>(window);
  return sys && sys->hosted() && dialog.canBegin();
}

void KT_Application::runPresetButton(bool saving) {
  // One dialog at a time: a press while one is open leaves it be.
  if (dialog.waiting()) return;
  const int slot = saving ? W_SAVE : W_LOAD;
  if (!presetDialogWithoutWaiting()) {
    withButton(slot, saving ? &KT_Application::savePreset : &KT_Application::loadPreset);
    return;
  }
  KT_Wid* button = widgets[slot];
  if (button) KT_exec("KT_Wid_Butt %o -val %i", obj(button), 1);
  if (dialog.begin(saving)) {
    presetSaving_ = saving;
    return;
  }
  showDialogUnavailable();
  if (button) KT_exec("KT_Wid_Butt %o -val %i", obj(button), 0);
}

void KT_Application::takePresetAnswer() {
  if (!dialog.waiting() || !onEditorThread()) return;
  const char* path = nullptr;
  if (!dialog.answered(path)) return;
  if (path) {
    if (presetSaving_) savePresetFile(path);
    else loadPresetFile(path);
  } else {
    showDialogUnavailable();
  }
  // The editor kept its pointer meanwhile: its capture and hover stand.
  if (KT_Wid* button = widgets[presetSaving_ ? W_SAVE : W_LOAD]) KT_exec("KT_Wid_Butt %o -val %i", obj(button), 0);
}

void KT_Application::endPresetDialog() {
  if (!dialog.waiting()) return;
  dialog.end();
  if (KT_Wid* button = widgets[presetSaving_ ? W_SAVE : W_LOAD]) KT_exec("KT_Wid_Butt %o -val %i", obj(button), 0);
}

void kt_app::Param::runPresetButton(bool saving) const { app->runPresetButton(saving); }

void kt_app::LoadParam::notify(void*) { runPresetButton(false); }

void kt_app::SaveParam::notify(void*) { runPresetButton(true); }
