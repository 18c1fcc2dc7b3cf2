// ventrix: renders audio files through the Ventrix plug-in, shows and writes
// its presets and draws its editor, all by loading the plug-in module the
// way a DAW does.
//
// Exit codes: 0 done, 1 bad use or bad input, 2 internal failure.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/app/KT_App_version.h"
#include "plugin/vst/ventrix_ext.h"
#include "tools/ventrix/audio_file.h"
#include "tools/ventrix/bench.h"
#include "tools/ventrix/file_access.h"
#ifdef VENTRIX_LIVE
#include "tools/ventrix/live.h"
#endif
#include "tools/ventrix/params.h"
#include "tools/ventrix/png_file.h"
#include "tools/ventrix/render.h"
#include "tools/ventrix/stop_signals.h"
#include "tools/ventrix/synth.h"
#include "tools/ventrix/vst_host.h"

namespace ventrix {
namespace {

constexpr int kOk = 0;
constexpr int kBadUse = 1;
constexpr int kInternal = 2;

const char* const kUsage =
    "usage: ventrix [--plugin MODULE] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  demo [DIR]             render a built-in riff dry, with the defaults and two\n"
    "                         presets; write the sounds, presets and an editor picture\n"
    "  render IN OUT          run an audio file through Ventrix\n"
    "  info                   list the plug-in's identity and parameters\n"
    "  preset save FILE.zelk  write a preset file\n"
    "  preset show FILE.zelk  list the parameters a preset file holds\n"
    "  snapshot FILE.png      draw the editor into a PNG picture\n"
    "  bench                  measure the real-time factor on this machine\n"
#ifdef VENTRIX_LIVE
    "  live                   play through Ventrix on a sound card (JACK or ALSA)\n"
#endif
    "  --version              print the version\n"
    "\n"
    "'ventrix COMMAND --help' tells more. The plug-in module is found beside the\n"
    "program, in ~/.vst or VST_PATH; --plugin or VENTRIX_PLUGIN names it.\n";

const char* const kRenderUsage =
    "usage: ventrix render IN OUT [--program NAME] [--preset FILE.zelk] [--set NAME_OR_INDEX=VALUE ...] [--block N]\n"
    "\n"
    "Runs IN (WAV, FLAC, AIFF, Ogg or any file libsndfile reads) through Ventrix\n"
    "and writes OUT in the same family and rate, in stereo. Only the first channel\n"
    "of IN is used, as the plug-in uses its first input. OUT appears only once it\n"
    "is complete.\n"
    "\n"
    "  --program NAME         start from a factory preset, by its name or number\n"
    "                         ('ventrix info' lists them)\n"
    "  --preset FILE.zelk     start from a preset file (after any --program)\n"
    "  --set NAME=VALUE       set a parameter after the preset; VALUE as its display\n"
    "                         shows it (tone.1=800, cutoff.2=-36, knee.1=60 for 60 %)\n"
    "                         or on/off for a switch; 'ventrix info' lists the names\n"
    "  --block N              host block size in frames, 1 to 65536 (default 512)\n";

const char* const kInfoUsage =
    "usage: ventrix info [--program NAME] [--preset FILE.zelk] [--set NAME_OR_INDEX=VALUE ...]\n"
    "\n"
    "Lists the plug-in's identity, every parameter with its index, name, unit,\n"
    "display text and normalised value, and the programs (the factory presets).\n";

const char* const kPresetUsage =
    "usage: ventrix preset save FILE.zelk [--program NAME] [--preset FILE.zelk] [--set NAME_OR_INDEX=VALUE ...]\n"
    "       ventrix preset show FILE.zelk\n"
    "\n"
    "save writes the defaults (or a program's values), changed by any --set, as\n"
    "a preset file that the\n"
    "editor's Load button reads. show lists the parameters the file holds.\n";

const char* const kSnapshotUsage =
    "usage: ventrix snapshot FILE.png [--scale 1|1.5|2] [--program NAME] [--preset FILE.zelk]\n"
    "                        [--set NAME_OR_INDEX=VALUE ...]\n"
    "\n"
    "Draws the editor with every widget and value in place, without any display.\n"
    "--scale draws it for a denser screen: 1.5 or 2 times as many pixels each\n"
    "way (default 1, whatever size the editor was last given).\n";

const char* const kDemoUsage =
    "usage: ventrix demo [DIR]\n"
    "\n"
    "Synthesises a few seconds of a plucked-string riff and renders it dry,\n"
    "through Ventrix with its defaults and with two presets (crunch, fuzz).\n"
    "Writes the WAV files, the presets and an editor picture into DIR\n"
    "(default: ventrix-demo) and prints peak, RMS and real-time factor.\n";

void fail(const std::string& message) { std::fprintf(stderr, "ventrix: %s\n", message.c_str()); }

int badUse(const std::string& message, const char* usage) {
  fail(message);
  std::fputs(usage, stderr);
  return kBadUse;
}

// A value the tool cannot take: one line says which. The usage is for a
// command given wrongly.
int badValue(const std::string& message) {
  fail(message);
  return kBadUse;
}

bool wantsHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

struct Tool {
  std::string program;
  std::string module;
};

// The options that put the plug-in into a state: --preset and --set.
struct StateOptions {
  std::string program;
  std::string preset;
  std::vector<std::string> settings;
};

// Takes --program, --preset and --set out of args; false on a malformed option.
bool takeStateOptions(std::vector<std::string>& args, StateOptions& state, std::string& error) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const std::string& name, std::string& out) {
      if (a.rfind(name + "=", 0) == 0) {
        out = a.substr(name.size() + 1);
        return true;
      }
      if (a == name) {
        if (i + 1 >= args.size()) {
          error = name + " needs a value";
          return false;
        }
        out = args[++i];
        return true;
      }
      return false;
    };
    std::string v;
    if (a == "--program" || a.rfind("--program=", 0) == 0) {
      if (!value("--program", v)) return false;
      if (v.empty()) {
        error = "--program needs a program's name or number, not an empty name";
        return false;
      }
      state.program = v;
    } else if (a == "--preset" || a.rfind("--preset=", 0) == 0) {
      if (!value("--preset", v)) return false;
      if (v.empty()) {
        error = "--preset needs a preset file, not an empty name";
        return false;
      }
      state.preset = v;
    } else if (a == "--set" || a.rfind("--set=", 0) == 0) {
      if (!value("--set", v)) return false;
      state.settings.push_back(v);
    } else {
      rest.push_back(a);
    }
  }
  args = rest;
  return true;
}

