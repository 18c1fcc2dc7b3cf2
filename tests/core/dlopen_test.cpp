// A program in any language can load the shared framework and find the
// interpreter by its plain C name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

TEST(SharedLibrary, ExportsInterpreterWithCLinkage) {
  void* lib = dlopen(KT_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Exec = const char* (*)(const char*, ...);
  auto exec = reinterpret_cast<Exec>(dlsym(lib, "KT_exec"));
  ASSERT_NE(exec, nullptr);
  EXPECT_NE(dlsym(lib, "KT_interpret"), nullptr);
  EXPECT_NE(dlsym(lib, "_KT"), nullptr);
  EXPECT_NE(dlsym(lib, "KT_error_func"), nullptr);
  testing::internal::CaptureStdout();
  const char* r = exec("KT_NoSuchClass");
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(r, "Command not found");
  dlclose(lib);
}
