#include "KT/KT/audio/pipe/KT_Buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_convert.h"

namespace {
std::atomic<uint32_t> laneChanges{0};
}  // namespace

uint32_t KT_lane_changes() { return laneChanges.load(std::memory_order_acquire); }
void KT_lane_changed() { laneChanges.fetch_add(1, std::memory_order_acq_rel); }

KT_Buffer::KT_Buffer() {
  setLength(-1);
  if (KT_Soundpipe::current) KT_Soundpipe::current->buffers.insert(&link);
}

KT_Buffer::~KT_Buffer() {
  // Leaving the chain keeps the pipe from touching freed memory.
  if (link.owner) link.owner->remove(&link);
  release();
}

void KT_Buffer::release() {
  if (!mainHalf && capacity == 0) return;
  delete[] mainHalf;
  mainHalf = nullptr;
  alternateHalf = nullptr;
  capacity = 0;
  KT_lane_changed();
}

void KT_Buffer::setRequestedLength(int32_t length) {
  // The plug-in sets the same length block after block: that is no change.
  if (requestedLength.load() == length) return;
  requestedLength.store(length);
  KT_lane_changed();
}

int32_t KT_Buffer::resolvedLength() const {
  int32_t r = requestedLength.load();
  if (r != -1) return r;
  return pipe ? pipe->blockLength.load() : 0;
}

int32_t KT_Buffer::usableLength() const { return std::clamp(resolvedLength(), 0, capacity); }

void KT_Buffer::setLength(int32_t v) {
  release();
  // Negative lengths other than -1 would size a negative allocation.
  if (v < -1) v = 0;
  requestedLength.store(v);
  KT_lane_changed();
  if (v == 0) return;
  int32_t n;
  if (v == -1) {
    pipe = KT_Soundpipe::current;
    n = pipe ? pipe->blockLength.load() : 0;
  } else {
    pipe = nullptr;
    n = v;
  }
  if (n <= 0 || n > maxLength) {
    requestedLength.store(0);
    pipe = nullptr;
    return;
  }
  // Both halves start at 0: a crossfading kernel may read alternate words
  // beyond what the fade copied in.
  int32_t* storage = new (std::nothrow) int32_t[2 * static_cast<std::size_t>(n)]();
  if (!storage) {
    requestedLength.store(0);
    pipe = nullptr;
    return;
  }
  mainHalf = storage;
  alternateHalf = storage + n;
  capacity = n;
  position %= n;
  clear();
  KT_lane_changed();
}

void KT_Buffer::clear() {
  if (mainHalf) std::memset(mainHalf, 0, sizeof(int32_t) * static_cast<std::size_t>(capacity));
}

KT_value KT_Buffer::m_l(KT_Object* o, KT_value v) {
  KT_Buffer* b = KT_subject<KT_Buffer>(o);
  if (!b) return KT_EMPTY;
  if (v.given()) b->setLength(v.asInt());
  return KT_value::ofInt(b->resolvedLength());
}

KT_value KT_Buffer::m_t(KT_Object* o, KT_value v) {
  KT_Buffer* b = KT_subject<KT_Buffer>(o);
  if (!b) return KT_EMPTY;
  // Only a reference can name the buffer; numbers are ignored.
  if ((v.type == KT_TYPE_STRING || v.type == KT_TYPE_OBJECT) && v.value != 0) {
    try {
      b->nameText_.assign(reinterpret_cast<const char*>(v.value));
      b->name = b->nameText_.c_str();
    } catch (...) {
      // Out of memory: the old name stays.
    }
  }
  return KT_value::ofString(b->name);
}

KT_value KT_Buffer::m_limit(KT_Object* o, KT_value v) {
  KT_Buffer* b = KT_subject<KT_Buffer>(o);
  if (!b) return KT_EMPTY;
  if (v.given()) b->limit.store(KT_int_argument(v));
  return KT_value::ofInt(b->limit.load());
}

namespace {
KT_Object* create_buffer() { return new KT_Buffer(); }
}  // namespace

const KT_Descriptor KT_Buffer_descriptor[] = {
    KT_Option::create(&create_buffer),
    KT_Option::option("l", &KT_Buffer::m_l),
    KT_Option::option("t", &KT_Buffer::m_t),
    KT_Option::option("limit", &KT_Buffer::m_limit),
    KT_Option::option("delete", &KT_Object::m_delete),
    KT_Option::end(KT_Object_descriptor),
};
