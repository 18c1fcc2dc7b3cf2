#include "tools/ventrix/bench.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/ventrix/synth.h"

namespace ventrix {

namespace {
// "a, b and c"
std::string listed(const std::vector<int32_t>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += i + 1 == values.size() ? " and " : ", ";
    text += std::to_string(values[i]);
  }
  return text;
}
}  // namespace

std::string benchUsage() {
  const BenchOptions d;
  char passes[64];
  std::snprintf(passes, sizeof passes, "%d passes of %g s of audio", d.passes, d.seconds);
  return "usage: ventrix bench [--rate HZ ...] [--block N ...] [--passes N] [--seconds S]\n"
         "                     [--forms] [--preset FILE.zelk] [--set NAME_OR_INDEX=VALUE ...]\n"
         "\n"
         "Runs a plucked-string riff through Ventrix at each sample rate and host block\n"
         "size and prints how many seconds of audio one core processes per second of\n"
         "its time (the real-time factor; the best of the passes). Defaults:\n"
         "rates " +
         listed(d.rates) + " Hz;\nblocks of " + listed(d.blocks) + " frames;\n" + passes + ".\n"
         "\n"
         "  --rate HZ              a sample rate, 8000 to 384000; repeat for more\n"
         "  --block N              a host block size, 1 to 65536; repeat for more\n"
         "  --passes N             passes per case, 1 to 100\n"
         "  --seconds S            seconds of audio per pass, 0.1 to 600\n"
         "  --forms                then, for each audio kernel and fused pass, the form\n"
         "                         (plain, sse2, avx2, avx512, avx512-ifma) that ran most\n"
         "                         of its samples over all cases, and that share\n"
         "\n"
         "The row \"bound\" is the factor that the shapers' bias recurrence alone would\n"
         "allow on this processor: it is measured as a chain of dependent steps, eight\n"
         "to a frame, with nothing else to do.\n";
}

namespace {

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool number(const std::string& text, double low, double high, double& out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno || end == text.c_str() || *end || !(v >= low && v <= high)) return false;
  out = v;
  return true;
}

}  // namespace

double coreClock() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  constexpr int64_t kRounds = 4000000;  // eight additions each
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    uint32_t x = 0;
    const double start = threadSeconds();
    for (int64_t k = 0; k < kRounds; ++k) {
      __asm__ volatile(
          "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
          "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
          : "+r"(x));
    }
    const double spent = threadSeconds() - start;
    if (spent > 0) best = std::max(best, 8.0 * static_cast<double>(kRounds) / spent);
  }
  return best;
#else
  return 0;
#endif
}

bool measureChain(VstHost& host, ChainBound& bound) {
  ventrix_ext::ChainRequest r{};
  r.steps = 1 << 21;
  double best = 0;
  for (int run = 0; run <= 5; ++run) {  // the first run warms up
    const double start = threadSeconds();
    if (host.dispatch(effVendorSpecific, ventrix_ext::kIndex, ventrix_ext::kChain, &r) != 1) return false;
    const double spent = threadSeconds() - start;
    if (run > 0 && spent > 0 && (best == 0 || spent < best)) best = spent;
  }
  if (best <= 0) return false;
  bound.secondsPerStep = best / static_cast<double>(r.steps);
  r.form[sizeof r.form - 1] = 0;
  bound.form = r.form;
  return true;
}

bool takeBenchOptions(std::vector<std::string>& args, BenchOptions& options, std::string& error) {
  std::vector<std::string> rest;
  std::vector<int32_t> rates, blocks;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--forms") {
      options.forms = true;
      continue;
    }
    struct Option {
      const char* name;
      double low, high;
      bool whole;
    } const table[] = {{"--rate", 8000, 384000, true},
                       {"--block", 1, 65536, true},
                       {"--passes", 1, 100, true},
                       {"--seconds", 0.1, 600, false}};
    const Option* option = nullptr;
    for (const Option& o : table) {
      if (a == o.name) option = &o;
    }
    if (!option) {
      rest.push_back(a);
      continue;
    }
    double v = 0;
    if (i + 1 >= args.size()) {
      error = a + " needs a value";
      return false;
    }
    const std::string& text = args[++i];
    if (!number(text, option->low, option->high, v) || (option->whole && v != static_cast<int32_t>(v))) {
      error = a + " takes " + (option->whole ? "a whole number" : "a number") + " from " +
              std::to_string(static_cast<int64_t>(option->low)) + " to " + std::to_string(static_cast<int64_t>(option->high)) +
              ", not '" + text + "'";
      return false;
    }
    if (a == "--rate") rates.push_back(static_cast<int32_t>(v));
    if (a == "--block") blocks.push_back(static_cast<int32_t>(v));
    if (a == "--passes") options.passes = static_cast<int32_t>(v);
    if (a == "--seconds") options.seconds = v;
  }
  if (!rates.empty()) options.rates = rates;
  if (!blocks.empty()) options.blocks = blocks;
  args = rest;
  return true;
}

