#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_interp.h"

namespace {

// A scriptable object whose options record what they receive.
class Probe : public KT_Object {
 public:
  int32_t i = 7;
  float r = 1.5f;
  std::string s = "name";
  KT_Object* o = nullptr;
  std::vector<std::string> calls;  // "opt:type:text"
  static int destroyed;

  ~Probe() override { ++destroyed; }

  static Probe* of(KT_Object* x) { return static_cast<Probe*>(x); }
  void note(const char* opt, const KT_value& v) {
    std::string t = v.type == KT_TYPE_STRING ? v.asString() : "";
    calls.push_back(std::string(opt) + ":" + std::to_string(v.type) + ":" + t);
  }
  static KT_value m_i(KT_Object* x, KT_value v) {
    of(x)->note("i", v);
    if (v.given()) of(x)->i = static_cast<int32_t>(v.asNumber());
    return KT_value::ofInt(of(x)->i);
  }
  static KT_value m_r(KT_Object* x, KT_value v) {
    of(x)->note("r", v);
    if (v.given()) of(x)->r = static_cast<float>(v.asNumber());
    return KT_value::ofReal(of(x)->r);
  }
  static KT_value m_s(KT_Object* x, KT_value v) {
    of(x)->note("s", v);
    if (v.type == KT_TYPE_STRING) of(x)->s = v.asString();
    return KT_value::ofString(of(x)->s.c_str());
  }
  static KT_value m_o(KT_Object* x, KT_value v) {
    of(x)->note("o", v);
    if (v.given()) of(x)->o = v.asObject();
    return KT_value::ofObject(of(x)->o);
  }
  static KT_value m_blk(KT_Object* x, KT_value v) {
    of(x)->note("blk", v);
    return KT_value::ofBlock("AB\0C", 4);
  }
  static KT_value m_none(KT_Object* x, KT_value v) {
    of(x)->note("none", v);
    return KT_EMPTY;
  }
};
int Probe::destroyed = 0;

extern const KT_Descriptor Probe_base_descriptor[];
const KT_Descriptor Probe_base_descriptor[] = {
    KT_Option::create(nullptr),
    KT_Option::option("i", &Probe::m_i),  // shadowed by the derived table
    KT_Option::option("base", &Probe::m_none),
    KT_Option::end(KT_Object_descriptor),
};
const KT_Descriptor Probe_descriptor[] = {
    KT_Option::create(nullptr),
    KT_Option::option("i", &Probe::m_i),   KT_Option::option("r", &Probe::m_r),
    KT_Option::option("s", &Probe::m_s),   KT_Option::option("o", &Probe::m_o),
    KT_Option::option("blk", &Probe::m_blk), KT_Option::option("none", &Probe::m_none),
    KT_Option::end(Probe_base_descriptor),
};

class Interp : public ::testing::Test {
 protected:
  Probe* p = new Probe;
  void SetUp() override { p->descriptor = Probe_descriptor; }
  void TearDown() override {
    if (p) {
      p->destroy(3);
    }
  }

  static KT_result run(char* buf, int* size, const char* cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    KT_result r = KT_interpret(KT_RESULT_TEXT, cmd, buf, size, ap);
    va_end(ap);
    return r;
  }

