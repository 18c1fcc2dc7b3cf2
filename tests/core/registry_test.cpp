#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "KT/KT_interp.h"
#include "KT/KT_object.h"

namespace {

struct Row {
  const char* name;
  const char* parent;  // null for the root
  bool creator;
  const char* options;  // in table order, blank-separated
  bool built;           // rows of classes still to come hold a placeholder
};

const Row kRows[] = {
    {"KT_Object", nullptr, false, "delete", true},
    {"KT_Soundpipe", "KT_Object", true, "bl be b e", true},
    {"KT_Buffer", "KT_Object", true, "l t limit delete", true},
    {"KT_Effect", "KT_Object", false, "before mode clock on delete", true},
    {"KT_Effect_Zero", "KT_Effect", true, "o", true},
    {"KT_Effect_Hipass", "KT_Effect", true, "i o f", true},
    {"KT_Effect_Lopass", "KT_Effect", true, "i o f", true},
    {"KT_Effect_Freqmul", "KT_Effect", true, "i o k", true},
    {"KT_Effect_Nefreqmul", "KT_Effect", true, "i o k rand stab", true},
    {"KT_Effect_Gtzero", "KT_Effect", true, "i o l", true},
    {"KT_Effect_Ltzero", "KT_Effect", true, "i o l", true},
    {"KT_Effect_Bapass", "KT_Effect", true, "i o f q", true},
    {"KT_Effect_Ampdet", "KT_Effect", true, "i o a f1 f2", true},
    {"KT_Effect_Copy", "KT_Effect", true, "i o is os", true},
    {"KT_Effect_Oper", "KT_Effect", true, "i1 i2 o oper", true},
    {"KT_Effect_Koef", "KT_Effect", true, "i o oper k", true},
    {"KT_Effect_Dist", "KT_Effect", true, "i o d s k l", true},
    {"KT_Effect_Deline", "KT_Effect", true, "i g go ga gf gc d dt da delete", true},
    {"KT_Effect_Oversam", "KT_Effect", true, "i o k", true},
    {"KT_Effect_Shift", "KT_Effect", true, "i o s p", true},
    {"KT_Effect_Nshift", "KT_Effect", true, "i o s p", true},
    {"KT_Fourier_Transform", "KT_Effect", true, "i w d win s delete", true},
    {"KT_Fourier_Noisegate", "KT_Effect", true, "i o1 o2 s a w delete", true},
    {"KT_Gener", "KT_Effect", false, "", true},
    {"KT_Gener_White", "KT_Gener", true, "o", true},
    {"KT_Gener_Exp", "KT_Gener", true, "beg time o", true},
    {"KT_Wid", "KT_Object", false, "l t w h win vis enabled delete", true},
    {"KT_Wid_Pic", "KT_Wid", true, "res", true},
    {"KT_Wid_Butt", "KT_Wid", true, "res com var val dat", true},
    {"KT_Wid_Knob", "KT_Wid", true, "res com val dat mn mx var def", true},
    // The meter and the text derive from the picture widget but continue
    // with the base widget's table.
    {"KT_Wid_Pal", "KT_Wid", true, "res mn rl mx bg fg rg cg ch ln level", true},
    {"KT_Wid_Text", "KT_Wid", true, "text color font size horz bold", true},
};

const KT_Descriptor* descriptorOf(const char* name) {
  for (const KT_ClassRow* row = _KT; row->name; ++row) {
    if (std::string(row->name) == name) return row->descriptor;
  }
  return nullptr;
}

}  // namespace

TEST(Registry, RowsInLookupOrderWithTheirTables) {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const Row& r = kRows[i];
    SCOPED_TRACE(r.name);
    ASSERT_STREQ(_KT[i].name, r.name);
    const KT_Descriptor* d = _KT[i].descriptor;
    ASSERT_NE(d, nullptr);
    std::string options;
    const KT_Option* e = d + 1;
    for (; e->name; ++e) options += (options.empty() ? "" : " ") + std::string(e->name);
    EXPECT_EQ(e->parent, r.parent ? descriptorOf(r.parent) : nullptr) << "parent";
    if (!r.built) continue;
    EXPECT_EQ(options, r.options);
    EXPECT_EQ(d[0].creator != nullptr, r.creator) << "creator";
  }
  EXPECT_EQ(_KT[std::size(kRows)].name, nullptr);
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