int loadPlugin(const Tool& tool, VstHost& host) {
  if (tool.module.empty()) {
    fail("cannot find the plug-in module Ventrix.so; name it with --plugin or VENTRIX_PLUGIN");
    return kInternal;
  }
  if (!host.load(tool.module)) {
    fail(host.error());
    return kInternal;
  }
  return kOk;
}

int presetRequest(VstHost& host, intptr_t request, const std::string& path) {
  if (request == ventrix_ext::kLoadPreset) {
    // A FIFO or device would hold the plug-in's reader for ever.
    std::string error;
    const int fd = openRegularInput(path, error);
    if (fd < 0) {
      fail(error);
      return kBadUse;
    }
    ::close(fd);
  }
  ventrix_ext::PresetRequest r{};
  r.path = path.c_str();
  if (host.dispatch(effVendorSpecific, ventrix_ext::kIndex, request, &r) == 1) {
    // Loaded, perhaps without values this build has no parameter for.
    if (r.message[0]) fail(path + ": " + r.message);
    return kOk;
  }
  if (r.message[0]) fail(path + ": " + r.message);
  else fail(path + ": the plug-in does not handle preset files");
  return kBadUse;
}

// Writes the plug-in's preset beside the target first, so that a failed
// save leaves no broken file and an existing preset as it was. A device or
// FIFO gets the finished file copied into it, from a temporary file in the
// scratch folder; a link's target is replaced, not the link.
int savePreset(VstHost& host, const std::string& path) {
  StopSignals stop;
  OutputTarget target;
  std::string error;
  if (!resolveOutput(path, target, error)) {
    fail(error);
    return kBadUse;
  }
  std::string temp;
  const int fd = createTemporaryBeside(target.direct ? scratchPath() : target.path, temp, error);
  if (fd < 0) {
    fail(path + ": Cannot open preset file.");
    return kBadUse;
  }
  ::close(fd);
  ventrix_ext::PresetRequest r{};
  r.path = temp.c_str();
  if (host.dispatch(effVendorSpecific, ventrix_ext::kIndex, ventrix_ext::kSavePreset, &r) != 1) {
    ::unlink(temp.c_str());
    fail(path + ": " + (r.message[0] ? r.message : "the plug-in does not handle preset files"));
    return kBadUse;
  }
  if (target.direct) {
    const bool copied = copyInto(temp, target.path, error);
    ::unlink(temp.c_str());
    if (copied) return kOk;
    fail(stopRequested() ? "interrupted; " + path + " was not written" : "cannot write " + path + ": " + error);
    return kBadUse;
  }
  if (std::rename(temp.c_str(), target.path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    fail("cannot write " + path + ": " + std::strerror(e));
    return kBadUse;
  }
  return kOk;
}

// Applies --preset and --set to a loaded plug-in.
// The programs' names, by number.
std::vector<std::string> programNames(VstHost& host) {
  std::vector<std::string> names;
  for (int32_t k = 0; k < host.effect()->numPrograms; ++k) {
    char name[vst2::kMaxProgNameLen + 1] = {};
    host.dispatch(effGetProgramNameIndexed, k, 0, name);
    names.push_back(name);
  }
  return names;
}

std::string lowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A program by its name (any case, '-' for a blank) or number.
int chooseProgram(VstHost& host, const std::string& word) {
  const std::vector<std::string> names = programNames(host);
  std::string wanted = lowerCase(word);
  for (char& c : wanted) c = c == '-' ? ' ' : c;
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::string name = lowerCase(names[k]);
    for (char& c : name) c = c == '-' ? ' ' : c;
    if (name == wanted || std::to_string(k) == word) {
      host.dispatch(effSetProgram, 0, static_cast<intptr_t>(k));
      return kOk;
    }
  }
  fail("no program named '" + word + "' ('ventrix info' lists them)");
  return kBadUse;
}