  // Runs a command with a result text; returns the code.
  static KT_result text(std::string& out, int cap, const char* cmd, ...) {
    std::vector<char> buf(static_cast<size_t>(cap) + 8, 'Z');
    int size = cap;
    va_list ap;
    va_start(ap, cmd);
    KT_result r = KT_interpret(KT_RESULT_TEXT, cmd, buf.data(), &size, ap);
    va_end(ap);
    // Only the buffer's own size is the interpreter's; the text ends within it.
    out.assign(buf.data(), strnlen(buf.data(), static_cast<size_t>(cap)));
    if (r == KT_OK) {
      EXPECT_EQ(static_cast<size_t>(size), out.size());
    }
    return r;
  }
};

TEST_F(Interp, SetsOptionsOfEachValueKind) {
  Probe other;
  EXPECT_EQ(KT_exec("%o -i -48 -r .7 -s mul -o %o", p, &other), KT_OK);
  EXPECT_EQ(p->i, -48);
  EXPECT_EQ(p->r, 0.7f);
  EXPECT_EQ(p->s, "mul");
  EXPECT_EQ(p->o, &other);
  EXPECT_EQ(p->calls, (std::vector<std::string>{"i:2:", "r:3:", "s:4:mul", "o:5:"}));
}

TEST_F(Interp, PlaceholdersTakeArgumentsInOrder) {
  EXPECT_EQ(KT_exec("%o -i %i -r %f -s %s", p, 12, 0.25, "abc"), KT_OK);
  EXPECT_EQ(p->i, 12);
  EXPECT_EQ(p->r, 0.25f);
  EXPECT_EQ(p->s, "abc");
}

TEST_F(Interp, HexLiteralIsAReferenceEvenForNumbers) {
  EXPECT_EQ(KT_exec("%o -i 0x00C0C0C0", p), KT_OK);
  EXPECT_EQ(p->calls.back(), "i:5:");
}

// A word that is no number reaches a number option as a text, which reads
// as 0 there: not the low bits of the text's address.
TEST_F(Interp, ATextGivenToANumberOptionCountsAsZero) {
  for (const char* word : {"abc", "\xfe\xff\xffte"}) {
    p->i = 7;
    p->r = 1.5f;
    ASSERT_EQ(KT_exec("%o -i %s -r %s", p, word, word), KT_OK) << word;
    EXPECT_EQ(p->i, 0) << word;
    EXPECT_EQ(p->r, 0.0f) << word;
  }
}

TEST_F(Interp, QueriesStoreRepliesThroughResultPointers) {
  int32_t i = 0;
  float r = 0;
  const char* s = nullptr;
  KT_Object* o = reinterpret_cast<KT_Object*>(1);
  p->o = p;
  EXPECT_EQ(KT_exec("%o -i -r -s -o", p, &i, &r, &s, &o), KT_OK);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(r, 1.5f);
  EXPECT_STREQ(s, "name");
  EXPECT_EQ(o, p);  // a whole reference, not its low word
  EXPECT_EQ(p->calls, (std::vector<std::string>{"i:1:", "r:1:", "s:1:", "o:1:"}));
}

TEST_F(Interp, ReplyWithoutValueTakesNoResultPointer) {
  int32_t i = 0;
  EXPECT_EQ(KT_exec("%o -none -i", p, &i), KT_OK);
  EXPECT_EQ(i, 7);
}

TEST_F(Interp, PercentAtEndQueriesWithoutResultPointer) {
  EXPECT_EQ(KT_exec("%o -i %", p), KT_OK);
  EXPECT_EQ(p->calls, (std::vector<std::string>{"i:1:"}));
}

TEST_F(Interp, OwnTableIsSearchedBeforeParents) {
  EXPECT_EQ(KT_exec("%o -base -i 3", p), KT_OK);
  EXPECT_EQ(p->calls, (std::vector<std::string>{"none:1:", "i:2:"}));
}

TEST_F(Interp, DeleteIsFoundInTheRootClass) {
  Probe::destroyed = 0;
  EXPECT_EQ(KT_exec("%o -delete", p), KT_OK);
  EXPECT_EQ(Probe::destroyed, 1);
  p = nullptr;
}

TEST_F(Interp, UnknownOptionReportsCommandAndRest) {
  testing::internal::CaptureStdout();
  KT_result r = KT_exec("%o -i 1 -g 5 -i 2", p);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, KT_ERROR_COMMAND_NOT_PARAM);
  EXPECT_EQ(out, "spcpp: %o -i 1 -g 5 -i 2\nspcpp: param 'g 5 -i 2' not found\n");
  EXPECT_EQ(p->i, 1);  // steps before the failure stay done
}

TEST(InterpHead, UnknownCommandIsReported) {
  struct Case {
    const char* cmd;
    const char* out;
  } cases[] = {
      {"KT_Nothing -x 1", "spcpp: command 'KT_Nothing -x 1' not found\n"},
      {"", "spcpp: command '' not found\n"},
      {"KT_Buffe", "spcpp: command 'KT_Buffe' not found\n"},
      {"kt_buffer", "spcpp: command 'kt_buffer' not found\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    KT_result r = KT_exec(c.cmd);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(r, KT_ERROR_COMMAND_NOT_FOUND);
  }
}

TEST(InterpHead, ClassWithoutCreatorIsRefused) {
  testing::internal::CaptureStdout();
  KT_result r = KT_exec("KT_Object -delete");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "spcpp: class 'KT_Object' cannot be created\n");
  EXPECT_EQ(r, KT_ERROR_COMMAND_NOT_FOUND);
}

