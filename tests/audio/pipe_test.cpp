#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rig.h"

namespace {

TEST(Buffer, FollowsTheBlockLengthWithinItsCapacity) {
  Rig rig(512);
  auto* b = rig.make<KT_Buffer>("KT_Buffer -t %s", "buf_i");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(query_int(b, "%o -l"), 512);
  EXPECT_EQ(b->capacity, 512);
  EXPECT_STREQ(query_string(b, "%o -t"), "buf_i");
  EXPECT_EQ(b->alternateHalf, b->mainHalf + 512);
  EXPECT_EQ(rig.pipe->buffers.count, 1);

  KT_exec("%o -bl %i", rig.pipe, 64);
  EXPECT_EQ(query_int(b, "%o -l"), 64);
  EXPECT_EQ(b->capacity, 512);
  // A block length beyond the storage is never handed to a kernel.
  KT_exec("%o -bl %i", rig.pipe, 100000);
  EXPECT_EQ(b->usableLength(), 512);

  KT_exec("%o -l %i", b, 4096);
  KT_exec("%o -bl %i", rig.pipe, 32);
  EXPECT_EQ(query_int(b, "%o -l"), 4096);
  EXPECT_EQ(b->capacity, 4096);
  EXPECT_EQ(b->pipe, nullptr);
  for (int k = 0; k < 4096; ++k) ASSERT_EQ(b->mainHalf[k], 0);

  EXPECT_EQ(query_int(b, "%o -l 0 -l"), 0);
  EXPECT_EQ(b->capacity, 0);
  EXPECT_EQ(b->mainHalf, nullptr);
}

TEST(Buffer, RejectsLengthsItCannotHold) {
  Rig rig(16);
  KT_Buffer* b = rig.buffer();
  for (int32_t length : {-2, INT32_MIN, KT_Buffer::maxLength + 1, INT32_MAX}) {
    KT_exec("%o -l %i", b, length);
    EXPECT_EQ(b->capacity, 0) << length;
    EXPECT_EQ(query_int(b, "%o -l"), 0) << length;
  }
  // A name must be a reference; a number leaves it unchanged.
  KT_exec("%o -t %s -t %i", b, "keep", 1234);
  EXPECT_STREQ(b->name, "keep");
  // A literal word outlives the command that named the buffer.
  const char* name = nullptr;
  ASSERT_EQ(KT_exec("%o -t literal -l -t", b, &name, &name), KT_OK);
  EXPECT_STREQ(name, "literal");
  EXPECT_STREQ(query_string(b, "%o -t"), "literal");
}

TEST(Buffer, LimitTruncatesReals) {
  Rig rig;
  KT_Buffer* b = rig.buffer();
  EXPECT_EQ(query_int(b, "%o -limit"), 0x3FFFFFFF);
  EXPECT_EQ(query_int(b, "%o -limit 0.75 -limit"), 0);
  EXPECT_EQ(query_int(b, "%o -limit 4096 -limit"), 4096);
  EXPECT_EQ(query_int(b, "%o -limit -7.9 -limit"), -7);
}

TEST(Buffer, WithoutACurrentPipeHasNoStorage) {
  KT_Object* b = nullptr;
  ASSERT_EQ(KT_exec("KT_Buffer", &b), KT_OK);
  EXPECT_EQ(static_cast<KT_Buffer*>(b)->capacity, 0);
  EXPECT_EQ(query_int(b, "%o -l"), 0);
  EXPECT_EQ(static_cast<KT_Buffer*>(b)->link.owner, nullptr);
  KT_exec("%o -delete", b);
}

TEST(Soundpipe, BeginAndEndReportWhetherTheyChangedTheCurrentPipe) {
  Rig first;
  EXPECT_EQ(KT_Soundpipe::current, first.pipe);
  EXPECT_EQ(query_int(first.pipe, "%o -b"), 0);  // already current
  auto* second = first.make<KT_Soundpipe>("KT_Soundpipe");
  EXPECT_EQ(KT_Soundpipe::current, second);
  EXPECT_EQ(query_int(second, "%o -e"), 1);
  EXPECT_EQ(query_int(first.pipe, "%o -b"), 1);
  EXPECT_EQ(query_int(second, "%o -b"), 0);
  EXPECT_EQ(KT_Soundpipe::current, first.pipe);
  EXPECT_EQ(query_int(second, "%o -e"), 0);
  EXPECT_EQ(query_int(first.pipe, "%o -e"), 1);
  EXPECT_EQ(KT_Soundpipe::current, nullptr);
}

TEST(Soundpipe, CurrentNamesThePipeItselfAndFailsCleanlyWithoutOne) {
  Rig rig;
  KT_Object* named = nullptr;
  ASSERT_EQ(KT_exec("KT_Soundpipe current", &named), KT_OK);
  EXPECT_EQ(named, rig.pipe);
  int32_t bl = 0;
  ASSERT_EQ(KT_exec("KT_Soundpipe current -bl", &named, &bl), KT_OK);
  EXPECT_EQ(bl, 8);

  KT_exec("%o -e", rig.pipe, nullptr);
  named = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_NE(KT_exec("KT_Soundpipe current -bl 5", &named), KT_OK);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("no current sound pipe"), std::string::npos);
  EXPECT_EQ(named, nullptr);
  EXPECT_EQ(rig.pipe->blockLength.load(), 8);
}

