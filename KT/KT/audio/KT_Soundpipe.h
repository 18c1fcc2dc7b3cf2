// The sound pipe: runs a chain of effects once per block over its buffers.
//
// Built by commands: "KT_Soundpipe -bl 512 -b" creates a pipe and makes it
// current; every buffer and effect created while it is current joins it;
// "%o -e" ends the construction. "KT_Soundpipe current" names the current
// pipe. The audio thread then calls, per block:
//   pipe->setBlockLength(n);   // or the "bl" option
//   pipe->process();
// and the host's open calls pipe->reset(). The pipe lists its effects and
// buffers without owning them.
#pragma once

#include <cstdint>

#include "KT/KT_chain.h"
#include "KT/KT_object.h"
#include "KT/KT/audio/KT_Sample.h"

class KT_Effect;

class KT_API KT_Soundpipe : public KT_Object {
 public:
  KT_Relaxed<int32_t> blockLength{0};
  KT_Chain effects;                  // processing order; data is KT_Effect*
  KT_Effect* insertionMark = nullptr;  // new effects go before it; null: at the end
  KT_Chain buffers;                  // creation order; data is KT_Buffer*

  // The pipe that new buffers and effects join; null when none.
  static KT_Soundpipe* current;

  KT_Soundpipe() = default;
  ~KT_Soundpipe() override;

  // Runs one block: every effect that is on or switching, in chain order.
  int32_t process();
  // Clears every buffer's main half and resets every effect.
  void reset();
  void setBlockLength(int32_t n) { blockLength.store(n); }

  static KT_Object* create();
  static KT_value m_bl(KT_Object*, KT_value);
  static KT_value m_be(KT_Object*, KT_value);
  static KT_value m_b(KT_Object*, KT_value);
  static KT_value m_e(KT_Object*, KT_value);
};

extern const KT_Descriptor KT_Soundpipe_descriptor[];
