#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT/gui/KT_Wid_Pal.h"
#include "KT/KT_interp.h"
#include "KT/KT_object.h"

namespace {

struct Row {
  const char* name;
  const char* parent;  // null for the root
  bool creator;
};

const Row kRows[] = {
    {"KT_Object", nullptr, false},
    {"KT_Soundpipe", "KT_Object", true},
    {"KT_Buffer", "KT_Object", true},
    {"KT_Effect", "KT_Object", false},
    {"KT_Effect_Zero", "KT_Effect", true},
    {"KT_Effect_Hipass", "KT_Effect", true},
    {"KT_Effect_Lopass", "KT_Effect", true},
    {"KT_Effect_Freqmul", "KT_Effect", true},
    {"KT_Effect_Nefreqmul", "KT_Effect", true},
    {"KT_Effect_Gtzero", "KT_Effect", true},
    {"KT_Effect_Ltzero", "KT_Effect", true},
    {"KT_Effect_Bapass", "KT_Effect", true},
    {"KT_Effect_Ampdet", "KT_Effect", true},
    {"KT_Effect_Copy", "KT_Effect", true},
    {"KT_Effect_Oper", "KT_Effect", true},
    {"KT_Effect_Koef", "KT_Effect", true},
    {"KT_Effect_Dist", "KT_Effect", true},
    {"KT_Effect_Deline", "KT_Effect", true},
    {"KT_Effect_Oversam", "KT_Effect", true},
    {"KT_Effect_Shift", "KT_Effect", true},
    {"KT_Effect_Nshift", "KT_Effect", true},
    {"KT_Fourier_Transform", "KT_Effect", true},
    {"KT_Fourier_Noisegate", "KT_Effect", true},
    {"KT_Gener", "KT_Effect", false},
    {"KT_Gener_White", "KT_Gener", true},
    {"KT_Gener_Exp", "KT_Gener", true},
    {"KT_Wid", "KT_Object", false},
    {"KT_Wid_Pic", "KT_Wid", true},
    {"KT_Wid_Butt", "KT_Wid", true},
    {"KT_Wid_Knob", "KT_Wid", true},
    // The meter and the text derive from the picture widget but continue
    // with the base widget's table.
    {"KT_Wid_Pal", "KT_Wid", true},
    {"KT_Wid_Text", "KT_Wid", true},
};

const KT_Descriptor* descriptorOf(const char* name) {
  for (const KT_ClassRow* row = _KT; row->name; ++row) {
    if (std::string(row->name) == name) return row->descriptor;
  }
  return nullptr;
}

}  // namespace

TEST(Registry, RowsInLookupOrderWithTheirParents) {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const Row& r = kRows[i];
    SCOPED_TRACE(r.name);
    ASSERT_STREQ(_KT[i].name, r.name);
    const KT_Descriptor* d = _KT[i].descriptor;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(KT_parent_of(d), r.parent ? descriptorOf(r.parent) : nullptr) << "parent";
    EXPECT_EQ(d[0].creator != nullptr, r.creator) << "creator";
  }
  EXPECT_EQ(_KT[std::size(kRows)].name, nullptr);
}

// Every option of every class answers a query of an object of its class
// with its value, as the option protocol asks: an option that replied
// nothing could not be read back (nor shown by ktsh's "show"). The actions
// alone reply nothing. Option words are short lower-case words, each once
// in its class's table.
TEST(Registry, EveryOptionAnswersAQuery) {
  const std::set<std::string> actions = {"KT_Effect_Deline -gc", "KT_Wid_Pal -level"};
  int answered = 0;
  for (const KT_ClassRow* row = _KT; row->name; ++row) {
    if (!row->descriptor[0].creator) continue;
    SCOPED_TRACE(row->name);
    KT_Object* o = nullptr;
    ASSERT_EQ(KT_exec(row->name, &o), KT_OK);
    ASSERT_NE(o, nullptr);
    // The meter's options are those of its current line.
    KT_Wid_Pal_Line line;
    if (dynamic_cast<KT_Wid_Pal*>(o)) KT_exec("%o -ln %o", static_cast<void*>(o), static_cast<void*>(&line));
    for (const KT_Descriptor* d = o->descriptor; d; d = KT_parent_of(d)) {
      std::set<std::string> words;
      std::string owner;
      for (const KT_ClassRow* r = _KT; r->name; ++r) owner = r->descriptor == d ? r->name : owner;
      for (const KT_Option* e = d + 1; e->name; ++e) {
        const std::string word = e->name;
        EXPECT_TRUE(words.insert(word).second) << owner << " -" << word << " twice";
        EXPECT_FALSE(word.empty());
        EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << word;
        if (word == "delete" || actions.count(owner + " -" + word)) continue;
        const KT_value reply = e->handler(o, KT_EMPTY);
        EXPECT_GE(reply.type, KT_TYPE_INT) << owner << " -" << word << " answers nothing";
        EXPECT_LE(reply.type, KT_TYPE_OBJECT) << owner << " -" << word;
        ++answered;
      }
    }
    int32_t ended = 0;
    if (auto* pipe = dynamic_cast<KT_Soundpipe*>(o)) KT_exec("%o -e", static_cast<void*>(pipe), &ended);
    KT_exec("%o -delete", static_cast<void*>(o));
  }
  EXPECT_GT(answered, 0);
}

