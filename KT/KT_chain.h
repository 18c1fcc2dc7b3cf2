// Intrusive doubly linked list. Items are embedded in the objects they
// stand for, so membership costs no allocation; a chain owns nothing.
#pragma once

#include <cstdint>

#include "KT/KT_export.h"

struct KT_Chain;

struct KT_API KT_Chain_Item {
  KT_Chain_Item* prev = nullptr;
  KT_Chain_Item* next = nullptr;
  void* data = nullptr;     // the object this item stands for
  KT_Chain* owner = nullptr;

  explicit KT_Chain_Item(void* d = nullptr) : data(d) {}
  KT_Chain_Item(const KT_Chain_Item&) = delete;
  KT_Chain_Item& operator=(const KT_Chain_Item&) = delete;
};

struct KT_API KT_Chain {
  KT_Chain_Item head;
  KT_Chain_Item tail;
  int32_t count = 0;

  KT_Chain();
  KT_Chain(const KT_Chain&) = delete;
  KT_Chain& operator=(const KT_Chain&) = delete;

  // Links item just before `before` (at the end when null). An item that is
  // already in a chain is left where it is.
  void insert(KT_Chain_Item* item, KT_Chain_Item* before = nullptr);
  // Unlinks item when this chain owns it; otherwise does nothing.
  KT_Chain_Item* remove(KT_Chain_Item* item);

  KT_Chain_Item* first() const { return head.next; }
  bool isEnd(const KT_Chain_Item* item) const { return item == &tail; }

  // Walks the items' data in order: for (T* x : chain.items<T>()).
  template <class T>
  struct Range {
    const KT_Chain* chain;
    struct Iter {
      KT_Chain_Item* item;
      T* operator*() const { return static_cast<T*>(item->data); }
      Iter& operator++() {
        item = item->next;
        return *this;
      }
      bool operator!=(const Iter& o) const { return item != o.item; }
    };
    Iter begin() const { return {chain->head.next}; }
    Iter end() const { return {const_cast<KT_Chain_Item*>(&chain->tail)}; }
  };
  template <class T>
  Range<T> items() const {
    return {this};
  }
};

// Every real-time device instance of every back-end, in creation order;
// built at load time, before any device exists.
KT_API extern KT_Chain KT_Rts_instances;
