#include "tools/ventrix/render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "tools/common/progress_bar.h"
#include "tools/ventrix/audio_file.h"
#include "tools/ventrix/file_access.h"
#include "tools/ventrix/stop_signals.h"

namespace ventrix {
namespace {
double now() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

}  // namespace

Level measure(const std::vector<float>& signal) {
  Level l;
  double sum = 0.0;
  for (float s : signal) {
    double a = std::fabs(static_cast<double>(s));
    if (a > l.peak) l.peak = a;
    sum += static_cast<double>(s) * s;
  }
  if (!signal.empty()) l.rms = std::sqrt(sum / static_cast<double>(signal.size()));
  return l;
}

std::string dbText(double linear) {
  if (!(linear > 0.0)) return "-inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", 20.0 * std::log10(linear));
  return buf;
}

double renderSignal(VstHost& host, const std::vector<float>& input, int32_t block, std::vector<float>& left,
                    std::vector<float>& right) {
  host.dispatch(effOpen);
  left.assign(input.size(), 0.0f);
  right.assign(input.size(), 0.0f);
  const double start = now();
  for (size_t at = 0; at < input.size(); at += static_cast<size_t>(block)) {
    int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), input.size() - at));
    host.process(input.data() + at, left.data() + at, right.data() + at, n);
  }
  return now() - start;
}

bool renderFile(VstHost& host, const std::string& in, const std::string& out, int32_t block, bool progress,
                FileRender& result, std::string& error) {
  // From before the partial output exists until it is renamed or removed.
  StopSignals stop;
  if (sameFile(in, out)) {
    error = "the output " + out + " is the input file; name another output";
    return false;
  }
  InputFile input;
  if (!input.open(in, error)) return false;
  result.rate = input.rate();
  result.channels = input.channels();
  if (input.channels() > 1) {
    std::fprintf(stderr, "ventrix: %s has %d channels; only the first is used\n", in.c_str(), input.channels());
  }
  if (input.cutShort()) {
    std::fprintf(stderr, "ventrix: %s is cut short (it holds less audio than its header says); rendering what is there\n",
                 in.c_str());
  }
  OutputTarget target;
  if (!resolveOutput(out, target, error)) return false;
  int32_t format = stereoFormatForPath(out, input.format(), input.rate(), error);
  // A device or FIFO ("/dev/null") names no format: it gets the input's.
  if (!format && target.direct) {
    format = stereoFormatFor(input.format(), input.rate());
    error.clear();
  }
  if (!format) return false;
  OutputFile output;
  if (!output.create(out, format, input.rate(), error)) return false;

  host.start(static_cast<float>(input.rate()), block);
  std::vector<float> mono(static_cast<size_t>(block)), left(mono.size()), right(mono.size());
  // Long files only: a bar for a two-second file is noise.
  kt_tools::ProgressBar bar(progress && input.frames() > 10 * static_cast<int64_t>(input.rate()));
  bool ok = true;
  for (;;) {
    int64_t got = input.read(mono.data(), block);
    if (got < 0) {
      error = "cannot read " + in + ": the file is damaged or cut short";
      ok = false;
      break;
    }
    if (got == 0) break;
    const double start = now();
    host.process(mono.data(), left.data(), right.data(), static_cast<int32_t>(got));
    result.seconds += now() - start;
    if (!output.write(left.data(), right.data(), static_cast<int32_t>(got), error)) {
      ok = false;
      break;
    }
    result.frames += got;
    bar.show(result.frames, input.frames());
    if (stopRequested()) {
      error = "interrupted; " + out + " was not written";
      ok = false;
      break;
    }
  }
  host.stop();
  return ok && output.commit(error);
}

}  // namespace ventrix
