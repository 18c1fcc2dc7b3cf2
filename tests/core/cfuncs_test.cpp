#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include "KT/KT_cfuncs.h"
#include "support/capture.h"

// Each code is its own text: a code tells its failure by its address, and
// the user by its text, so no two may share either.
TEST(ResultCodes, EachCodeIsADistinctTextOfTheTable) {
  const KT_result named[] = {KT_OK,
                             KT_ERROR_UNKNOWN,
                             KT_ERROR_FILE_CANNOT_OPEN,
                             KT_ERROR_FILE_CANNOT_READ,
                             KT_ERROR_FILE_CANNOT_CLOSE,
                             KT_ERROR_MEMORY_CANNOT_ALLOCATE,
                             KT_ERROR_MEMORY_CANNOT_REALLOC,
                             KT_ERROR_MEMORY_CANNOT_FREE,
                             KT_ERROR_PARAM_REQUIRED,
                             KT_ERROR_RESOURCE_CANNOT_LOAD,
                             KT_ERROR_RESOURCE_CANNOT_FIND,
                             KT_ERROR_RESOURCE_CANNOT_LOCK,
                             KT_ERROR_AUDIO,
                             KT_ERROR_AUDIO_CANNOT_OPEN,
                             KT_ERROR_AUDIO_CANNOT_INPUT_STOP,
                             KT_ERROR_AUDIO_CANNOT_INPUT_CLOSE,
                             KT_ERROR_AUDIO_CANNOT_OUTPUT_RESET,
                             KT_ERROR_AUDIO_CANNOT_OUTPUT_CLOSE,
                             KT_ERROR_COMMAND_NOT_FOUND,
                             KT_ERROR_COMMAND_NOT_PARAM,
                             KT_ERROR_COMMAND_NOT_SPACE};
  static_assert(std::size(named) == std::size(KT_result_codes), "a code without its variable");
  std::set<std::string> texts;
  for (std::size_t i = 0; i < std::size(KT_result_codes); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(named[i], KT_result_codes[i]) << "the variables in table order";
    ASSERT_NE(KT_result_codes[i], nullptr);
    EXPECT_GT(std::strlen(KT_result_codes[i]), 0u);
    EXPECT_TRUE(texts.insert(KT_result_codes[i]).second) << "text shared: " << KT_result_codes[i];
  }
  // What a successful command answers.
  EXPECT_STREQ(KT_OK, "Operation OK");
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