int applyState(VstHost& host, const StateOptions& state) {
  if (!state.program.empty()) {
    if (int rc = chooseProgram(host, state.program)) return rc;
  }
  if (!state.preset.empty()) {
    int rc = presetRequest(host, ventrix_ext::kLoadPreset, state.preset);
    if (rc != kOk) return rc;
  }
  if (state.settings.empty()) return kOk;
  std::vector<ParamInfo> params = describeParams(host);
  for (const std::string& s : state.settings) {
    std::string error;
    if (!applySetting(host, params, s, error)) {
      fail(error);
      return kBadUse;
    }
  }
  return kOk;
}

void printParams(VstHost& host) {
  std::printf("%5s  %-11s %-8s %-8s %-8s %s\n", "index", "key", "name", "unit", "display", "normalised");
  for (const ParamInfo& p : describeParams(host)) {
    std::printf("%5d  %-11s %-8s %-8s %-8s %.6f\n", p.index, p.key.c_str(), p.name.c_str(), p.label.c_str(),
                p.display.c_str(), static_cast<double>(p.normalized));
  }
}

std::string fourccText(int32_t id) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((static_cast<uint32_t>(id) >> shift) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

int cmdInfo(const Tool& tool, std::vector<std::string> args) {
  if (wantsHelp(args)) return std::fputs(kInfoUsage, stdout), kOk;
  StateOptions state;
  std::string error;
  if (!takeStateOptions(args, state, error)) return badValue(error);
  if (!args.empty()) return badUse("unexpected argument '" + args[0] + "'", kInfoUsage);
  VstHost host;
  if (int rc = loadPlugin(tool, host)) return rc;
  if (int rc = applyState(host, state)) return rc;
  AEffect* e = host.effect();
  const int32_t category = static_cast<int32_t>(host.dispatch(effGetPlugCategory));
  std::printf("module          %s\n", tool.module.c_str());
  std::printf("effect name     %s\n", host.effectName().c_str());
  std::printf("vendor          %s\n", host.vendorString().c_str());
  std::printf("product         %s\n", host.productString().c_str());
  std::printf("vendor version  %d\n", static_cast<int>(host.dispatch(effGetVendorVersion)));
  std::printf("unique id       '%s' (0x%08X)\n", fourccText(e->uniqueID).c_str(), static_cast<unsigned>(e->uniqueID));
  std::printf("category        %d%s\n", category, category == kPlugCategEffect ? " (effect)" : "");
  std::printf("VST version     %d\n", static_cast<int>(host.dispatch(effGetVstVersion)));
  std::printf("inputs/outputs  %d/%d\n", e->numInputs, e->numOutputs);
  std::printf("programs        %d\n", e->numPrograms);
  std::printf("editor          %s, %d x %d\n", (e->flags & effFlagsHasEditor) ? "yes" : "no", host.requestedWidth(),
              host.requestedHeight());
  std::printf("parameters      %d\n\n", e->numParams);
  printParams(host);
  std::printf("\n%5s  %s\n", "program", "name");
  const std::vector<std::string> names = programNames(host);
  const auto current = static_cast<std::size_t>(host.dispatch(effGetProgram));
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::printf("%7zu  %s%s\n", k, names[k].c_str(), k == current ? "  (current)" : "");
  }
  return kOk;
}

