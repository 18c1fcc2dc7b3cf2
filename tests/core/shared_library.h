// Loads a shared library at run time, the platform's way.
#pragma once

#include <string>

class SharedLibrary {
 public:
  explicit SharedLibrary(const char* path);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // Why loading failed.
  const std::string& error() const { return error_; }
  // The address of an exported function or variable, or null.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};
