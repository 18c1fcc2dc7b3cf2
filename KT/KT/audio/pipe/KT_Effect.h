// Base of every processing object that a sound pipe runs.
//
// Effects are created by command ("KT_Effect_Lopass -f 1500 -i %o -o %o")
// and join the current pipe's chain. "KT_Effect %o -on 0" switches any
// effect off with a one-block crossfade, "-clock", "-mode" and "-before"
// likewise apply to every effect. A derived class overrides process (one
// block), prepare, clockChanged and reset, and obtains each buffer's
// samples for the block through activeSamples, which carries out the
// crossfade while the effect switches.
#pragma once

#include <cstdint>

#include "KT/KT_chain.h"
#include "KT/KT_object.h"
#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Sample.h"
#include "KT/KT/audio/kernels/KT_Simd.h"

class KT_Soundpipe;
class KT_Effect;

// How an effect touches one of its buffers in a block; the pipe groups
// independent effects of one class by it (KT_Soundpipe_groups.cpp).
enum KT_Access : uint8_t {
  KT_ACCESS_READ = 1,
  KT_ACCESS_WRITE = 2,   // every sample of the buffer written, none read first
  KT_ACCESS_MODIFY = 3,  // read and written, or written only in part
};

// One effect's block as a member of a group: its buffers, the samples it
// uses for each (its own or the pipe's private copy), its mode and length,
// all read once so that a command arriving meanwhile cannot change them.
struct KT_Lane {
  static constexpr int maxPorts = 3;
  KT_Effect* effect = nullptr;
  int32_t ports = 0;
  KT_Buffer* buffers[maxPorts] = {};
  KT_Access access[maxPorts] = {};
  int32_t* arrays[maxPorts] = {};
  int32_t mode = 0;
  int32_t n = 0;
  int32_t settings[2] = {};  // class-specific words read with the rest (strides)
  // Kept by the fused passes for the checks they make of the lanes (which
  // pass starts here, and what it found); cleared whenever the description
  // or the arrays of any lane of the group change.
  uint32_t memo = 0;
};

class KT_API KT_Effect : public KT_Object {
 public:
  KT_Chain_Item link{this};
  KT_Relaxed<uint8_t> prepared{0};
  KT_Relaxed<int32_t> mode{KT_MODE_SET};
  KT_Relaxed<int32_t> clock{0};
  uint8_t wasOn = 1;  // written by the pipe only
  KT_Relaxed<uint8_t> on{1};
  KT_Soundpipe* pipe = nullptr;
  // This block's transition (+1 switching on, -1 off, 0 steady), fixed by
  // the pipe before process so that every buffer of the block sees one value.
  int8_t blockTransition = 0;

  static const char* const modeNames[KT_MODES];

  // Joins the current pipe's chain before its insertion mark.
  KT_Effect();
  ~KT_Effect() override;

  virtual void process() {}
  virtual void prepare() { prepared.store(1); }
  // Option "on": switches with a one-block crossfade.
  void setOn(bool on);
  virtual void clockChanged() {}
  virtual void reset() {}

  // Grouping. describe fills the lane's buffers, access, mode and n for this
  // block and returns true when the effect can run as a member of a group;
  // the base takes part in none. processLane runs the block on the lane's
  // arrays (activeSamples is not involved: members of a group are steady).
  // processGroup runs the lanes of one class together; `independent` says
  // that no lane writes an array another lane touches. The base runs them
  // one after the other.
  virtual bool describe(KT_Lane&) const { return false; }
  virtual void processLane(const KT_Lane&) {}
  virtual void processGroup(KT_Lane* lanes, int32_t count, bool independent);
  // Adds n samples that a kernel ran in `isa` to the pipe's counts (none
  // without a pipe). Defined in KT_Soundpipe.h.
  inline void tally(KT_Unit unit, KT_Isa isa, int64_t n) const;

  // The half of the buffer this effect uses in the current block; merges a
  // pending crossfade first. Null for a null buffer.
  int32_t* activeSamples(KT_Buffer* buffer);

  // The samples of a block that reads `input` and writes `output`; n is 0
  // when the block is skipped (a buffer missing, without storage, or no
  // samples to process).
  struct Block {
    const int32_t* in = nullptr;
    int32_t* out = nullptr;
    int32_t n = 0;
  };
  Block ioBlock(KT_Buffer* input, KT_Buffer* output);

  static void mergeFadeOut(int32_t* main, const int32_t* alternate, int32_t n);
  static void mergeFadeIn(int32_t* main, const int32_t* alternate, int32_t n);

  static KT_value m_before(KT_Object*, KT_value);
  static KT_value m_mode(KT_Object*, KT_value);
  static KT_value m_clock(KT_Object*, KT_value);
  static KT_value m_on(KT_Object*, KT_value);
};

extern const KT_Descriptor KT_Effect_descriptor[];

// Option helpers shared by the effect classes.

// A buffer reference option: the argument must be a KT_Buffer (or null).
template <class T, KT_Relaxed<KT_Buffer*> T::*Field>
KT_value KT_buffer_option(KT_Object* subject, KT_value v) {
  T* self = KT_subject<T>(subject);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    (self->*Field).store(v.type == KT_TYPE_OBJECT ? dynamic_cast<KT_Buffer*>(v.asObject()) : nullptr);
    KT_lane_changed();
  }
  return KT_value::ofObject((self->*Field).load());
}

// Fills a lane for an effect that reads `input` and writes `output` over n
// samples; the output counts as wholly written when `overwrites` holds and n
// covers it. False when a buffer is missing or without storage, or n is 0.
bool KT_describe_io(KT_Lane& lane, KT_Buffer* input, KT_Buffer* output, int32_t n, int32_t mode, bool overwrites);

// The index of `text` among `names` (searched from the last name down), or -1.
int KT_name_index(KT_value v, const char* const* names, int count);

// The samples an effect may process this block: the input's resolved
// length limited to the storage of every buffer given (null ones ignored).
int32_t KT_block_length(const KT_Buffer* input, const KT_Buffer* a = nullptr, const KT_Buffer* b = nullptr);
