#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KT/KT_cfuncs.h"
#include "support/capture.h"

TEST(ResultCodes, TableOrderAndTexts) {
  const char* expected[21] = {"Operation OK",
                              "Unknown error",
                              "Cannot open file",
                              "Cannot read file",
                              "Cannot close file",
                              "Cannot allocate memory",
                              "Cannot re-allocate memory",
                              "Cannot free memory",
                              "Argument required",
                              "Cannot load resource",
                              "Cannot find resource",
                              "Cannot lock resource",
                              "Audio operating error",
                              "Cannot open audio device",
                              "Cannot stop input audio device",
                              "Cannot close input audio device",
                              "Cannot reset output audio device",
                              "Cannot close output audio device",
                              "Command not found",
                              "Param not found",
                              "Not enough space for command result"};
  for (int i = 0; i < 21; ++i) EXPECT_STREQ(KT_result_codes[i], expected[i]) << i;
  EXPECT_EQ(KT_OK, KT_result_codes[0]);
  EXPECT_EQ(KT_ERROR_COMMAND_NOT_FOUND, KT_result_codes[18]);
  EXPECT_EQ(KT_ERROR_COMMAND_NOT_SPACE, KT_result_codes[20]);
}

TEST(ErrorBox, FormatsAllLinesInOrder) {
  clear_captured_boxes();
  EXPECT_EQ(KT_error_func("KT/KT/Vid", 42, "KT_Vid::map", "Dec  8 2026", "09:05:01", "Invalid KTVF header"), 1);
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_EQ(captured_boxes()[0].caption, "ERROR");
  EXPECT_EQ(captured_boxes()[0].text,
            "Error: Invalid KTVF header\nFile: KT/KT/Vid\nLine: 42\nProc: KT_Vid::map\nDate: Dec  8 2026\nTime: "
            "09:05:01");
}

TEST(ErrorBox, LongTextIsCutToTheBuffer) {
  clear_captured_boxes();
  std::string huge(5000, 'x');
  KT_error_func("f", 1, "p", "d", "t", huge.c_str());
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_EQ(captured_boxes()[0].text.size(), KT_ERROR_TEXT_SIZE - 1);
  EXPECT_EQ(captured_boxes()[0].text.substr(0, 10), "Error: xxx");
}

TEST(ErrorBox, ReportNamesTheUnitWithoutExtension) {
  clear_captured_boxes();
  KT_REPORT("Proc", "msg");
  ASSERT_EQ(captured_boxes().size(), 1u);
  EXPECT_NE(captured_boxes()[0].text.find("File: tests/core/cfuncs_test\n"), std::string::npos)
      << captured_boxes()[0].text;
  EXPECT_EQ(std::string(KT_unit_path("KT/KT.x/Vid")), "KT/KT.x/Vid");
}

TEST(Resource, LookupIgnoresCaseAndReportsMissingNames) {
  static const unsigned char bytes[] = {1, 2, 3};
  static const KT_ResourceEntry table[] = {{"KNOB", bytes, 3}, {nullptr, nullptr, 0}};
  KT_set_resource_table(table);
  clear_captured_boxes();
  std::size_t size = 0;
  EXPECT_EQ(KT_resource("knob", &size), bytes);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(KT_resource("KnOb"), bytes);
  EXPECT_TRUE(captured_boxes().empty());

  EXPECT_EQ(KT_resource("KNOBS", &size), nullptr);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(captured_boxes().size(), 1u);
  const std::string& t = captured_boxes()[0].text;
  EXPECT_EQ(t.substr(0, t.find('\n')), "Error: KNOBS");
  EXPECT_NE(t.find("File: KT/KT_cfuncs\n"), std::string::npos);
  EXPECT_NE(t.find("Proc: KT_resource\n"), std::string::npos);
  KT_set_resource_table(nullptr);
}

