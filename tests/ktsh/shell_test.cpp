// The shell's translation of lines into commands, in process.
#include <gtest/gtest.h>

#include <string>

#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_interp.h"
#include "tools/ktsh/shell.h"

namespace {

const ktsh::Location here{"test.kt", 7};

// The reply of one option, queried directly.
KT_value query(KT_Object* o, const char* option) {
  char text[64];
  std::snprintf(text, sizeof text, "%%o -%s", option);
  int32_t word = 0;
  KT_exec(text, static_cast<void*>(o), &word);
  return KT_value(static_cast<uint32_t>(word), KT_TYPE_INT);
}

struct Refused {
  const char* line;
  const char* message;  // part of what the shell says
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.setNumber("rate", 44100);
    ASSERT_TRUE(shell.run("$pipe = KT_Soundpipe -bl 64", here));
    ASSERT_TRUE(shell.run("$in = KT_Buffer", here));
    ASSERT_TRUE(shell.run("$lp = KT_Effect_Lopass -f 1500 -i $in -o $in", here));
  }
  ktsh::Shell shell;
};

TEST_F(ShellTest, NamesStandForTheirObjects) {
  ASSERT_NE(shell.named("lp"), nullptr);
  EXPECT_TRUE(shell.run("$lp -f 800", here));
  EXPECT_EQ(query(shell.named("lp"), "f").asInt(), 800);
  EXPECT_TRUE(shell.run("KT_Effect $lp -clock $rate*8", here));
  EXPECT_EQ(query(shell.named("lp"), "clock").asInt(), 8 * 44100);
  EXPECT_EQ(shell.pipe(), static_cast<KT_Soundpipe*>(shell.named("pipe")));
}

TEST_F(ShellTest, LiteralTextOutlivesItsLine) {
  {
    std::string line = "$named = KT_Buffer -t buf_x -l 16";
    ASSERT_TRUE(shell.run(line, here));
    line.assign(line.size(), '?');
  }
  char* name = nullptr;
  KT_exec("%o -t", static_cast<void*>(shell.named("named")), &name);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "buf_x");
}

TEST_F(ShellTest, DeleteForgetsTheName) {
  EXPECT_TRUE(shell.run("$lp -delete", here));
  EXPECT_EQ(shell.named("lp"), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shell.run("$lp -f 3", here));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("$lp is not defined"), std::string::npos);
}

TEST_F(ShellTest, BadLinesAreRefusedWithTheirLineAndWord) {
  const Refused cases[] = {
      {"KT_Nothing -f 3", "test.kt:7: 'KT_Nothing': no such class"},
      {"$lp -frequency 3", "'-frequency': KT_Effect_Lopass has no option 'frequency'"},
      {"KT_Effect_Lopass -i 0x7fff0000", "'0x7fff0000': literal references are not accepted"},
      {"0xDEADBEEF -f 3", "'0xDEADBEEF': literal references"},
      {"$lp -i %o", "'%o': placeholders are not available"},
      {"$x = $lp", "names what a command creates"},
      {"$9 = KT_Buffer", "'$9': a name is"},
      {"$lp -f $in*2", "$in is an object, not a number"},
      {"$lp -f $rate*99999", "out of range"},
      {"KT_Effect -clock 3", "'KT_Effect': objects of this class cannot be created"},
      {"$b =", "needs a command that creates an object"},
      // After a value the interpreter reads any word as an option name.
      {"$lp 800 %delete", "'800': an option is '-' and its name"},
      {"KT_Effect_Lopass p %delete", "'%delete': an option is '-' and its name"},
      {"$lp - -delete", "'-': an option is '-' and its name"},
      // Timed commands are checked when they are given.
      {"at", "'at' needs a time in seconds and a command"},
      {"at 0.5", "'at' needs a time in seconds and a command"},
      {"at soon $lp -f 3", "'soon': 'at' takes a time of 0 or more seconds"},
      {"at -1 $lp -f 3", "'-1': 'at' takes a time"},
      {"at 1e999 $lp -f 3", "'1e999': 'at' takes a time"},
      {"at nan $lp -f 3", "'nan': 'at' takes a time"},
      {"at 1 at 2 $lp -f 3", "'at': 'at' runs a command of the language, not a shell command"},
      {"at 1 ls", "'ls': 'at' runs a command of the language"},
      {"at 1 $lp -q 3", "'-q': KT_Effect_Lopass has no option 'q'"},
      {"at 1 $nope -f 3", "$nope is not defined"},
      {"at 1 $lp -f 3 -delete", "'-delete': 'at' cannot delete an object while the file runs"},
  };
  for (const Refused& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shell.run(c.line, here)) << c.line;
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.message), std::string::npos) << c.line << " said: " << said;
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shell.run(std::string("KT_Effect_Lopass \0 -delete", 27), here));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("NUL byte"), std::string::npos);
  // Nothing of a refused line ran, and no refused timed command waits.
  EXPECT_EQ(query(shell.named("lp"), "f").asInt(), 1500);
  EXPECT_TRUE(shell.runDue(1e9));
  EXPECT_EQ(query(shell.named("lp"), "f").asInt(), 1500);
}

