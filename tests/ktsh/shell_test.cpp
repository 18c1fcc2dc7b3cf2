// The shell's translation of lines into commands, in process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_interp.h"
#include "tools/ktsh/shell.h"

namespace {

// Runs single lines through the shell and checks what they did, either by asking the objects for
// their options or by searching the text the shell writes to stderr. Each test starts with a pipe,
// a buffer and a low-pass effect that reads and writes that buffer, known as $pipe, $in and $lp.
// Refused lines must return false, name their place and leave the objects unchanged. Timed
// commands are checked when given, wait in the shell, and run when runDue is called with a time
// that has reached theirs.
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

// The order in SetUp matters: $in must exist before the line that makes $lp can name it. The pipe
// is left open, without -e, and tests that need it closed do that themselves.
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
  // Putting a class name before an existing object gives it an option of that class, here -clock
  // of KT_Effect, and creates nothing. The product is worked out by the shell: 8 * 44100 = 352800.
  EXPECT_TRUE(shell.run("KT_Effect $lp -clock $rate*8", here));
  EXPECT_EQ(query(shell.named("lp"), "clock").asInt(), 8 * 44100);
  EXPECT_EQ(shell.pipe(), static_cast<KT_Soundpipe*>(shell.named("pipe")));
}

TEST_F(ShellTest, LiteralTextOutlivesItsLine) {
  {
    std::string line = "$named = KT_Buffer -t buf_x -l 16";
    ASSERT_TRUE(shell.run(line, here));
    // Overwrites the line's text, so a buffer that had kept a pointer into it would now report
    // question marks as its name.
    line.assign(line.size(), '?');
  }
  char* name = nullptr;
  KT_exec("%o -t", static_cast<void*>(shell.named("named")), &name);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "buf_x");
}

TEST_F(ShellTest, DeleteForgetsTheName) {
  const std::size_t objects = shell.objectCount();
  EXPECT_TRUE(shell.run("$lp -delete", here));
  EXPECT_EQ(shell.named("lp"), nullptr);
  EXPECT_EQ(shell.objectCount(), objects - 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shell.run("$lp -f 3", here));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("$lp is not defined"), std::string::npos);
  // A line that deletes what it creates names nothing and keeps nothing.
  EXPECT_TRUE(shell.run("$gone = KT_Buffer -l 16 -delete", here));
  EXPECT_EQ(shell.named("gone"), nullptr);
  EXPECT_EQ(shell.objectCount(), objects - 1);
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
      // Nothing may address an object after its delete.
      {"$lp -delete -delete", "'-delete': nothing may follow -delete; the object is gone by then"},
      {"$lp -delete -f 0", "'-f': nothing may follow -delete"},
      {"$lp -delete 5", "'5': nothing may follow -delete"},
      {"$p2 = KT_Soundpipe -bl 64 -delete -delete", "'-delete': nothing may follow -delete"},
      // Numbers the language would wrap, and block lengths no buffer can follow.
      {"$lp -f 4294967296", "'4294967296': a whole number of 32 bits at most (0 to 4294967295)"},
      {"$lp -f -2147483649", "'-2147483649': a whole number of 32 bits at most (-2147483648 to 2147483647)"},
      {"$pipe -bl 4294967552", "'4294967552': a whole number of 32 bits at most"},
      {"$pipe -bl nan", "'nan': the pipe's block length is a whole number from 1 to 16777216"},
      {"$pipe -bl 64.", "'64.': the pipe's block length is a whole number"},
      {"$pipe -bl 0", "'0': the pipe's block length"},
      {"$pipe -bl -64", "'-64': the pipe's block length"},
      {"$pipe -bl 4294967295", "'4294967295': the pipe's block length"},
      {"$pipe -bl 16777217", "'16777217': the pipe's block length"},
      {"KT_Soundpipe -bl nan", "'nan': the pipe's block length"},
      {"at 1 $pipe -bl nan", "'nan': the pipe's block length"},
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
  ASSERT_NE(shell.named("lp"), nullptr);
  EXPECT_EQ(query(shell.named("lp"), "f").asInt(), 1500);
  EXPECT_EQ(query(shell.named("pipe"), "bl").asInt(), 64);
  EXPECT_TRUE(shell.runDue(1e9));
  EXPECT_EQ(query(shell.named("lp"), "f").asInt(), 1500);
  EXPECT_EQ(query(shell.named("pipe"), "bl").asInt(), 64);
  EXPECT_TRUE(shell.run("$pipe -bl 16777216", here));  // the longest a buffer holds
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
  // A command is due when the time equals its own: 0.1 already gives 600. At 0.2 both remaining
  // commands run, 700 first and then 800, so 800 is what stays.
  for (const Step& s : {Step{0.05, 1500}, Step{0.1, 600}, Step{0.15, 600}, Step{0.2, 800}}) {
    ASSERT_TRUE(shell.runDue(s.seconds));
    EXPECT_EQ(query(shell.named("lp"), "f").asInt(), s.frequency) << s.seconds;
  }
  ASSERT_TRUE(shell.run("at 3 $lp -f 900", here));
  testing::internal::CaptureStderr();
  // The earlier commands have run and left the queue, so only the one for 3 s is counted.
  EXPECT_EQ(shell.reportPending("the input ends at 2 s"), 1u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("test.kt:7: 'at 3 $lp -f 900' did not run: the input ends at 2 s"),
            std::string::npos);
}

