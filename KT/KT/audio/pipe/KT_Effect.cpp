#include "KT/KT/audio/pipe/KT_Effect.h"

#include <algorithm>
#include <cstring>

#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_convert.h"

const char* const KT_Effect::modeNames[KT_MODES] = {"set", "add", "sub", "stn", "adn", "sbn"};

KT_Effect::KT_Effect() {
  if (KT_Soundpipe* p = KT_Soundpipe::current) {
    pipe = p;
    p->effects.insert(&link, p->insertionMark ? &p->insertionMark->link : nullptr);
    p->chainChanged();
  }
}

KT_Effect::~KT_Effect() {
  if (pipe) {
    if (pipe->insertionMark == this) pipe->insertionMark = nullptr;
    pipe->effects.remove(&link);
    pipe->chainChanged();
  }
}

void KT_Effect::mergeFadeOut(int32_t* main, const int32_t* alternate, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    int64_t s = static_cast<int64_t>(main[k]) * k + static_cast<int64_t>(alternate[k]) * (n - k);
    main[k] = static_cast<int32_t>(KT_divide(s, n));
  }
}

void KT_Effect::mergeFadeIn(int32_t* main, const int32_t* alternate, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    int64_t s = static_cast<int64_t>(alternate[k]) * k + static_cast<int64_t>(main[k]) * (n - k);
    main[k] = static_cast<int32_t>(KT_divide(s, n));
  }
}

int32_t* KT_Effect::activeSamples(KT_Buffer* buffer) {
  if (!buffer || !buffer->mainHalf) return nullptr;
  const int32_t t = blockTransition;
  if (t != buffer->transition) {
    const int32_t n = buffer->usableLength();
    if (n > 0) {
      if (buffer->transition == -1) mergeFadeOut(buffer->mainHalf, buffer->alternateHalf, n);
      if (buffer->transition == 1) mergeFadeIn(buffer->mainHalf, buffer->alternateHalf, n);
      if (t != 0) std::memcpy(buffer->alternateHalf, buffer->mainHalf, sizeof(int32_t) * static_cast<std::size_t>(n));
    }
    buffer->transition = t;
  }
  return t != 0 ? buffer->alternateHalf : buffer->mainHalf;
}

void KT_Effect::processGroup(KT_Lane* lanes, int32_t count, bool) {
  for (int32_t i = 0; i < count; ++i) lanes[i].effect->processLane(lanes[i]);
}

bool KT_describe_io(KT_Lane& lane, KT_Buffer* input, KT_Buffer* output, int32_t n, int32_t mode, bool overwrites) {
  if (!input || !output || !input->mainHalf || !output->mainHalf || n <= 0) return false;
  lane.ports = 2;
  lane.buffers[0] = input;
  lane.access[0] = KT_ACCESS_READ;
  lane.buffers[1] = output;
  lane.access[1] = overwrites && n == output->usableLength() ? KT_ACCESS_WRITE : KT_ACCESS_MODIFY;
  lane.mode = mode;
  lane.n = n;
  return true;
}

int KT_name_index(KT_value v, const char* const* names, int count) {
  if (v.type != KT_TYPE_STRING || !v.asString()) return -1;
  for (int i = count - 1; i >= 0; --i) {
    if (std::strcmp(v.asString(), names[i]) == 0) return i;
  }
  return -1;
}

KT_Effect::Block KT_Effect::ioBlock(KT_Buffer* input, KT_Buffer* output) {
  if (!input || !output) return {};
  const int32_t n = KT_block_length(input, output);
  int32_t* out = activeSamples(output);
  const int32_t* in = activeSamples(input);
  if (!in || !out || n <= 0) return {};
  return {in, out, n};
}

int32_t KT_block_length(const KT_Buffer* input, const KT_Buffer* a, const KT_Buffer* b) {
  int32_t n = input->usableLength();
  if (a) n = std::min(n, a->capacity);
  if (b) n = std::min(n, b->capacity);
  return n;
}

KT_value KT_Effect::m_before(KT_Object* o, KT_value v) {
  KT_Effect* self = KT_subject<KT_Effect>(o);
  if (!self) return KT_EMPTY;
  KT_Soundpipe* p = KT_Soundpipe::current;
  if (v.given() && p) {
    KT_Effect* target = v.type == KT_TYPE_OBJECT ? dynamic_cast<KT_Effect*>(v.asObject()) : nullptr;
    // Only an effect of the current pipe's chain can take this one before it.
    if (target && target != self && target->link.owner == &p->effects) {
      if (self->link.owner) self->link.owner->remove(&self->link);
      if (self->pipe) self->pipe->chainChanged();
      p->effects.insert(&self->link, &target->link);
      p->chainChanged();
      if (self->pipe != p && self->pipe && self->pipe->insertionMark == self) self->pipe->insertionMark = nullptr;
      self->pipe = p;
    }
  }
  KT_Chain_Item* next = self->link.next;
  if (!self->link.owner || !next || self->link.owner->isEnd(next)) return KT_value::ofObject(nullptr);
  return KT_value::ofObject(static_cast<KT_Effect*>(next->data));
}

KT_value KT_Effect::m_mode(KT_Object* o, KT_value v) {
  KT_Effect* self = KT_subject<KT_Effect>(o);
  if (!self) return KT_EMPTY;
  int i = KT_name_index(v, modeNames, KT_MODES);
  if (i >= 0) {
    self->mode.store(i);
    KT_lane_changed();
  }
  return KT_value::ofString(modeNames[self->mode.load()]);
}

KT_value KT_Effect::m_clock(KT_Object* o, KT_value v) {
  KT_Effect* self = KT_subject<KT_Effect>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) {
    self->clock.store(KT_int_argument(v));
    self->clockChanged();
  }
  return KT_value::ofInt(self->clock.load());
}

KT_value KT_Effect::m_on(KT_Object* o, KT_value v) {
  KT_Effect* self = KT_subject<KT_Effect>(o);
  if (!self) return KT_EMPTY;
  if (v.given()) self->setOn(static_cast<uint32_t>(v.value) != 0);
  return KT_value::ofInt(self->on.load());
}

void KT_Effect::setOn(bool state) {
  const uint8_t word = state ? 1 : 0;
  if (on.load() != word) {
    on.store(word);
    KT_lane_changed();
  }
}

const KT_Descriptor KT_Effect_descriptor[] = {
    KT_Option::create(nullptr),
    KT_Option::option("before", &KT_Effect::m_before),
    KT_Option::option("mode", &KT_Effect::m_mode),
    KT_Option::option("clock", &KT_Effect::m_clock),
    KT_Option::option("on", &KT_Effect::m_on),
    KT_Option::option("delete", &KT_Object::m_delete),
    KT_Option::end(KT_Object_descriptor),
};
