// A program in any language can load the shared framework and find the
// interpreter by its plain C name.
#include <gtest/gtest.h>

#include <cstring>

#include "shared_library.h"

TEST(SharedLibrary, ExportsInterpreterWithCLinkage) {
  SharedLibrary lib(KT_SHARED_LIBRARY_PATH);
  ASSERT_TRUE(lib.loaded()) << lib.error();
  using Exec = const char* (*)(const char*, ...);
  auto exec = reinterpret_cast<Exec>(lib.symbol("KT_exec"));
  ASSERT_NE(exec, nullptr);
  EXPECT_NE(lib.symbol("KT_interpret"), nullptr);
  EXPECT_NE(lib.symbol("_KT"), nullptr);
  EXPECT_NE(lib.symbol("KT_error_func"), nullptr);
  testing::internal::CaptureStdout();
  const char* r = exec("KT_NoSuchClass");
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(r, "Command not found");
  // The codes compare by identity with the value of their exported names.
  auto code = [&](const char* name) {
    auto* slot = static_cast<const char* const*>(lib.symbol(name));
    return slot ? *slot : nullptr;
  };
  EXPECT_EQ(code("KT_ERROR_COMMAND_NOT_FOUND"), r);
  void* buffer = nullptr;
  const char* made = exec("KT_Buffer", &buffer);
  EXPECT_EQ(code("KT_OK"), made);
  exec("%o -delete", buffer);
  EXPECT_STREQ(code("KT_OK"), "Operation OK");
}