std::vector<std::string> formLines(const ventrix_ext::FormsRequest& r) {
  std::vector<std::string> lines;
  const int32_t forms = std::min(r.forms, ventrix_ext::FormsRequest::kMaxForms);
  const auto percent = [](uint64_t part, uint64_t total) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(total));
    return std::string(text);
  };
  for (int32_t u = 0; u < std::min(r.units, ventrix_ext::FormsRequest::kMaxUnits); ++u) {
    const ventrix_ext::FormsRequest::Unit& unit = r.unit[u];
    uint64_t total = unit.without;
    int32_t best = 0;
    for (int32_t f = 0; f < forms; ++f) {
      total += unit.samples[f];
      if (unit.samples[f] > unit.samples[best]) best = f;
    }
    char head[64];
    std::snprintf(head, sizeof head, "%-7s %-14.24s", unit.isPass ? "pass" : "kernel", unit.name);
    std::string line = head;
    if (total == 0) {
      lines.push_back(line + " -             not run");
      continue;
    }
    if (unit.samples[best] == 0) {
      lines.push_back(line + " -             0.0% (" + percent(unit.without, total) + " without it)");
      continue;
    }
    char form[32];
    std::snprintf(form, sizeof form, " %-13.16s %6s", r.formNames[best], percent(unit.samples[best], total).c_str());
    line += form;
    std::string rest;
    for (int32_t f = 0; f < forms; ++f) {
      if (f == best || unit.samples[f] == 0) continue;
      rest += (rest.empty() ? "" : ", ") + std::string(r.formNames[f]) + " " + percent(unit.samples[f], total);
    }
    if (unit.without) rest += (rest.empty() ? "" : ", ") + percent(unit.without, total) + " without it";
    if (unit.carried) rest += (rest.empty() ? "" : ", ") + percent(unit.carried, total) + " carried by another pass";
    if (!rest.empty()) line += " (" + rest + ")";
    lines.push_back(line);
  }
  return lines;
}

void runBench(VstHost& host, const BenchOptions& options) {
  ventrix_ext::FormsRequest forms{};
  // The counts start again with each request: this one clears them.
  const bool reports = options.forms && host.dispatch(effVendorSpecific, ventrix_ext::kIndex, ventrix_ext::kForms, &forms) == 1;
  std::printf("Ventrix real-time factor: seconds of audio per CPU-second on one core, best of %d\n"
              "passes of %.1f s of a plucked-string riff\n\n",
              options.passes, options.seconds);
  std::printf("%10s", "block");
  for (int32_t rate : options.rates) std::printf(" %9d Hz", rate);
  std::printf("\n");
  std::vector<std::vector<double>> table(options.blocks.size(), std::vector<double>(options.rates.size()));
  for (size_t r = 0; r < options.rates.size(); ++r) {
    const int32_t rate = options.rates[r];
    // The riff repeated to the length asked for.
    const std::vector<float> riff = pluckedRiff(rate);
    std::vector<float> input(static_cast<size_t>(options.seconds * rate));
    for (size_t k = 0; k < input.size(); ++k) input[k] = riff[k % riff.size()];
    for (size_t b = 0; b < options.blocks.size(); ++b) {
      const int32_t block = options.blocks[b];
      std::vector<float> left(static_cast<size_t>(block)), right(left.size());
      host.start(static_cast<float>(rate), block);
      double best = 0.0;
      for (int32_t pass = 0; pass <= options.passes; ++pass) {  // the first pass warms up
        const double start = threadSeconds();
        for (size_t at = 0; at < input.size(); at += static_cast<size_t>(block)) {
          const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), input.size() - at));
          host.process(input.data() + at, left.data(), right.data(), n);
        }
        const double spent = threadSeconds() - start;
        if (pass > 0 && spent > 0) best = std::max(best, static_cast<double>(input.size()) / rate / spent);
      }
      host.stop();
      table[b][r] = best;
    }
  }
  for (size_t b = 0; b < options.blocks.size(); ++b) {
    std::printf("%10d", options.blocks[b]);
    for (size_t r = 0; r < options.rates.size(); ++r) std::printf(" %11.1fx", table[b][r]);
    std::printf("\n");
  }
  // Each frame takes eight steps of every band's shaper, one after the other.
  ChainBound bound;
  if (measureChain(host, bound)) {
    std::printf("%10s", "bound");
    for (int32_t rate : options.rates) std::printf(" %11.1fx", 1.0 / (8.0 * bound.secondsPerStep * rate));
    std::printf("\n\nbound: what the shapers' recurrence alone allows, eight steps a frame and nothing\n"
                "else to do: %.2f ns a step in the %s form",
                1e9 * bound.secondsPerStep, bound.form.c_str());
    if (const double clock = coreClock(); clock > 0) {
      std::printf(", %.1f cycles at %.2f GHz", bound.secondsPerStep * clock, clock * 1e-9);
    }
    std::printf("\n");
  }
  if (!options.forms) return;
  std::printf("\nForms that ran, over all cases (share of a kernel's samples; of a pass, share of\n"
              "the samples of the stages it replaces):\n");
  if (!reports || host.dispatch(effVendorSpecific, ventrix_ext::kIndex, ventrix_ext::kForms, &forms) != 1) {
    std::printf("  the plug-in reports no forms\n");
    return;
  }
  for (const std::string& line : formLines(forms)) std::printf("  %s\n", line.c_str());
}

}  // namespace ventrix
