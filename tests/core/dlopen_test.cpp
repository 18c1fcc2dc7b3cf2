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
  // The codes compare by identity with the value of their exported names.
  auto code = [&](const char* name) {
    auto* slot = static_cast<const char* const*>(dlsym(lib, name));
    return slot ? *slot : nullptr;
  };
  EXPECT_EQ(code("KT_ERROR_COMMAND_NOT_FOUND"), r);
  void* buffer = nullptr;
  const char* made = exec("KT_Buffer", &buffer);
  EXPECT_EQ(code("KT_OK"), made);
  exec("%o -delete", buffer);
  EXPECT_STREQ(code("KT_OK"), "Operation OK");
  dlclose(lib);
}
