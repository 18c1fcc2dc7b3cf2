// How the tool opens what the user names: inputs only when they are regular
// files, and never by waiting on a FIFO; outputs written through devices,
// FIFOs and symbolic links, and otherwise through a short temporary name
// beside the target that replaces it only once complete.
#pragma once

#include <string>

namespace ventrix {

// An input opened for reading (blocking reads), or -1 with a message when
// it cannot be opened or is not a regular file (a FIFO, device or folder).
int openRegularInput(const std::string& path, std::string& error);

struct OutputTarget {
  std::string path;     // where the result goes: a symbolic link's final target
  bool direct = false;  // a device or FIFO: written straight into it, no temporary
};
bool resolveOutput(const std::string& path, OutputTarget& target, std::string& error);

// A new, empty file beside target, opened for writing: its name is always
// short enough for the folder (".vx-" + pid + "-" + six random characters).
// Such files of killed runs (their process gone) are removed first.
int createTemporaryBeside(const std::string& target, std::string& tempPath, std::string& error);

// A name in the scratch folder ($TMPDIR, else /tmp) for a temporary file
// that is not renamed into place.
std::string scratchPath();

// Both names are the same existing file (also through links).
bool sameFile(const std::string& a, const std::string& b);

// Copies a finished file into a device or FIFO, as it comes. A FIFO that
// nobody reads is waited for, and so is a reader that stops reading, as
// long as no stop signal comes (stopRequested); error is set either way.
bool copyInto(const std::string& from, const std::string& to, std::string& error);

}  // namespace ventrix