// An effect that records the pipe's calls.
class Probe : public KT_Effect {
 public:
  std::vector<std::string>* log;
  bool readyOnPrepare = true;
  explicit Probe(std::vector<std::string>* l) : log(l) {}
  void process() override { log->push_back("process" + std::to_string(blockTransition)); }
  void prepare() override {
    log->push_back("prepare");
    if (readyOnPrepare) prepared.store(1);
  }
  void reset() override { log->push_back("reset"); }
};

TEST(Soundpipe, RunsTheBlockCycle) {
  Rig rig;
  std::vector<std::string> log;
  Probe p(&log);
  p.readyOnPrepare = false;
  rig.run();
  rig.run();
  EXPECT_EQ(log, (std::vector<std::string>{"prepare", "prepare"}));  // never ready: never processed

  log.clear();
  p.readyOnPrepare = true;
  rig.run();
  rig.run();
  EXPECT_EQ(log, (std::vector<std::string>{"prepare", "process0", "process0"}));

  log.clear();
  KT_exec("KT_Effect %o -on 0", &p);
  rig.run(3);  // one fade-out block, then reset, then skipped
  EXPECT_EQ(log, (std::vector<std::string>{"process-1", "reset"}));
  EXPECT_EQ(p.wasOn, 0);

  log.clear();
  KT_exec("KT_Effect %o -on 7", &p);
  EXPECT_EQ(query_int(&p, "KT_Effect %o -on"), 1);
  rig.run(2);
  EXPECT_EQ(log, (std::vector<std::string>{"process1", "process0"}));

  log.clear();
  rig.pipe->reset();
  EXPECT_EQ(log, (std::vector<std::string>{"reset"}));
}

