#include "tools/ventrix/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "tools/ventrix/file_access.h"
#include "tools/ventrix/stop_signals.h"

namespace ventrix {

InputFile::~InputFile() {
  if (file_) sf_close(file_);
}

bool InputFile::open(const std::string& path, std::string& error) {
  const int fd = openRegularInput(path, error);
  if (fd < 0) return false;
  SF_INFO info{};
  file_ = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!file_) {
    error = "cannot read " + path + ": " + sf_strerror(nullptr);
    return false;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    error = "cannot read " + path + ": no audio in it";
    return false;
  }
  rate_ = info.samplerate;
  channels_ = info.channels;
  format_ = info.format;
  frames_ = info.frames;
  return true;
}

bool InputFile::cutShort() const {
  if (!file_) return false;
  // The library notes a chunk whose stated size runs past the end of the
  // file as "NAME : stated (should be actual)".
  char log[8192] = {};
  sf_command(file_, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* at = log; (at = std::strstr(at, "(should be ")) != nullptr; at += 11) {
    const char* line = at;
    while (line > log && line[-1] != '\n') --line;
    const char* colon = std::strchr(line, ':');
    if (!colon || colon > at) continue;
    const long long stated = std::strtoll(colon + 1, nullptr, 10);
    const long long actual = std::strtoll(at + 11, nullptr, 10);
    if (stated > actual) return true;
  }
  return false;
}

int64_t InputFile::read(float* mono, int32_t frames) {
  if (!file_) return -1;
  interleaved_.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels_));
  sf_count_t got = sf_readf_float(file_, interleaved_.data(), frames);
  if (got < 0) return -1;
  if (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR) return -1;
  for (sf_count_t i = 0; i < got; ++i) mono[i] = interleaved_[static_cast<size_t>(i * channels_)];
  return got;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& path, int32_t format, int32_t rate, std::string& error) {
  discard();
  path_ = path;
  OutputTarget target;
  if (!resolveOutput(path, target, error)) return false;
  target_ = target.path;
  direct_ = target.direct;
  // Written beside the target so that the final rename stays on one file
  // system. A device or FIFO is not replaced: the finished file is copied
  // into it (the formats need to seek while writing, which a FIFO cannot).
  const int fd = createTemporaryBeside(direct_ ? scratchPath() : target_, temp_, error);
  if (fd < 0) return false;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (!file_) {
    error = "cannot write " + path + ": " + sf_strerror(nullptr);
    ::close(fd);
    discard();
    return false;
  }
  // Float input beyond full scale is clipped, not wrapped, in integer files.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return true;
}

bool OutputFile::write(const float* left, const float* right, int32_t frames, std::string& error) {
  interleaved_.resize(static_cast<size_t>(frames) * 2);
  for (int32_t i = 0; i < frames; ++i) {
    interleaved_[2 * static_cast<size_t>(i)] = left[i];
    interleaved_[2 * static_cast<size_t>(i) + 1] = right[i];
  }
  if (sf_writef_float(file_, interleaved_.data(), frames) != frames) {
    error = "cannot write " + path_ + ": " + sf_strerror(file_);
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (!file_) {
    error = "cannot write " + path_;
    return false;
  }
  int rc = sf_close(file_);
  file_ = nullptr;
  if (rc != 0) {
    error = "cannot write " + path_ + ": " + sf_error_number(rc);
    discard();
    return false;
  }
  if (direct_) {
    const bool copied = copyInto(temp_, target_, error);
    if (!copied) error = stopRequested() ? "interrupted; " + path_ + " was not written" : "cannot write " + path_ + ": " + error;
    discard();
    return copied;
  }
  // Onto the link's target, so that a link stays a link.
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = "cannot write " + path_ + ": the finished file could not be given its name";
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

void OutputFile::discard() {
  if (file_) {
    sf_close(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

int32_t stereoFormatFor(int32_t inputFormat, int32_t rate) {
  const int32_t major = inputFormat & SF_FORMAT_TYPEMASK;
  const int32_t sub = inputFormat & SF_FORMAT_SUBMASK;
  SF_INFO probe{};
  probe.samplerate = rate;
  probe.channels = 2;
  for (int32_t candidate : {major | sub, major | SF_FORMAT_PCM_24, major | SF_FORMAT_VORBIS,
                            major | SF_FORMAT_PCM_16}) {
    probe.format = candidate;
    if (sf_format_check(&probe)) return candidate;
  }
  // A family that cannot hold stereo at this rate: a plain WAV file.
  return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
}

namespace {
std::string lowerExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}
}  // namespace

int32_t stereoFormatForPath(const std::string& path, int32_t inputFormat, int32_t rate, std::string& error) {
  const std::string ext = lowerExtension(path);
  // Names the library's table does not give as extensions.
  static const struct {
    const char* ext;
    int32_t major;
  } kAliases[] = {{"aif", SF_FORMAT_AIFF}, {"aiff", SF_FORMAT_AIFF}, {"ogg", SF_FORMAT_OGG},
                   {"opus", SF_FORMAT_OGG}, {"mp3", SF_FORMAT_MPEG}};
  int32_t major = 0;
  for (const auto& a : kAliases) {
    if (ext == a.ext) major = a.major;
  }
  std::string known;
  std::set<std::string> listed = {".ogg", ".mp3", ".opus"};  // several formats share an extension
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || !info.extension) continue;
    const std::string item = std::string(".") + info.extension;
    if (listed.insert(item).second) known += std::string(known.empty() ? "" : ", ") + item;
    if (!major && ext == info.extension) major = info.format & SF_FORMAT_TYPEMASK;
  }
  if (!major) {
    error = (ext.empty() ? std::string("the output name has no extension") : "unknown output extension '." + ext + "'") +
            " (one of .ogg, .mp3, .opus, " + known + ")";
    return 0;
  }
  const int32_t sub = inputFormat & SF_FORMAT_SUBMASK;
  SF_INFO probe{};
  probe.samplerate = rate;
  probe.channels = 2;
  const int32_t subs[] = {sub, SF_FORMAT_PCM_24, ext == "opus" ? SF_FORMAT_OPUS : SF_FORMAT_VORBIS,
                          SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT};
  for (int32_t s : subs) {
    probe.format = major | s;
    if (sf_format_check(&probe)) return probe.format;
  }
  error = "cannot write stereo at " + std::to_string(rate) + " Hz as ." + ext;
  return 0;
}

bool writeWav(const std::string& path, const std::vector<float>& left, const std::vector<float>& right,
              int32_t rate, std::string& error) {
  OutputFile out;
  if (!out.create(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, rate, error)) return false;
  if (!out.write(left.data(), right.data(), static_cast<int32_t>(left.size()), error)) return false;
  return out.commit(error);
}

}  // namespace ventrix