int parseBlock(const std::string& text, int32_t& block) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno || end == text.c_str() || *end || v < 1 || v > 65536) return kBadUse;
  block = static_cast<int32_t>(v);
  return kOk;
}

int cmdRender(const Tool& tool, std::vector<std::string> args) {
  if (wantsHelp(args)) return std::fputs(kRenderUsage, stdout), kOk;
  StateOptions state;
  std::string error;
  if (!takeStateOptions(args, state, error)) return badValue(error);
  int32_t block = 512;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string blockText;
    if (args[i] == "--block") {
      if (i + 1 >= args.size()) return badValue("--block needs a value");
      blockText = args[++i];
    } else if (args[i].rfind("--block=", 0) == 0) {
      blockText = args[i].substr(8);
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return badUse("unknown option '" + args[i] + "'", kRenderUsage);
    } else {
      files.push_back(args[i]);
      continue;
    }
    if (parseBlock(blockText, block) != kOk) {
      return badValue("--block takes a whole number from 1 to 65536, not '" + blockText + "'");
    }
  }
  if (files.size() != 2) return badUse("render takes an input and an output file", kRenderUsage);
  VstHost host;
  if (int rc = loadPlugin(tool, host)) return rc;
  if (int rc = applyState(host, state)) return rc;
  FileRender result;
  if (!renderFile(host, files[0], files[1], block, ::isatty(2) != 0, result, error)) {
    fail(error);
    return kBadUse;
  }
  const double audio = result.rate ? static_cast<double>(result.frames) / result.rate : 0.0;
  std::fprintf(stderr, "ventrix: %s: %.2f s at %d Hz, %d channel%s in, %.0fx real time\n", files[1].c_str(), audio,
               result.rate, result.channels, result.channels == 1 ? "" : "s",
               result.seconds > 0 ? audio / result.seconds : 0.0);
  return kOk;
}

int cmdPreset(const Tool& tool, std::vector<std::string> args) {
  if (wantsHelp(args)) return std::fputs(kPresetUsage, stdout), kOk;
  if (args.empty() || (args[0] != "save" && args[0] != "show")) {
    return badUse("preset takes 'save' or 'show'", kPresetUsage);
  }
  const bool save = args[0] == "save";
  args.erase(args.begin());
  StateOptions state;
  std::string error;
  if (!takeStateOptions(args, state, error)) return badValue(error);
  if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) {
    return badUse("preset " + std::string(save ? "save" : "show") + " takes one preset file", kPresetUsage);
  }
  if (!save && (!state.preset.empty() || !state.settings.empty())) {
    return badUse("preset show takes no --preset or --set", kPresetUsage);
  }
  VstHost host;
  if (int rc = loadPlugin(tool, host)) return rc;
  if (save) {
    if (int rc = applyState(host, state)) return rc;
    return savePreset(host, args[0]);
  }
  if (int rc = presetRequest(host, ventrix_ext::kLoadPreset, args[0])) return rc;
  printParams(host);
  return kOk;
}

