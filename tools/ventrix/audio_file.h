// Audio files through libsndfile: reading the first channel of any file it
// knows, and writing a stereo file that appears under its name only once it
// is complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sf_private_tag;

namespace ventrix {

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool open(const std::string& path, std::string& error);
  // Reads up to frames frames; writes their first channel into mono.
  // Returns the number read, 0 at the end, -1 on a read error.
  int64_t read(float* mono, int32_t frames);

  int32_t rate() const { return rate_; }
  int32_t channels() const { return channels_; }
  int32_t format() const { return format_; }
  int64_t frames() const { return frames_; }
  // The file holds less than its header says: it was cut short.
  bool cutShort() const;

 private:
  sf_private_tag* file_ = nullptr;
  int32_t rate_ = 0;
  int32_t channels_ = 0;
  int32_t format_ = 0;
  int64_t frames_ = 0;
  std::vector<float> interleaved_;
};

class OutputFile {
 public:
  OutputFile() = default;
  // A file that was not committed is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // format: a libsndfile major format and subtype; 2 channels.
  bool create(const std::string& path, int32_t format, int32_t rate, std::string& error);
  bool write(const float* left, const float* right, int32_t frames, std::string& error);
  // Closes the file and gives it its name.
  bool commit(std::string& error);
  void discard();

 private:
  sf_private_tag* file_ = nullptr;
  std::string path_;
  std::string target_;  // path_ with its links followed
  std::string temp_;
  bool direct_ = false;  // a device or FIFO, written into directly
  std::vector<float> interleaved_;
};

// The stereo format an output takes for an input of the given format: the
// same family and, where the family allows it, the same sample encoding.
int32_t stereoFormatFor(int32_t inputFormat, int32_t rate);

// The stereo format for an output path: the family its extension names
// (".wav", ".flac", ".ogg", ".mp3", ...), with the input's sample encoding
// where that family allows it. 0 and error set for an extension that names
// no family the library writes.
int32_t stereoFormatForPath(const std::string& path, int32_t inputFormat, int32_t rate, std::string& error);

// Writes a complete 24-bit stereo WAV file the same safe way.
bool writeWav(const std::string& path, const std::vector<float>& left, const std::vector<float>& right,
              int32_t rate, std::string& error);

}  // namespace ventrix