TEST(InterpHead, NoObjectToAddress) {
  struct Case {
    const char* cmd;
  } cases[] = {{"%i -delete"}, {"%s -delete"}, {"%o -delete"}, {"KT_Object 5 -delete"}, {"KT_Object 1.5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    testing::internal::CaptureStdout();
    KT_result r = KT_exec(c.cmd, static_cast<void*>(nullptr), static_cast<void*>(nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, KT_ERROR_COMMAND_NOT_FOUND);
    EXPECT_EQ(out, std::string("spcpp: ") + c.cmd + "\nspcpp: no object to address\n");
  }
}


// A program that installs a diagnostic sink (a plug-in) gets every line
// there, and nothing reaches standard output; without one they go there again.
std::vector<std::string> g_said;
void keepLine(const char* line) { g_said.emplace_back(line); }

TEST(InterpHead, DiagnosticsGoToTheInstalledSink) {
  g_said.clear();
  KT_DiagnosticSink previous = KT_set_diagnostic_sink(&keepLine);
  testing::internal::CaptureStdout();
  EXPECT_EQ(KT_exec("KT_Nothing -x 1"), KT_ERROR_COMMAND_NOT_FOUND);
  EXPECT_EQ(KT_exec("%o -delete", static_cast<void*>(nullptr)), KT_ERROR_COMMAND_NOT_FOUND);
  KT_say("a %s of %d", "line", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(KT_set_diagnostic_sink(previous), &keepLine);
  EXPECT_EQ(g_said, (std::vector<std::string>{"spcpp: command 'KT_Nothing -x 1' not found", "spcpp: %o -delete",
                                              "spcpp: no object to address", "a line of 7"}));
  testing::internal::CaptureStdout();
  KT_say("back to %s", "standard output");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "back to standard output\n");
}
TEST_F(Interp, ResultTextFormatsEachReplyKind) {
  std::string out;
  p->o = p;
  char buf[64];
  int size = sizeof buf;
  ASSERT_EQ(run(buf, &size, "%o -i -none -r -s -blk", p), KT_OK);
  // The byte block is copied as it is, NUL included.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(size)), std::string("7 1.500000 name AB\0C", 20));
  char ref[32];
  std::snprintf(ref, sizeof ref, "0x%" PRIXPTR, reinterpret_cast<uintptr_t>(p));
  ASSERT_EQ(text(out, 256, "%o -o", p), KT_OK);
  EXPECT_EQ(out, ref);
}

TEST_F(Interp, SettingProducesNoResultText) {
  std::string out;
  ASSERT_EQ(text(out, 64, "%o -i 5 -s x -i", p), KT_OK);
  EXPECT_EQ(out, "5");
}

TEST_F(Interp, ResultTextThatDoesNotFitKeepsWhatFit) {
  std::string out;
  // "7 name" needs 7 bytes with its NUL.
  EXPECT_EQ(text(out, 7, "%o -i -s", p), KT_OK);
  EXPECT_EQ(out, "7 name");
  EXPECT_EQ(text(out, 6, "%o -i -s -i", p), KT_ERROR_COMMAND_NOT_SPACE);
  EXPECT_EQ(out, "7");
}

TEST_F(Interp, EmptyFirstEntryIsStillSeparated) {
  std::string out;
  p->s.clear();
  ASSERT_EQ(text(out, 64, "%o -s -i", p), KT_OK);
  EXPECT_EQ(out, " 7");
}

TEST_F(Interp, ZeroSizeTextHasNoRoomEvenForTheNul) {
  std::string out;
  EXPECT_EQ(text(out, 0, "%o -i 5", p), KT_ERROR_COMMAND_NOT_SPACE);
  EXPECT_EQ(p->i, 7) << "the check after the subject step ends the command";
}

TEST_F(Interp, OptionWordsAtTheEndAreEachQueried) {
  int32_t a = 0, b = 0;
  EXPECT_EQ(KT_exec("%o -r 2. -i -i", p, &a, &b), KT_OK);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(p->calls, (std::vector<std::string>{"r:3:", "i:1:", "i:1:"}));
}

TEST_F(Interp, LiteralStringReachesHandlerTerminated) {
  EXPECT_EQ(KT_exec("%o -s hello -i 1", p), KT_OK);
  EXPECT_EQ(p->calls.front(), "s:4:hello");
  std::string longword(5000, 'w');
  std::string cmd = "%o -s " + longword + " -i 2";
  EXPECT_EQ(KT_exec(cmd.c_str(), p), KT_OK);
  EXPECT_EQ(p->s, longword);
  EXPECT_EQ(p->i, 2);
}

TEST_F(Interp, NumbersAreNotOptionWords) {
  EXPECT_EQ(KT_exec("%o -i -48 -r -.5", p), KT_OK);
  EXPECT_EQ(p->i, -48);
  EXPECT_EQ(p->r, -0.5f);
}

TEST_F(Interp, EmptyWordsAndDoubleBlanks) {
  // Two blanks enclose an empty word: the value of "s" is the empty string.
  EXPECT_EQ(KT_exec("%o -s  -i 4", p), KT_OK);
  EXPECT_EQ(p->s, "");
  EXPECT_EQ(p->i, 4);
}

}  // namespace

namespace {

// Both outputs at once: result text and result pointers.
KT_result interpretBoth(char* buf, int* size, const char* cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  KT_result r = KT_interpret(KT_RESULT_TEXT | KT_RESULT_POINTERS, cmd, buf, size, ap);
  va_end(ap);
  return r;
}

// Commands on the framework's own classes.
class InterpClasses : public ::testing::Test {
 protected:
  std::vector<KT_Object*> made;
  void TearDown() override {
    for (auto it = made.rbegin(); it != made.rend(); ++it) KT_exec("%o -delete", *it);
  }
};

TEST_F(InterpClasses, ClassNameAloneCreatesAndStores) {
  KT_Object* b = nullptr;
  ASSERT_EQ(KT_exec("KT_Buffer", &b), KT_OK);
  ASSERT_NE(b, nullptr);
  made.push_back(b);
  EXPECT_STREQ(b->command, "KT_Buffer");
  EXPECT_EQ(b->descriptor, _KT[2].descriptor);
}

TEST_F(InterpClasses, ResultPointersAreWrittenWhenTheTextIsFull) {
  KT_Object* b = nullptr;
  char tiny[4];
  int size = sizeof tiny;
  EXPECT_EQ(interpretBoth(tiny, &size, "KT_Buffer", &b),
            KT_ERROR_COMMAND_NOT_SPACE);
  ASSERT_NE(b, nullptr) << "the caller holds what was created";
  made.push_back(b);
  EXPECT_EQ(size, 4) << "the size is left as it was";

  // Room for the pipe's reference at any address width, never for it and
  // four replies of " 512" as well.
  KT_Object* pipe = nullptr;
  int32_t bl = -1;
  int32_t later[3] = {};
  char small[2 + 2 * sizeof(void*) + 1];
  size = sizeof small;
  EXPECT_EQ(interpretBoth(small, &size, "KT_Soundpipe -bl 512 -bl -bl -bl -bl", &pipe, &bl, &later[0], &later[1],
                          &later[2]),
            KT_ERROR_COMMAND_NOT_SPACE);
  ASSERT_NE(pipe, nullptr);
  made.push_back(pipe);
  EXPECT_EQ(bl, 512);
}

TEST_F(InterpClasses, TrailingDashStartsNoSecondObject) {
  KT_Object* b = nullptr;
  KT_Object* stray = nullptr;
  ASSERT_EQ(KT_exec("KT_Buffer -", &b, &stray), KT_OK);
  ASSERT_NE(b, nullptr);
  made.push_back(b);
  EXPECT_EQ(stray, nullptr);
}

TEST_F(InterpClasses, ResultTextOfIntegerAndStringReplies) {
  KT_Object *pipe = nullptr, *buf = nullptr;
  int32_t was = 0;
  ASSERT_EQ(KT_exec("KT_Soundpipe -bl %i -b", &pipe, 512, &was), KT_OK);
  made.push_back(pipe);
  ASSERT_EQ(KT_exec("KT_Buffer -t %o", &buf, "buf_i"), KT_OK);
  made.push_back(buf);
  char text[64];
  int size = sizeof text;
  std::string cmd = "%o -l -t";
  struct One final : KT_ArgSource {
    void* o;
    double real() override { return 0; }
    int integer() override { return 0; }
    void* object() override { return o; }
    const char* string() override { return nullptr; }
    void* result_pointer() override { return nullptr; }
  } args;
  args.o = buf;
  ASSERT_EQ(KT_interpret_from(KT_RESULT_TEXT, cmd.c_str(), text, &size, args), KT_OK);
  EXPECT_STREQ(text, "512 buf_i");
  EXPECT_EQ(size, 9);
  KT_exec("%o -e", pipe, &was);
}

TEST_F(InterpClasses, UnknownOptionAfterCreationKeepsTheObject) {
  KT_Object* f = nullptr;
  testing::internal::CaptureStdout();
  KT_result r = KT_exec("KT_Effect_Lopass -g 5", &f);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, KT_ERROR_COMMAND_NOT_PARAM);
  ASSERT_NE(f, nullptr);
  made.push_back(f);
  EXPECT_EQ(out, "spcpp: KT_Effect_Lopass -g 5\nspcpp: param 'g 5' not found\n");
}

TEST_F(InterpClasses, NamedClassLooksUpItsOwnTableForAnObject) {
  KT_Object* f = nullptr;
  int32_t on = -1;
  ASSERT_EQ(KT_exec("KT_Effect_Lopass -f 1500", &f), KT_OK);
  made.push_back(f);
  ASSERT_EQ(KT_exec("KT_Effect %o -on %i", f, 0), KT_OK);
  ASSERT_EQ(KT_exec("%o -on", f, &on), KT_OK);
  EXPECT_EQ(on, 0);
}

// An embedder reviewing values maps a literal reference to a live object.
TEST(InterpReview, ReviewReplacesValuesBeforeHandlers) {
  Probe p;
  p.descriptor = Probe_descriptor;
  struct Review final : KT_ArgSource {
    Probe* live;
    std::vector<std::string> seen;
    double real() override { return 0; }
    int integer() override { return 0; }
    void* object() override { return reinterpret_cast<void*>(0x1234); }
    const char* string() override { return nullptr; }
    void* result_pointer() override { return nullptr; }
    KT_value review(const KT_Descriptor*, std::string_view option, KT_value v) override {
      seen.push_back(std::string(option) + "/" + std::to_string(v.type));
      if (v.type == KT_TYPE_OBJECT) return KT_value::ofObject(option.empty() ? live : nullptr);
      return v;
    }
  } args;
  args.live = &p;
  int size = 0;
  ASSERT_EQ(KT_interpret_from(0, "%o -o 0x99 -s word -i 3", nullptr, &size, args), KT_OK);
  EXPECT_EQ(p.o, nullptr);
  EXPECT_EQ(p.s, "word");
  EXPECT_EQ(p.i, 3);
  EXPECT_EQ(args.seen, (std::vector<std::string>{"/5", "o/5", "s/4", "i/2"}));
}

}  // namespace

