// Preset files: the product string with its zero byte, then the 32 value
// words, little-endian.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Win.h"
#include "KT/KT_interp.h"
#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_App_save.h"
#include "plugin/app/KT_Application.h"

using kt_app::obj;

namespace {

constexpr const char* kCannotOpen = "Cannot open this file.";
constexpr const char* kBadContent = "Bad content in preset file.";
constexpr const char* kCannotReadHeader = "Cannot read header in preset file.";
constexpr const char* kWrongHeader = "Wrong header in preset file.";
constexpr const char* kCannotReadParams = "Cannot read params from preset file.";
constexpr const char* kCannotOpenSave = "Cannot open preset file.";
constexpr const char* kCannotWriteHeader = "Cannot write header to preset file.";
constexpr const char* kCannotWriteParams = "Cannot write params to preset file.";

static_assert(KT_Application::productLength == sizeof("Northbank Audio Ventrix"));
static_assert(KT_Application::productLength <= 256, "the loader reads the header into 256 bytes");

void showError(const char* message) {
  if (message) KT_message_box("Error", message, KT_MESSAGE_ERROR);
}

}  // namespace

const char* KT_Application::loadPresetStream(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) != static_cast<long>(presetSize)) return kBadContent;
  uint8_t bytes[presetSize] = {};
  if (std::fseek(file, 0, SEEK_SET) != 0) return kCannotReadHeader;
  const std::size_t n = std::fread(bytes, 1, presetSize, file);
  if (n < productLength) return kCannotReadHeader;
  if (n == presetSize) return loadPresetBytes(bytes, n);
  // A read that failed part way loads the values before the failure.
  if (std::memcmp(bytes, productString, productLength) != 0) return kWrongHeader;
  const auto count = static_cast<int32_t>((n - productLength) / 4);
  return applyPresetWords(bytes + productLength, count) ? kCannotReadParams : kBadContent;
}

std::vector<uint8_t> KT_Application::presetBytes() const {
  std::vector<uint8_t> out(productString, productString + productLength);
  for (const Param* p : params) {
    const uint32_t w = p->word();
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(w >> shift));
  }
  return out;
}

const char* KT_Application::loadPresetBytes(const uint8_t* data, std::size_t size, bool asEdits) {
  if (!data || size != presetSize) return kBadContent;
  if (std::memcmp(data, productString, productLength) != 0) return kWrongHeader;
  return applyPresetWords(data + productLength, numParams, asEdits) ? nullptr : kBadContent;
}

bool KT_Application::applyPresetWords(const uint8_t* data, int32_t count, bool asEdits) {
  uint32_t words[numParams] = {};
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* b = data + 4 * static_cast<std::size_t>(i);
    words[i] = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
  }
  // Every word is checked before any is applied: a file with a value no
  // parameter can take changes nothing.
  for (int32_t i = 0; i < count; ++i) {
    if (params[i]->kind == KIND_REAL && !std::isfinite(std::bit_cast<float>(words[i]))) return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    Param& p = *params[i];
    uint32_t w = words[i];
    // Out-of-range values are taken as the nearer end of the range; a
    // switch is on for any word but 0.
    if (p.kind == KIND_REAL) w = std::bit_cast<uint32_t>(p.clampToRange(std::bit_cast<float>(w)));
    if (p.kind == KIND_SWITCH) w = w != 0 ? 1u : 0u;
    p.setWord(w);
    if (!asEdits) {
      p.changed();
      continue;
    }
    // Each loaded value is a whole edit for the host.
    markEdit(p.index, EDIT_BEGIN);
    p.notify(p.notifyDat());
    markEdit(p.index, EDIT_END);
  }
  return true;
}

namespace {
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
    message = loadPresetStream(file);
    std::fclose(file);
  }
  showError(message);
  return message;
}

const char* KT_Application::savePresetFile(const char* path) {
  const char* message = nullptr;
  kt_app::SaveTarget target(path);
  std::FILE* file = target.open();
  // Unbuffered, so that each write reports its own failure.
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  if (!file) {
    message = kCannotOpenSave;
  } else if (std::fwrite(productString, productLength, 1, file) != 1) {
    message = kCannotWriteHeader;
  } else {
    for (const Param* p : params) {
      uint32_t w = p->word();
      unsigned char bytes[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
      if (std::fwrite(bytes, sizeof bytes, 1, file) != 1) {
        message = kCannotWriteParams;
        break;
      }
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

void kt_app::Param::runPresetButton(bool saving) const {
  if (saving) {
    app->withButton(KT_Application::W_SAVE, &KT_Application::savePreset);
  } else {
    app->withButton(KT_Application::W_LOAD, &KT_Application::loadPreset);
  }
}

void kt_app::LoadParam::notify(void*) { runPresetButton(false); }

void kt_app::SaveParam::notify(void*) { runPresetButton(true); }
