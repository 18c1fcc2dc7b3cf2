// Where a preset is saved: a new file beside the chosen one, which replaces
// it only once complete, so that a failed save never leaves half a preset
// (and an older preset under that name stays as it was). A device is
// written into directly; a symbolic link keeps pointing at its (new)
// target. The platform's units make and rename the file.
#pragma once

#include <cstdio>
#include <string>

namespace kt_app {

class SaveTarget {
 public:
  explicit SaveTarget(const char* path);
  // A file that was not committed is removed.
  ~SaveTarget();
  SaveTarget(const SaveTarget&) = delete;
  SaveTarget& operator=(const SaveTarget&) = delete;

  // The stream to write the preset into; null when it cannot be made.
  std::FILE* open();
  // After the stream is closed: gives the file the chosen name. False
  // when it cannot (the chosen file is then as it was).
  bool commit();

 private:
  void discard();

  std::string target_;  // the chosen path, links followed
  std::string temp_;    // the file written, until committed
};

}  // namespace kt_app
