// Sample buffers that effects read and write.
//
// Created by command ("KT_Buffer -t %s [-l n]"). A buffer follows the
// current pipe's block length (l = -1, the default) or keeps a fixed length.
// Its storage holds two halves of `capacity` samples each in one
// allocation: the main half carries the signal; the alternate half is used
// while effects switch on or off.
//
// From C++ the embedding application converts host samples straight into
// and out of the main half:
//   KT_Buffer* b = ...;                 // as returned by KT_exec
//   int32_t* s = b->mainHalf;           // b->capacity samples
//   int32_t n = b->resolvedLength();    // samples of the current block
//   b->setRequestedLength(8 * n);       // per block, no reallocation
#pragma once

#include <cstdint>
#include <string>

#include "KT/KT_chain.h"
#include "KT/KT_object.h"
#include "KT/KT/audio/pipe/KT_Sample.h"

class KT_Soundpipe;

// Counts the changes that can alter how an effect describes its block or
// whether it can run in a group: its buffers, modes and strides, its on
// state, buffer lengths and storage, the pipe's block length and chain (an
// effect class that clears its prepared flag must count that too). A group of the pipe that was checked at the present
// count runs without describing its members again, so every such change
// must call KT_lane_changed after it has stored the new value.
KT_API uint32_t KT_lane_changes();
KT_API void KT_lane_changed();

class KT_API KT_Buffer : public KT_Object {
 public:
  // Longest storage a buffer accepts, in samples per half.
  static constexpr int32_t maxLength = 1 << 24;

  KT_Relaxed<int32_t> requestedLength{0};  // -1 follows the pipe, 0 none
  int32_t capacity = 0;
  const char* name = nullptr;  // the buffer's own copy of the text, or null
  int32_t* mainHalf = nullptr;
  int32_t* alternateHalf = nullptr;
  int32_t position = 0;
  KT_Relaxed<int32_t> limit{0x3FFFFFFF};
  KT_Soundpipe* pipe = nullptr;  // set while requestedLength is -1
  int32_t transition = 0;        // -1, 0, +1: what the alternate half holds this block
  KT_Chain_Item link{this};
  KT_Chain_Item link2{this};

  // Joins the current pipe and follows its block length.
  KT_Buffer();
  ~KT_Buffer() override;

  // The requested length, or the pipe's block length when it is -1.
  int32_t resolvedLength() const;
  // The resolved length limited to the storage: what a kernel may touch.
  int32_t usableLength() const;
  // Per-block length change; the caller keeps it within the capacity.
  void setRequestedLength(int32_t length);
  // Releases the storage and allocates for `length` (the "l" option).
  void setLength(int32_t length);
  void clear();

  static KT_value m_l(KT_Object*, KT_value);
  static KT_value m_t(KT_Object*, KT_value);
  static KT_value m_limit(KT_Object*, KT_value);

 private:
  void release();
  // A literal word of a command reaches "t" as a temporary, so the name is
  // kept as a copy rather than as the caller's pointer.
  std::string nameText_;
};

extern const KT_Descriptor KT_Buffer_descriptor[];
