#include <gtest/gtest.h>

#include "KT/KT_chain.h"

TEST(Chain, InsertIntoEmptyChainMakesTheOnlyItem) {
  KT_Chain c;
  int x = 0;
  KT_Chain_Item it(&x);
  c.insert(&it);
  EXPECT_EQ(c.head.next, &it);
  EXPECT_EQ(it.prev, &c.head);
  EXPECT_EQ(it.next, &c.tail);
  EXPECT_EQ(c.tail.prev, &it);
  EXPECT_EQ(c.count, 1);
  EXPECT_EQ(it.owner, &c);
}

TEST(Chain, InsertBeforeAndWalkInOrder) {
  KT_Chain c;
  int v[3] = {0, 1, 2};
  KT_Chain_Item a(&v[0]), b(&v[1]), m(&v[2]);
  c.insert(&a);
  c.insert(&b);
  c.insert(&m, &b);  // between a and b
  std::vector<int> seen;
  for (int* p : c.items<int>()) seen.push_back(*p);
  EXPECT_EQ(seen, (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(c.count, 3);
}

TEST(Chain, ItemStaysInItsFirstChain) {
  KT_Chain c1, c2;
  KT_Chain_Item it(nullptr);
  c1.insert(&it);
  c2.insert(&it);
  EXPECT_EQ(it.owner, &c1);
  EXPECT_EQ(c2.count, 0);
  EXPECT_EQ(c2.head.next, &c2.tail);
}

TEST(Chain, RemoveFromNonOwnerChangesNothing) {
  KT_Chain c1, c2;
  KT_Chain_Item it(nullptr);
  c1.insert(&it);
  EXPECT_EQ(c2.remove(&it), &it);
  EXPECT_EQ(it.owner, &c1);
  EXPECT_EQ(c1.count, 1);
  EXPECT_EQ(c2.count, 0);
  EXPECT_EQ(c2.head.next, &c2.tail);

  c1.remove(&it);
  EXPECT_EQ(it.owner, nullptr);
  EXPECT_EQ(c1.count, 0);
  EXPECT_EQ(c1.head.next, &c1.tail);
  EXPECT_EQ(c1.tail.prev, &c1.head);
}

TEST(Chain, BeforeItemOfAnotherChainAppends) {
  KT_Chain c1, c2;
  KT_Chain_Item other(nullptr), it(nullptr);
  c2.insert(&other);
  c1.insert(&it, &other);
  EXPECT_EQ(it.owner, &c1);
  EXPECT_EQ(c1.head.next, &it);
  EXPECT_EQ(c2.head.next, &other);
  EXPECT_EQ(other.next, &c2.tail);
}

TEST(Chain, DeviceChainIsReadyAtLoad) {
  EXPECT_EQ(KT_Rts_instances.count, 0);
  EXPECT_EQ(KT_Rts_instances.first(), &KT_Rts_instances.tail);
  KT_Chain_Item device(nullptr);
  KT_Rts_instances.insert(&device);
  EXPECT_EQ(KT_Rts_instances.first(), &device);
  KT_Rts_instances.remove(&device);
  EXPECT_EQ(KT_Rts_instances.count, 0);
}