TEST_F(ShellTest, ATimedCommandNamesWhatExistsWhenItRuns) {
  ASSERT_TRUE(shell.run("at 1 $lp -f 700", here));
  // The timed line was accepted while $lp existed. Its name is looked up again at run time, so
  // deleting the object now makes runDue fail with the line's own location.
  ASSERT_TRUE(shell.run("$lp -delete", here));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shell.runDue(1));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("test.kt:7: '$lp': $lp is not defined"), std::string::npos);
}

TEST_F(ShellTest, ObjectsAnOptionHandsOutAreNamedWhileTheirOwnerLives) {
  ASSERT_TRUE(shell.run("$fft = KT_Fourier_Transform -i $in -s 8", here));
  ASSERT_TRUE(shell.run("$spectrum = $fft -w", here));
  ASSERT_NE(shell.named("spectrum"), nullptr);
  // With -s 8 the buffer has 2^10 = 1024 words.
  EXPECT_EQ(query(shell.named("spectrum"), "l").asInt(), 1024);  // 2^(s+2) words
  testing::internal::CaptureStderr();
  // -s answers with a number, and a name can only stand for an object.
  EXPECT_FALSE(shell.run("$size = $fft -s", here));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("or an object an option hands out"), std::string::npos);
  // $spectrum belongs to the transform, so its name has to go with the owner; otherwise it would
  // stand for a deleted buffer.
  ASSERT_TRUE(shell.run("$fft -delete", here));
  EXPECT_EQ(shell.named("spectrum"), nullptr);
}

// Nothing the pipe will run may keep a deleted object: the delete is
// refused while something uses it, and a pipe that lost a buffer never runs.
TEST_F(ShellTest, DeletesThatWouldLeaveSomethingDanglingAreRefused) {
  ASSERT_TRUE(shell.run("$mark = KT_Effect_Zero -o $in", here));
  // The pipe now refers to $mark through -be, which alone is enough to block deleting it.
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
  // Ending the build removes one reason for refusal and brings up the next: the finished pipe
  // still has effects to run.
  ASSERT_TRUE(shell.run("$pipe -e", here));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shell.run("$pipe -delete", here));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("still runs effects"), std::string::npos);

  EXPECT_EQ(shell.pipe(), static_cast<KT_Soundpipe*>(shell.named("pipe")));
  // Pointing -be at $lp releases $mark, the step that lets the next line delete it.
  ASSERT_TRUE(shell.run("$pipe -be $lp", here));
  ASSERT_TRUE(shell.run("$mark -delete", here));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shell.run("$pipe -be $mark", here));  // the name went with the object
  testing::internal::GetCapturedStderr();
  // Clears the pipe's last reference to $lp. From here the order is fixed: $lp goes before $in,
  // because it uses that buffer for input and output.
  ASSERT_TRUE(shell.run("$pipe -be 0", here));  // no mark
  ASSERT_TRUE(shell.run("$lp -delete", here));
  ASSERT_TRUE(shell.run("$in -delete", here));
  EXPECT_EQ(shell.pipe(), nullptr);  // it still lists the deleted buffer
}