TEST(Registry, EveryParentChainEndsAtTheRoot) {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const KT_Descriptor* d = _KT[i].descriptor;
    int depth = 0;
    const KT_Descriptor* last = d;
    while (d && depth < 10) {
      const KT_Option* e = d + 1;
      while (e->name) ++e;
      last = d;
      d = e->parent;
      ++depth;
    }
    EXPECT_EQ(last, KT_Object_descriptor) << _KT[i].name;
  }
}

TEST(Registry, ClassesWithoutCreator) {
  const std::set<std::string> abstract = {"KT_Object", "KT_Effect", "KT_Gener", "KT_Wid"};
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (abstract.count(_KT[i].name)) {
      EXPECT_EQ(_KT[i].descriptor[0].creator, nullptr) << _KT[i].name;
    }
    EXPECT_STREQ(_KT[i].descriptor[0].name, "") << _KT[i].name;
  }
}

// A command may name any object with any class's options. Every handler
// checks its subject's class: an object of another class is left as it
// was and the reply is the empty value.
TEST(Registry, OptionsLeaveObjectsOfOtherClassesAlone) {
  KT_Object* buffer = nullptr;
  KT_Object* picture = nullptr;
  ASSERT_EQ(KT_exec("KT_Buffer -t %o -l 64", &buffer, "subject"), KT_OK);
  ASSERT_EQ(KT_exec("KT_Wid_Pic -l 3 -t 4 -w 5 -h 6", &picture), KT_OK);
  ASSERT_TRUE(buffer && picture);
  auto describe = [](KT_Object* o) {
    std::string state;
    for (const char* option : {"l", "t", "w", "h", "limit"}) {
      for (const KT_Descriptor* d = o->descriptor; d; d = KT_parent_of(d)) {
        for (const KT_Option* e = d + 1; e->name; ++e) {
          if (std::string(e->name) == option)
            state += std::string(option) + "=" + std::to_string(e->handler(o, KT_EMPTY).value) + " ";
        }
      }
    }
    return state;
  };
  const std::string bufferBefore = describe(buffer), pictureBefore = describe(picture);
  const KT_value arguments[] = {KT_EMPTY, KT_value::ofInt(5), KT_value::ofReal(0.5f), KT_value::ofString("knob"),
                                KT_value::ofObject(buffer)};
  int sent = 0;
  for (const KT_ClassRow* row = _KT; row->name; ++row) {
    if (row->descriptor == KT_Object_descriptor) continue;
    KT_Object* subject = KT_derives(buffer->descriptor, row->descriptor) ? picture : buffer;
    ASSERT_FALSE(KT_derives(subject->descriptor, row->descriptor)) << row->name;
    for (const KT_Option* e = row->descriptor + 1; e->name; ++e) {
      if (e->handler == &KT_Object::m_delete) continue;  // every object's own option
      for (const KT_value& argument : arguments) {
        const KT_value reply = e->handler(subject, argument);
        EXPECT_EQ(reply.type, KT_TYPE_QUERY) << row->name << " -" << e->name << " type " << argument.type;
        EXPECT_EQ(reply.value, 0u) << row->name << " -" << e->name;
        ++sent;
      }
    }
  }
  EXPECT_GT(sent, 0);
  // The same through the interpreter, as a command would do it.
  EXPECT_EQ(KT_exec("KT_Wid_Knob %o -mn 5 -var %o", buffer, buffer), KT_OK);
  EXPECT_EQ(KT_exec("KT_Buffer %o -l 5 -t %s", picture, "other"), KT_OK);
  EXPECT_EQ(describe(buffer), bufferBefore);
  EXPECT_EQ(describe(picture), pictureBefore);
  KT_exec("%o -delete", buffer);
  KT_exec("%o -delete", picture);
}

TEST(Empty, IsQueryWithoutValue) {
  EXPECT_EQ(KT_EMPTY.value, 0u);
  EXPECT_EQ(KT_EMPTY.type, KT_TYPE_QUERY);
  EXPECT_EQ(KT_EMPTY.extra, -1);
  EXPECT_FALSE(KT_EMPTY.given());
}