int snapshot(VstHost& host, const std::string& path, int32_t scale = 100) {
  ERect* rect = nullptr;
  if (host.dispatch(effEditGetRect, 0, 0, &rect) != 1 || !rect || rect->right <= rect->left ||
      rect->bottom <= rect->top) {
    fail("the plug-in has no editor to draw");
    return kInternal;
  }
  // The rectangle is the editor's at whatever scale it has: room for the
  // largest one either way.
  std::vector<uint32_t> pixels(static_cast<size_t>(2 * (rect->right - rect->left) + 1) *
                               static_cast<size_t>(2 * (rect->bottom - rect->top) + 1));
  ventrix_ext::SnapshotRequest r{};
  r.pixels = pixels.data();
  r.capacity = pixels.size();
  r.scale = scale;
  if (host.dispatch(effVendorSpecific, ventrix_ext::kIndex, ventrix_ext::kSnapshot, &r) != 1) {
    fail("the plug-in could not draw its editor");
    return kInternal;
  }
  std::string error;
  if (!writePng(path, pixels.data(), r.width, r.height, error)) {
    fail(error);
    return kBadUse;
  }
  return kOk;
}

int cmdSnapshot(const Tool& tool, std::vector<std::string> args) {
  if (wantsHelp(args)) return std::fputs(kSnapshotUsage, stdout), kOk;
  StateOptions state;
  std::string error;
  if (!takeStateOptions(args, state, error)) return badValue(error);
  int32_t scale = 100;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string v;
    if (args[i] == "--scale" && i + 1 < args.size()) {
      v = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    } else if (args[i].rfind("--scale=", 0) == 0) {
      v = args[i].substr(8);
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (args[i] == "--scale") {
      return badUse("--scale needs a value", kSnapshotUsage);
    } else {
      continue;
    }
    if (v == "1") scale = 100;
    else if (v == "1.5") scale = 150;
    else if (v == "2") scale = 200;
    else return badUse("--scale takes 1, 1.5 or 2, not '" + v + "'", kSnapshotUsage);
    --i;
  }
  if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) {
    return badUse("snapshot takes one picture file", kSnapshotUsage);
  }
  VstHost host;
  if (int rc = loadPlugin(tool, host)) return rc;
  if (int rc = applyState(host, state)) return rc;
  return snapshot(host, args[0], scale);
}

