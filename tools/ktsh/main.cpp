// ktsh: runs command scripts of the KT framework, on sound files or at an
// interactive prompt.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "plugin/app/KT_App_version.h"
#include "tools/ktsh/file_run.h"
#include "tools/ktsh/prompt.h"
#include "tools/ktsh/shell.h"

namespace {

constexpr int kDefaultRate = 48000;

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: ktsh [SCRIPT | -] [-i IN -o OUT] [--rate HZ]\n"
               "       ktsh --version\n"
               "  SCRIPT          a file of commands, one a line ('-': standard input)\n"
               "  -i IN -o OUT    feed IN through the pipe the script built ($in to $out), write OUT\n"
               "  --rate HZ       the value of $rate when there is no input file (default %d)\n"
               "Without SCRIPT on a terminal, ktsh prompts for commands; 'help' lists them.\n",
               kDefaultRate);
}

// Runs every line of a stream; stops at the first failing line. `lines`
// counts the lines read.
bool runStream(ktsh::Shell& shell, std::istream& in, const std::string& source, int& lines) {
  std::string line;
  ktsh::Location where{source, 0};
  while (!shell.quitRequested() && std::getline(in, line)) {
    ++where.line;
    lines = where.line;
    if (!shell.run(line, where)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script;
  bool haveScript = false;
  ktsh::FileRun run;
  long rate = kDefaultRate;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ktsh: %s needs %s\n", a.c_str(), what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      usage(stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("ktsh %s\n", VENTRIX_VERSION);
      return 0;
    } else if (a == "-i") {
      run.input = value("an input file");
    } else if (a == "-o") {
      run.output = value("an output file");
    } else if (a == "--rate") {
      char* end = nullptr;
      rate = std::strtol(value("a rate in Hz"), &end, 10);
      if (!end || *end || rate < 1 || rate > 1000000) {
        std::fprintf(stderr, "ktsh: --rate takes a rate from 1 to 1000000 Hz\n");
        return 2;
      }
    } else if (!haveScript && (a == "-" || a[0] != '-')) {
      script = a;
      haveScript = true;
    } else {
      std::fprintf(stderr, "ktsh: unknown argument '%s'\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  if (!run.output.empty() && run.input.empty()) {
    std::fprintf(stderr, "ktsh: -o needs an input file (-i IN)\n");
    return 2;
  }

  ktsh::Shell shell;
  ktsh::FileSession file;
  if (!run.input.empty()) {
    run.progress = isatty(STDERR_FILENO) != 0;
    std::string error;
    if (!file.open(run, error)) {
      std::fprintf(stderr, "ktsh: %s\n", error.c_str());
      return 1;
    }
    rate = file.rate();
  }
  shell.setNumber("rate", rate);

  bool ok = true;
  bool prompted = false;
  int lines = 0;
  if (haveScript && script != "-") {
    std::ifstream in(script);
    if (!in) {
      std::fprintf(stderr, "ktsh: cannot open '%s'\n", script.c_str());
      return 1;
    }
    ok = runStream(shell, in, script, lines);
  } else if (!haveScript && isatty(STDIN_FILENO)) {
    ktsh::interactive(shell);
    prompted = true;
  } else {
    ok = runStream(shell, std::cin, "stdin", lines);
  }
  if (!ok) return 1;

  if (!run.input.empty()) {
    std::string error;
    if (!file.process(shell, error)) {
      std::fprintf(stderr, "ktsh: %s\n", error.c_str());
      return 1;
    }
  } else {
    shell.reportPending("timed commands run only on an input file (-i IN)");
    // A script run without a file processes no sound; say so, lest that
    // pass for a silent success.
    if (!prompted) {
      const std::string source = haveScript && script != "-" ? "'" + script + "'" : "standard input";
      std::fprintf(stderr, "ktsh: ran %d line%s of %s, %zu object%s built; no sound processed (-i IN -o OUT runs a file through the pipe)\n",
                   lines, lines == 1 ? "" : "s", source.c_str(), shell.objectCount(), shell.objectCount() == 1 ? "" : "s");
    }
  }
  return 0;
}
