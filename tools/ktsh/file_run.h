// Running a sound file through the pipe a script built: the file's first
// channel goes into the buffer named $in block by block, and $out is
// written to the output file in the input's format.
#pragma once

#include <string>

#include "tools/ktsh/shell.h"

namespace ktsh {

struct FileRun {
  std::string input;
  std::string output;
  bool progress = false;  // a progress bar on standard error
};

class InputSound;

// Opens the input ahead of the script, so that the script can use $rate.
class FileSession {
 public:
  FileSession();
  ~FileSession();
  FileSession(const FileSession&) = delete;
  FileSession& operator=(const FileSession&) = delete;

  bool open(const FileRun& run, std::string& error);
  int rate() const;
  // Sets the clock of every effect the script left without one, then feeds
  // the whole input through the pipe, running each timed command before the
  // first block that starts at or after its time.
  bool process(Shell& shell, std::string& error);

 private:
  FileRun run_;
  InputSound* in_ = nullptr;
};

}  // namespace ktsh
