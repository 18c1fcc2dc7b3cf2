/*
 * Links and unlinks items between two sentinel nodes, so neither end is a special case; an item's
 * owner decides whether a call acts.
 */
#include "KT/KT_chain.h"

KT_Chain::KT_Chain() {
  head.next = &tail;
  tail.prev = &head;
}

void KT_Chain::insert(KT_Chain_Item* item, KT_Chain_Item* before) {
  if (item->owner != nullptr) return;
  // A `before` that is not in this chain would corrupt both chains.
  if (before == nullptr || (before != &tail && before->owner != this)) before = &tail;
  item->owner = this;
  item->prev = before->prev;
  item->next = before;
  // Must precede the next line, which overwrites before->prev.
  before->prev->next = item;
  before->prev = item;
  ++count;
}

KT_Chain_Item* KT_Chain::remove(KT_Chain_Item* item) {
  if (item->owner != this) return item;
  item->prev->next = item->next;
  item->next->prev = item->prev;
  item->prev = nullptr;
  item->next = nullptr;
  // A null owner lets insert accept the item again.
  item->owner = nullptr;
  --count;
  return item;
}

KT_Chain KT_Rts_instances;