TEST_F(ShellTest, TimedCommandsRunInTimeOrderOnceDue) {
  ASSERT_TRUE(shell.run("at 0.2 $lp -f 700", here));
  ASSERT_TRUE(shell.run("at 0.1 $lp -f 600", here));
  ASSERT_TRUE(shell.run("at 0.2 $lp -f 800", here));  // same time: after the one given first
  EXPECT_EQ(query(shell.named("lp"), "f").asInt(), 1500);  // nothing ran yet
  struct Step {
    double seconds;
    int32_t frequency;
  };
  for (const Step& s : {Step{0.05, 1500}, Step{0.1, 600}, Step{0.15, 600}, Step{0.2, 800}}) {
    ASSERT_TRUE(shell.runDue(s.seconds));
    EXPECT_EQ(query(shell.named("lp"), "f").asInt(), s.frequency) << s.seconds;
  }
  ASSERT_TRUE(shell.run("at 3 $lp -f 900", here));
  testing::internal::CaptureStderr();
  EXPECT_EQ(shell.reportPending("the input ends at 2 s"), 1u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("test.kt:7: 'at 3 $lp -f 900' did not run: the input ends at 2 s"),
            std::string::npos);
}

TEST_F(ShellTest, ATimedCommandNamesWhatExistsWhenItRuns) {
  ASSERT_TRUE(shell.run("at 1 $lp -f 700", here));
  ASSERT_TRUE(shell.run("$lp -delete", here));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shell.runDue(1));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("test.kt:7: '$lp': $lp is not defined"), std::string::npos);
}

TEST_F(ShellTest, ObjectsAnOptionHandsOutAreNamedWhileTheirOwnerLives) {
  ASSERT_TRUE(shell.run("$fft = KT_Fourier_Transform -i $in -s 8", here));
  ASSERT_TRUE(shell.run("$spectrum = $fft -w", here));
  ASSERT_NE(shell.named("spectrum"), nullptr);
  EXPECT_EQ(query(shell.named("spectrum"), "l").asInt(), 1024);  // 2^(s+2) words
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shell.run("$size = $fft -s", here));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("or an object an option hands out"), std::string::npos);
  ASSERT_TRUE(shell.run("$fft -delete", here));
  EXPECT_EQ(shell.named("spectrum"), nullptr);
}

// Nothing the pipe will run may keep a deleted object: the delete is
// refused while something uses it, and a pipe that lost a buffer never runs.
TEST_F(ShellTest, DeletesThatWouldLeaveSomethingDanglingAreRefused) {
  ASSERT_TRUE(shell.run("$mark = KT_Effect_Zero -o $in", here));
  ASSERT_TRUE(shell.run("$pipe -be $mark", here));
  const Refused cases[] = {
      {"$in -delete", "$in is still used by $lp (-i); delete that first"},
      {"$mark -delete", "$mark is still used by $pipe (-be)"},
      {"$pipe -delete", "$pipe is still being built; end it with -e first"},
  };
  for (const Refused& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shell.run(c.line, here)) << c.line;
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.message), std::string::npos) << c.line << " said: " << said;
  }
  ASSERT_NE(shell.named("in"), nullptr);
  ASSERT_TRUE(shell.run("$pipe -e", here));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shell.run("$pipe -delete", here));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("still runs effects"), std::string::npos);

  EXPECT_EQ(shell.pipe(), static_cast<KT_Soundpipe*>(shell.named("pipe")));
  ASSERT_TRUE(shell.run("$pipe -be $lp", here));
  ASSERT_TRUE(shell.run("$mark -delete", here));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shell.run("$pipe -be $mark", here));  // the name went with the object
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(shell.run("$pipe -be 0", here));  // no mark
  ASSERT_TRUE(shell.run("$lp -delete", here));
  ASSERT_TRUE(shell.run("$in -delete", here));
  EXPECT_EQ(shell.pipe(), nullptr);  // it still lists the deleted buffer
}

TEST_F(ShellTest, CommentsAndBlankLinesDoNothing) {
  EXPECT_TRUE(shell.run("", here));
  EXPECT_TRUE(shell.run("   \t ", here));
  EXPECT_TRUE(shell.run("# KT_Nothing", here));
  EXPECT_TRUE(shell.run("$lp -f 900   # a comment after a command", here));
  EXPECT_EQ(query(shell.named("lp"), "f").asInt(), 900);
}

TEST_F(ShellTest, ClearDeletesEverythingEvenWithThePipeCurrent) {
  ASSERT_EQ(KT_Soundpipe::current, shell.pipe());
  shell.clear();
  EXPECT_EQ(KT_Soundpipe::current, nullptr);
  EXPECT_EQ(shell.named("lp"), nullptr);
  EXPECT_EQ(shell.pipe(), nullptr);
}

}  // namespace