// A pipe that holds no output (new, or reset) has nothing to crossfade
// from: a switch changed before its first block takes effect at once.
TEST(Soundpipe, SwitchesChangedWhileRestedTakeEffectAtOnce) {
  enum When { NewPipe, BeforeReset, AfterReset };
  struct Case {
    When when;
    int on;
    std::vector<std::string> firstTwoBlocks;
  };
  // Each starts from the other state, steady.
  const Case cases[] = {
      {NewPipe, 0, {}},
      {BeforeReset, 0, {}},
      {BeforeReset, 1, {"process0", "process0"}},
      {AfterReset, 0, {}},
      {AfterReset, 1, {"process0", "process0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "when " << c.when << ", on " << c.on);
    Rig rig;
    std::vector<std::string> log;
    Probe p(&log);
    p.prepared.store(1);
    if (c.when != NewPipe) {
      KT_exec("KT_Effect %o -on %i", &p, 1 - c.on);
      rig.run(2);
    }
    if (c.when == BeforeReset) KT_exec("KT_Effect %o -on %i", &p, c.on);
    if (c.when != NewPipe) rig.pipe->reset();
    if (c.when != BeforeReset) KT_exec("KT_Effect %o -on %i", &p, c.on);
    log.clear();
    rig.run(2);
    EXPECT_EQ(log, c.firstTwoBlocks);
    EXPECT_EQ(p.wasOn, c.on);
    // Once a block has run, a switch crossfades again.
    log.clear();
    KT_exec("KT_Effect %o -on %i", &p, 1 - c.on);
    rig.run(2);
    const std::vector<std::string> fade =
        c.on ? std::vector<std::string>{"process-1", "reset"} : std::vector<std::string>{"process1", "process0"};
    EXPECT_EQ(log, fade);
  }
}

TEST(Soundpipe, ResetClearsEveryBuffer) {
  Rig rig(4);
  KT_Buffer* a = rig.buffer();
  KT_Buffer* b = rig.buffer(6);
  Rig::fill(a, {1, 2, 3, 4});
  Rig::fill(b, {5, 6, 7, 8, 9, 10});
  rig.pipe->reset();
  EXPECT_EQ(Rig::samples(a), std::vector<int32_t>(4, 0));
  EXPECT_EQ(Rig::samples(b), std::vector<int32_t>(6, 0));
}

std::vector<KT_Effect*> chain(KT_Soundpipe* p) {
  std::vector<KT_Effect*> v;
  for (KT_Effect* e : p->effects.items<KT_Effect>()) v.push_back(e);
  return v;
}

TEST(Soundpipe, InsertionMarkAndBeforeOrderTheChain) {
  Rig rig;
  auto* e1 = rig.make<KT_Effect>("KT_Effect_Zero");
  auto* e2 = rig.make<KT_Effect>("KT_Effect_Zero");
  auto* e3 = rig.make<KT_Effect>("KT_Effect_Zero");
  KT_exec("%o -be %o", rig.pipe, e2);
  auto* e4 = rig.make<KT_Effect>("KT_Effect_Zero");
  EXPECT_EQ(chain(rig.pipe), (std::vector<KT_Effect*>{e1, e4, e2, e3}));

  KT_Object* next = nullptr;
  ASSERT_EQ(KT_exec("%o -before %o -before", e3, e1, &next), KT_OK);
  EXPECT_EQ(chain(rig.pipe), (std::vector<KT_Effect*>{e3, e1, e4, e2}));
  EXPECT_EQ(next, e1);
  ASSERT_EQ(KT_exec("%o -before", e2, &next), KT_OK);
  EXPECT_EQ(next, nullptr);  // last

  // Not an effect of the current pipe, or itself: ignored.
  KT_Buffer* buf = rig.buffer();
  KT_exec("%o -before %o", e4, buf);
  KT_exec("%o -before %o", e4, e4);
  KT_exec("%o -be %o", rig.pipe, buf);
  EXPECT_EQ(chain(rig.pipe), (std::vector<KT_Effect*>{e3, e1, e4, e2}));
  EXPECT_EQ(rig.pipe->insertionMark, e2);

  // Deleting the mark's effect clears the mark.
  KT_exec("%o -delete", e2);
  rig.forget(e2);
  EXPECT_EQ(rig.pipe->insertionMark, nullptr);
  EXPECT_EQ(chain(rig.pipe), (std::vector<KT_Effect*>{e3, e1, e4}));
}

TEST(Soundpipe, EffectWithoutACurrentPipeJoinsNoChain) {
  Rig rig;
  KT_exec("%o -e", rig.pipe, nullptr);
  auto* e = rig.make<KT_Effect>("KT_Effect_Zero");
  EXPECT_EQ(e->pipe, nullptr);
  EXPECT_EQ(rig.pipe->effects.count, 0);
}

TEST(Soundpipe, MembersOutliveTheirPipeSafely) {
  // Deleting in the wrong order must not touch freed memory.
  KT_Object *pipe = nullptr, *buf = nullptr, *fx = nullptr, *gone = nullptr;
  KT_exec("KT_Soundpipe -bl 8", &pipe);
  KT_exec("KT_Buffer", &buf);
  KT_exec("KT_Buffer", &gone);
  KT_exec("KT_Effect_Zero -o %o", &fx, buf);
  KT_exec("%o -delete", gone);  // leaves the buffer chain
  static_cast<KT_Soundpipe*>(pipe)->process();
  EXPECT_EQ(static_cast<KT_Soundpipe*>(pipe)->buffers.count, 1);
  KT_exec("%o -delete", pipe);
  EXPECT_EQ(KT_Soundpipe::current, nullptr);
  EXPECT_EQ(static_cast<KT_Effect*>(fx)->pipe, nullptr);
  EXPECT_EQ(query_int(buf, "%o -l"), 0);
  KT_exec("%o -delete", fx);
  KT_exec("%o -delete", buf);
}

TEST(Soundpipe, OptionsIgnoreSubjectsOfAnotherClass) {
  Rig rig;
  KT_Buffer* b = rig.buffer();
  KT_Object* reply = reinterpret_cast<KT_Object*>(1);
  EXPECT_EQ(KT_exec("KT_Effect_Lopass %o -f 100 -i %o", b, b), KT_OK);
  EXPECT_EQ(KT_exec("KT_Soundpipe %o -bl 5", b), KT_OK);
  EXPECT_EQ(KT_exec("KT_Buffer %o -l", rig.pipe, &reply), KT_OK);
  EXPECT_EQ(b->capacity, 8);
  EXPECT_EQ(rig.pipe->blockLength.load(), 8);
}

}  // namespace
