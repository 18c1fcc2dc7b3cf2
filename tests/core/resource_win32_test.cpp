// Resources from the module's DATA resources, when no table is installed.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "KT/KT_cfuncs.h"
#include "support/capture.h"

namespace {
// Without a newline find gives npos, and substr then returns the whole text.
std::string firstLine(const std::string& t) { return t.substr(0, t.find('\n')); }
}  // namespace

TEST(ModuleResource, FoundByNameWithoutRegardToCase) {
  KT_set_resource_table(nullptr);
  clear_captured_boxes();
  std::size_t size = 0;
  const unsigned char* bytes = KT_resource("knob", &size);
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[2], 3);
  // Comparing addresses instead of contents shows that each spelling reaches the same bytes and
  // that no call makes a fresh copy.
  EXPECT_EQ(KT_resource("KNOB"), bytes);
  EXPECT_EQ(KT_resource("KnOb"), bytes);
  EXPECT_TRUE(captured_boxes().empty());
}

TEST(ModuleResource, MissingNameIsReportedAndGivesNull) {
  KT_set_resource_table(nullptr);
  clear_captured_boxes();
  // Starts at 7 so that the 0 expected below can only have been written by the failing call.
  std::size_t size = 7;
  // One letter longer than an existing name, so a match on the beginning alone would be noticed.
  EXPECT_EQ(KT_resource("KNOBS", &size), nullptr);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(captured_boxes().size(), 1u);
  const std::string& t = captured_boxes()[0].text;
  EXPECT_EQ(firstLine(t), "Error: KNOBS");
  EXPECT_NE(t.find("File: KT/KT_cfuncs\n"), std::string::npos);
  EXPECT_NE(t.find("Proc: KT_resource\n"), std::string::npos);
}

TEST(ModuleResource, LooksInTheModuleHInstanceNames) {
  KT_set_resource_table(nullptr);
  // hInstance is global and decides where later lookups search, so it is put back at the end.
  void* saved = hInstance;
  // A module without the resource: the program's own are not consulted.
  hInstance = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(hInstance, nullptr);
  clear_captured_boxes();
  EXPECT_EQ(KT_resource("knob"), nullptr);
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_EQ(firstLine(captured_boxes()[0].text), "Error: knob");
  hInstance = GetModuleHandleA(nullptr);
  // The same name is found again once hInstance is the program's own module, so the module alone
  // made the difference.
  EXPECT_NE(KT_resource("knob"), nullptr);
  hInstance = saved;
}
