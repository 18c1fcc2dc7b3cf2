#include "tools/ktsh/file_run.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Sample.h"
#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_interp.h"
#include "tools/common/progress_bar.h"

namespace ktsh {

namespace {

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}


}  // namespace

class InputSound {
 public:
  ~InputSound() {
    if (file) sf_close(file);
  }
  SNDFILE* file = nullptr;
  SF_INFO info{};
};

FileSession::FileSession() = default;
FileSession::~FileSession() { delete in_; }

int FileSession::rate() const { return in_ ? in_->info.samplerate : 0; }

bool FileSession::open(const FileRun& run, std::string& error) {
  run_ = run;
  if (run.output.empty()) {
    error = "an input file needs an output file (-o OUT)";
    return false;
  }
  struct stat st{};
  if (stat(run.input.c_str(), &st) != 0) {
    error = "cannot open '" + run.input + "': no such file";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "'" + run.input + "' is not a regular file";
    return false;
  }
  if (sameFile(run.input, run.output)) {
    error = "the output file is the input file";
    return false;
  }
  in_ = new InputSound;
  in_->file = sf_open(run.input.c_str(), SFM_READ, &in_->info);
  if (!in_->file) {
    error = "cannot read '" + run.input + "': " + sf_strerror(nullptr);
    return false;
  }
  if (in_->info.channels > 1) {
    std::fprintf(stderr, "ktsh: '%s' has %d channels; only the first is used\n", run.input.c_str(),
                 in_->info.channels);
  }
  return true;
}

bool FileSession::process(Shell& shell, std::string& error) {
  KT_Soundpipe* pipe = shell.pipe();
  KT_Object* inObject = shell.named("in");
  KT_Object* outObject = shell.named("out");
  if (!pipe) {
    error = "the script left no KT_Soundpipe that can run the file (a pipe one of whose buffers was deleted cannot)";
    return false;
  }
  if (!isA(inObject, KT_Buffer_descriptor) || !isA(outObject, KT_Buffer_descriptor)) {
    error = "the script must name its input and output buffers $in and $out";
    return false;
  }
  auto* inBuffer = static_cast<KT_Buffer*>(inObject);
  auto* outBuffer = static_cast<KT_Buffer*>(outObject);
  const int32_t block = pipe->blockLength.load();
  if (block <= 0) {
    error = "the pipe's block length is 0; give it one with -bl";
    return false;
  }
  if (inBuffer->capacity < block || outBuffer->capacity < block) {
    error = "$in and $out must hold a block of the pipe (create them after the pipe's -bl)";
    return false;
  }

  const int rate = in_->info.samplerate;
  for (KT_Chain_Item* item = pipe->effects.first(); !pipe->effects.isEnd(item); item = item->next) {
    auto* effect = static_cast<KT_Effect*>(item->data);
    if (effect->clock.load() == 0) KT_exec("KT_Effect %o -clock %i", static_cast<void*>(effect), rate);
  }

  SF_INFO outInfo{};
  outInfo.samplerate = rate;
  outInfo.channels = 1;
  outInfo.format = in_->info.format;
  if (!sf_format_check(&outInfo)) {
    error = "the input's format cannot be written back as one channel";
    return false;
  }
  const std::string temp = run_.output + ".part-" + std::to_string(getpid());
  SNDFILE* out = sf_open(temp.c_str(), SFM_WRITE, &outInfo);
  if (!out) {
    error = "cannot create '" + run_.output + "': " + sf_strerror(nullptr);
    return false;
  }
  // Beyond full scale an integer file is clipped, not wrapped (the tool's way).
  sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);

  const int channels = in_->info.channels;
  // Integer files too go through floats, as a host hands them to the
  // plug-in and as the ventrix tool writes what the plug-in gives back: the
  // script's output is then the plug-in's, word for word, in every format.
  std::vector<float> floats(static_cast<std::size_t>(block) * channels);
  std::vector<float> outFloats(block);
  kt_tools::ProgressBar progress(run_.progress);
  int64_t done = 0;
  bool ok = true;
  for (;;) {
    if (!shell.runDue(static_cast<double>(done) / rate)) {
      error = "a timed command failed; '" + run_.output + "' was not written";
      ok = false;
      break;
    }
    // The loop below writes and reads whole blocks of $in and $out.
    if (shell.pipe() != pipe || shell.named("in") != inObject || shell.named("out") != outObject ||
        pipe->blockLength.load() != block || inBuffer->capacity < block || outBuffer->capacity < block) {
      error = "a timed command changed the pipe, its block length or the buffers $in and $out; '" + run_.output +
              "' was not written";
      ok = false;
      break;
    }
    sf_count_t n = sf_readf_float(in_->file, floats.data(), block);
    if (n <= 0) break;
    // A short last block is padded with silence; the pipe always runs whole blocks.
    for (sf_count_t i = 0; i < block; ++i) {
      int32_t s = 0;
      if (i < n) s = KT_sample_from_float(floats[i * channels]);
      inBuffer->mainHalf[i] = s;
    }
    pipe->process();
    for (sf_count_t i = 0; i < n; ++i) outFloats[i] = KT_sample_to_float(outBuffer->mainHalf[i]);
    const sf_count_t written = sf_writef_float(out, outFloats.data(), n);
    if (written != n) {
      error = "cannot write '" + run_.output + "': " + sf_strerror(out);
      ok = false;
      break;
    }
    done += n;
    progress.show(done, in_->info.frames);
  }
  if (ok) {
    char end[64];
    std::snprintf(end, sizeof end, "the input ends at %g s", static_cast<double>(done) / rate);
    shell.reportPending(end);
  }
  if (ok && in_->info.frames > 0 && done < in_->info.frames) {
    std::fprintf(stderr, "ktsh: '%s' ended after %lld of %lld frames\n", run_.input.c_str(),
                 static_cast<long long>(done), static_cast<long long>(in_->info.frames));
  }
  if (sf_close(out) != 0 && ok) {
    error = "cannot write '" + run_.output + "'";
    ok = false;
  }
  if (ok && std::rename(temp.c_str(), run_.output.c_str()) != 0) {
    error = "cannot create '" + run_.output + "'";
    ok = false;
  }
  if (!ok) std::remove(temp.c_str());
  return ok;
}

}  // namespace ktsh