namespace {

// An object whose handlers note their calls without touching it, so that
// a handler run after its delete shows in the journal (and under ASan).
class Doomed : public KT_Object {
 public:
  static std::vector<std::string> journal;
  ~Doomed() override { journal.push_back("destroyed"); }
  static KT_value m_n(KT_Object*, KT_value v) {
    journal.push_back("n:" + std::to_string(v.type));
    return KT_value::ofInt(1);
  }
};
std::vector<std::string> Doomed::journal;

const KT_Descriptor Doomed_descriptor[] = {
    KT_Option::create(nullptr),
    KT_Option::option("n", &Doomed::m_n),
    KT_Option::end(KT_Object_descriptor),
};

// Hands out one object for "%o" and notes what the command deletes.
struct Witness final : KT_ArgSource {
  KT_Object* subject = nullptr;
  std::vector<KT_Object*> deleted_objects;
  double real() override { return 0; }
  int integer() override { return 0; }
  void* object() override { return subject; }
  const char* string() override { return nullptr; }
  void* result_pointer() override { return nullptr; }
  void deleted(KT_Object* o) override { deleted_objects.push_back(o); }
};

// "delete" ends the command: the delete is done, any word after it is
// refused without a handler being called on the freed subject.
TEST(InterpDelete, NothingRunsOnTheSubjectAfterItsDelete) {
  struct Case {
    const char* cmd;
    KT_result code;
    std::vector<std::string> journal;
    const char* rest;  // the refused words, or null
  } cases[] = {
      {"%o -n 1 -delete", KT_OK, {"n:2", "destroyed"}, nullptr},
      {"%o -delete %", KT_OK, {"destroyed"}, nullptr},
      {"%o -delete -n 100", KT_ERROR_COMMAND_NOT_FOUND, {"destroyed"}, "-n 100"},
      {"%o -delete -delete", KT_ERROR_COMMAND_NOT_FOUND, {"destroyed"}, "-delete"},
      {"%o -delete 5 -n", KT_ERROR_COMMAND_NOT_FOUND, {"destroyed"}, "-n"},
      {"%o -delete - -n", KT_ERROR_COMMAND_NOT_FOUND, {"destroyed"}, "- -n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    Doomed::journal.clear();
    auto* doomed = new Doomed;
    doomed->descriptor = Doomed_descriptor;
    Witness args;
    args.subject = doomed;
    testing::internal::CaptureStdout();
    const KT_result r = KT_interpret_from(0, c.cmd, nullptr, nullptr, args);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.code);
    EXPECT_EQ(Doomed::journal, c.journal);
    EXPECT_EQ(args.deleted_objects, std::vector<KT_Object*>{doomed});
    const std::string says =
        c.rest ? std::string("spcpp: ") + c.cmd + "\nspcpp: '" + c.rest + "' follows delete: the object is gone\n" : "";
    EXPECT_EQ(out, says);
  }
  // The same through the C entry, on an effect.
  KT_Object* lp = nullptr;
  ASSERT_EQ(KT_exec("KT_Effect_Lopass -f 800", &lp), KT_OK);
  testing::internal::CaptureStdout();
  EXPECT_EQ(KT_exec("%o -delete -f 100", lp), KT_ERROR_COMMAND_NOT_FOUND);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "spcpp: %o -delete -f 100\nspcpp: '-f 100' follows delete: the object is gone\n");
}

