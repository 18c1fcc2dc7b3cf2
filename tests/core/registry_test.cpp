#include <gtest/gtest.h>

#include <set>
#include <string>

#include "KT/KT_object.h"

TEST(Registry, RowsInLookupOrder) {
  const char* names[32] = {"KT_Object",         "KT_Soundpipe",     "KT_Buffer",          "KT_Effect",
                           "KT_Effect_Zero",    "KT_Effect_Hipass", "KT_Effect_Lopass",   "KT_Effect_Freqmul",
                           "KT_Effect_Nefreqmul", "KT_Effect_Gtzero", "KT_Effect_Ltzero", "KT_Effect_Bapass",
                           "KT_Effect_Ampdet",  "KT_Effect_Copy",   "KT_Effect_Oper",     "KT_Effect_Koef",
                           "KT_Effect_Dist",    "KT_Effect_Deline", "KT_Effect_Oversam",  "KT_Effect_Shift",
                           "KT_Effect_Nshift",  "KT_Fourier_Transform", "KT_Fourier_Noisegate", "KT_Gener",
                           "KT_Gener_White",    "KT_Gener_Exp",     "KT_Wid",             "KT_Wid_Pic",
                           "KT_Wid_Butt",       "KT_Wid_Knob",      "KT_Wid_Pal",         "KT_Wid_Text"};
  for (int i = 0; i < 32; ++i) {
    EXPECT_STREQ(_KT[i].name, names[i]);
    EXPECT_NE(_KT[i].descriptor, nullptr);
  }
  EXPECT_EQ(_KT[32].name, nullptr);
}

TEST(Registry, EveryParentChainEndsAtTheRoot) {
  for (int i = 0; i < 32; ++i) {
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
  for (int i = 0; i < 32; ++i) {
    if (abstract.count(_KT[i].name)) {
      EXPECT_EQ(_KT[i].descriptor[0].creator, nullptr) << _KT[i].name;
    }
    EXPECT_STREQ(_KT[i].descriptor[0].name, "") << _KT[i].name;
  }
}

TEST(Empty, IsQueryWithoutValue) {
  EXPECT_EQ(KT_EMPTY.value, 0u);
  EXPECT_EQ(KT_EMPTY.type, KT_TYPE_QUERY);
  EXPECT_EQ(KT_EMPTY.extra, -1);
  EXPECT_FALSE(KT_EMPTY.given());
}