bool makeDirs(const std::string& dir, std::string& error) {
  std::string path;
  size_t start = 0;
  while (start <= dir.size()) {
    size_t slash = dir.find('/', start);
    path = dir.substr(0, slash);
    if (!path.empty() && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      error = "cannot create the folder " + path + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dir + " is not a folder";
    return false;
  }
  return true;
}

struct DemoRun {
  const char* name;
  std::vector<const char*> settings;
};

int cmdDemo(const Tool& tool, std::vector<std::string> args) {
  if (wantsHelp(args)) return std::fputs(kDemoUsage, stdout), kOk;
  if (args.size() > 1 || (!args.empty() && args[0].size() > 1 && args[0][0] == '-')) {
    return badUse("demo takes at most one folder", kDemoUsage);
  }
  const std::string dir = args.empty() ? "ventrix-demo" : args[0];
  std::string error;
  if (!makeDirs(dir, error)) return fail(error), kBadUse;

  const int32_t rate = 44100;
  const int32_t block = 512;
  const std::vector<float> riff = pluckedRiff(rate);
  if (!writeWav(dir + "/dry.wav", riff, riff, rate, error)) return fail(error), kBadUse;

  const std::vector<DemoRun> runs = {
      {"default", {}},
      // Gentle: less drive, soft knees, the speaker on.
      {"crunch",
       {"cutoff.1=-30", "cutoff.2=-24", "cutoff.3=-30", "knee.1=60", "knee.2=60", "knee.3=60", "level.1=-6",
        "level.2=-3", "level.3=-6", "asymmetry.1=off", "asymmetry.3=off", "speaker=on"}},
      // Extreme: full drive, hard knees, feedback and asymmetry, no speaker.
      {"fuzz",
       {"cutoff.1=-72", "cutoff.2=-72", "cutoff.3=-72", "knee.1=1", "knee.2=1", "knee.3=1",
        "feedback.1=6", "feedback.2=6", "feedback.3=6", "asymmetry.1=on", "asymmetry.2=on",
        "asymmetry.3=on", "tone.1=300", "tone.2=1200", "tone.3=2000", "speaker=off"}},
  };

  struct Row {
    std::string name;
    Level level;
  };
  std::vector<Row> rows = {{"dry (input)", measure(riff)}};
  double processing = 0.0;
  double audio = 0.0;
  for (const DemoRun& run : runs) {
    VstHost host;
    if (int rc = loadPlugin(tool, host)) return rc;
    std::vector<ParamInfo> params = describeParams(host);
    for (const char* s : run.settings) {
      if (!applySetting(host, params, s, error)) return fail(error), kInternal;
    }
    host.start(static_cast<float>(rate), block);
    std::vector<float> left, right;
    processing += renderSignal(host, riff, block, left, right);
    audio += static_cast<double>(riff.size()) / rate;
    host.stop();
    const std::string base = dir + "/" + run.name;
    if (!writeWav(base + ".wav", left, right, rate, error)) return fail(error), kBadUse;
    if (int rc = savePreset(host, base + ".zelk")) return rc;
    if (std::string(run.name) == "default") {
      if (int rc = snapshot(host, dir + "/editor.png")) return rc;
    }
    rows.push_back({run.name, measure(left)});
  }

  std::printf("Ventrix demo: %.1f s plucked-string riff at %d Hz, blocks of %d\n\n",
              static_cast<double>(riff.size()) / rate, rate, block);
  std::printf("  %-14s %10s %10s\n", "", "peak dBFS", "RMS dBFS");
  for (const Row& r : rows) {
    std::printf("  %-14s %10s %10s\n", r.name.c_str(), dbText(r.level.peak).c_str(), dbText(r.level.rms).c_str());
  }
  std::printf("\n  processing: %.1f s of audio in %.3f s, %.0fx real time on one core\n", audio, processing,
              processing > 0 ? audio / processing : 0.0);
  std::printf("  written to %s/: dry.wav default.wav crunch.wav fuzz.wav,\n"
              "  default.zelk crunch.zelk fuzz.zelk, editor.png\n",
              dir.c_str());
  return kOk;
}

int cmdBench(const Tool& tool, std::vector<std::string> args) {
  if (wantsHelp(args)) return std::fputs(benchUsage().c_str(), stdout), kOk;
  StateOptions state;
  BenchOptions options;
  std::string error;
  if (!takeStateOptions(args, state, error) || !takeBenchOptions(args, options, error)) return badValue(error);
  if (!args.empty()) return badUse("unexpected argument '" + args[0] + "'", benchUsage().c_str());
  VstHost host;
  if (int rc = loadPlugin(tool, host)) return rc;
  if (int rc = applyState(host, state)) return rc;
  runBench(host, options);
  return kOk;
}

int run(int argc, char** argv) {
  Tool tool;
  tool.program = argc > 0 ? argv[0] : "ventrix";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string explicitModule;
  while (!args.empty() && (args[0] == "--plugin" || args[0].rfind("--plugin=", 0) == 0)) {
    if (args[0] == "--plugin") {
      if (args.size() < 2) return badUse("--plugin needs a module path", kUsage);
      explicitModule = args[1];
      args.erase(args.begin(), args.begin() + 2);
    } else {
      explicitModule = args[0].substr(9);
      args.erase(args.begin());
    }
  }
  if (args.empty()) return badUse("no command given", kUsage);
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") return std::fputs(kUsage, stdout), kOk;
  if (command == "--version" || command == "version") return std::printf("ventrix %s\n", VENTRIX_VERSION), kOk;
  tool.module = explicitModule.empty() ? findModule(tool.program) : explicitModule;
  if (command == "render") return cmdRender(tool, args);
  if (command == "info") return cmdInfo(tool, args);
  if (command == "preset") return cmdPreset(tool, args);
  if (command == "snapshot") return cmdSnapshot(tool, args);
  if (command == "demo") return cmdDemo(tool, args);
  if (command == "bench") return cmdBench(tool, args);
#ifdef VENTRIX_LIVE
  if (command == "live") {
    StateOptions state;
    return cmdLive(tool.module, args,
                   {[&](std::vector<std::string>& a, std::string& e) { return takeStateOptions(a, state, e); },
                    [&](VstHost& h) { return applyState(h, state); }});
  }
#endif
  return badUse("unknown command '" + command + "'", kUsage);
}

}  // namespace
}  // namespace ventrix

int main(int argc, char** argv) {
  try {
    return ventrix::run(argc, argv);
  } catch (const std::exception& e) {
    ventrix::fail(std::string("internal failure: ") + e.what());
    return 2;
  } catch (...) {
    ventrix::fail("internal failure");
    return 2;
  }
}