// A command that deletes what it created leaves no reference to it: its
// result pointer is null again and its result text entry reads "0x0".
TEST(InterpDelete, ACreatedObjectDeletedByItsCommandLeavesNoReference) {
  struct Case {
    const char* cmd;
    KT_result code;
    const char* text;  // "%r": the reference of the first object, which lives
    int live;          // result pointers that keep an object
  } cases[] = {
      {"KT_Effect_Lopass -f 800 -delete", KT_OK, "0x0", 0},
      {"KT_Effect_Lopass -f 800 -delete -f 0", KT_ERROR_COMMAND_NOT_FOUND, "0x0", 0},
      {"KT_Soundpipe -bl 64 -delete -delete", KT_ERROR_COMMAND_NOT_FOUND, "0x0", 0},
      {"KT_Buffer -l -delete", KT_OK, "0x0 0", 0},  // later entries move up
      {"KT_Buffer - -l -delete", KT_OK, "%r 0x0 0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    KT_Object* made[2] = {reinterpret_cast<KT_Object*>(1), reinterpret_cast<KT_Object*>(1)};
    int32_t length = -1;
    char buf[128];
    int size = sizeof buf;
    testing::internal::CaptureStdout();
    const KT_result r = interpretBoth(buf, &size, c.cmd, &made[0], c.live ? static_cast<void*>(&made[1]) : static_cast<void*>(&length), &length);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.code);
    std::string text = c.text;
    if (c.live) {
      ASSERT_NE(made[0], nullptr);
      char ref[32];
      std::snprintf(ref, sizeof ref, "0x%" PRIXPTR, reinterpret_cast<uintptr_t>(made[0]));
      text.replace(text.find("%r"), 2, ref);
    }
    EXPECT_EQ(std::string(buf), text);
    EXPECT_EQ(made[c.live], nullptr);
    if (r == KT_OK) {
      EXPECT_EQ(static_cast<std::size_t>(size), text.size());
    }
    EXPECT_EQ(KT_Soundpipe::current, nullptr);
    if (c.live) KT_exec("%o -delete", made[0]);
  }
}

}  // namespace