// What an option hands out belongs to its owner: it is deleted only with
// it, and neither goes while something else uses what would be freed.
TEST_F(ShellTest, WhatAnOwnerHandsOutGoesOnlyWithItsOwner) {
  for (const char* line : {"$fft = KT_Fourier_Transform -i $in -s 5", "$spectrum = $fft -w",
                           "$gate = KT_Fourier_Noisegate -i $spectrum -s $in", "$made = $gate -o1",
                           "$given = KT_Buffer -l 128", "$gate -o2 $given", "$copy = KT_Effect_Copy -i $made -o $in"}) {
    ASSERT_TRUE(shell.run(line, here)) << line;
  }
  const Refused cases[] = {
      {"$spectrum -delete", "$spectrum belongs to $fft, and goes when that is deleted"},
      {"$made -delete", "$made belongs to $gate"},
      {"$fft -delete", "$spectrum (which goes with $fft) is still used by $gate (-i); delete that first"},
      {"$gate -delete", "$made (which goes with $gate) is still used by $copy (-i)"},
      {"$given -delete", "$given is still used by $gate (-o2)"},
      {"KT_Soundpipe current -delete", "$pipe is still being built"},
  };
  for (const Refused& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shell.run(c.line, here)) << c.line;
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.message), std::string::npos) << c.line << " said: " << said;
  }
  for (const char* line : {"$copy -delete", "$gate -delete", "$given -delete", "$fft -delete"}) {
    ASSERT_TRUE(shell.run(line, here)) << line;
  }
  for (const char* name : {"fft", "spectrum", "gate", "made", "given", "copy"}) EXPECT_EQ(shell.named(name), nullptr) << name;
}

// Timed commands are kept by time: scheduling and running many of them
// costs n log n, not n^2 (given in reverse time order, the worst case for a
// sorted list). Measured against running as many lines at once, which
// costs the same per line whatever the build and machine.
TEST_F(ShellTest, AHundredThousandTimedCommandsRunInOrderQuickly) {
  constexpr int n = 25000;  // times, of four commands each
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  for (int i = 0; i < 4 * n; ++i) ASSERT_TRUE(shell.run("$lp -f " + std::to_string(i), here));
  const Clock::duration direct = Clock::now() - start;

  start = Clock::now();
  // Time k (in units of 10 us) gets four commands, from i = 2k + 1 and
  // then i = 2k; the last one given, 4k + 1, is the one that stays.
  for (int i = 2 * n + 1; i >= 2; --i) {
    const std::string at = "at " + std::to_string(i / 2) + "e-5 $lp -f ";
    ASSERT_TRUE(shell.run(at + std::to_string(2 * i), here));
    ASSERT_TRUE(shell.run(at + std::to_string(2 * i + 1), here));
  }
  for (int k = 1; k <= n; k += 9973) {
    ASSERT_TRUE(shell.runDue(k * 1e-5 + 1e-9));
    EXPECT_EQ(query(shell.named("lp"), "f").asInt(), 4 * k + 1) << k;
  }
  ASSERT_TRUE(shell.runDue(1e9));
  const Clock::duration timed = Clock::now() - start;
  EXPECT_EQ(shell.reportPending("never"), 0u);
  EXPECT_LT(timed, 6 * direct) << std::chrono::duration<double>(timed).count() << " s timed, "
                               << std::chrono::duration<double>(direct).count() << " s direct";
}

TEST_F(ShellTest, CommentsAndBlankLinesDoNothing) {
  EXPECT_TRUE(shell.run("", here));
  EXPECT_TRUE(shell.run("   \t ", here));
  // The same word without the # is refused as an unknown class, so success shows that the text was
  // skipped.
  EXPECT_TRUE(shell.run("# KT_Nothing", here));
  EXPECT_TRUE(shell.run("$lp -f 900   # a comment after a command", here));
  EXPECT_EQ(query(shell.named("lp"), "f").asInt(), 900);
}

TEST_F(ShellTest, ClearDeletesEverythingEvenWithThePipeCurrent) {
  ASSERT_EQ(KT_Soundpipe::current, shell.pipe());
  // Unlike a -delete line for $pipe, which is refused while the pipe is being built, clear takes
  // everything down. It must also reset the static current pointer, or that would still point to
  // the deleted pipe.
  shell.clear();
  EXPECT_EQ(KT_Soundpipe::current, nullptr);
  EXPECT_EQ(shell.named("lp"), nullptr);
  EXPECT_EQ(shell.pipe(), nullptr);
}

}  // namespace
