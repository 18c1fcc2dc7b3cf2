#include "KT/KT/audio/KT_Soundpipe.h"

#include <cstdio>
#include <cstring>

#include "KT/KT/audio/KT_Buffer.h"
#include "KT/KT/audio/KT_Effect.h"

KT_Soundpipe* KT_Soundpipe::current = nullptr;

KT_Soundpipe::~KT_Soundpipe() {
  // Members that outlive their pipe must not reach back into it.
  if (current == this) current = nullptr;
  while (effects.count > 0) {
    KT_Effect* e = static_cast<KT_Effect*>(effects.first()->data);
    effects.remove(&e->link);
    e->pipe = nullptr;
  }
  while (buffers.count > 0) {
    KT_Buffer* b = static_cast<KT_Buffer*>(buffers.first()->data);
    buffers.remove(&b->link);
    if (b->pipe == this) b->pipe = nullptr;
  }
}

int32_t KT_Soundpipe::process() {
  for (KT_Buffer* b : buffers.items<KT_Buffer>()) b->transition = 0;
  for (KT_Effect* e : effects.items<KT_Effect>()) {
    const uint8_t on = e->on.load();
    const uint8_t was = e->wasOn;
    if (on || was) {
      if (!e->prepared.load()) e->prepare();
      if (e->prepared.load()) {
        e->blockTransition = static_cast<int8_t>(on - was);
        e->process();
      }
    }
    if (was != on) {
      if (!on) e->reset();
      e->wasOn = on;
    }
  }
  return 0;
}

void KT_Soundpipe::reset() {
  for (KT_Buffer* b : buffers.items<KT_Buffer>()) b->clear();
  for (KT_Effect* e : effects.items<KT_Effect>()) e->reset();
}

KT_Object* KT_Soundpipe::create() {
  if (KT_specialobject && std::strcmp(KT_specialobject, "current") == 0) {
    if (!current) {
      std::printf("spcpp: no current sound pipe\n");
      std::fflush(stdout);
    }
    return current;
  }
  current = new KT_Soundpipe();
  return current;
}

KT_value KT_Soundpipe::m_bl(KT_Object* o, KT_value v) {
  KT_Soundpipe* p = KT_subject<KT_Soundpipe>(o);
  if (!p) return KT_EMPTY;
  if (v.given()) p->setBlockLength(v.asInt());
  return KT_value::ofInt(p->blockLength.load());
}

KT_value KT_Soundpipe::m_be(KT_Object* o, KT_value v) {
  KT_Soundpipe* p = KT_subject<KT_Soundpipe>(o);
  if (!p) return KT_EMPTY;
  if (v.given()) {
    // A null reference clears the mark. Anything but an effect of this
    // pipe's chain is ignored: new effects would be linked into another chain.
    if (v.value == 0) {
      p->insertionMark = nullptr;
    } else if (v.type == KT_TYPE_OBJECT) {
      KT_Effect* e = dynamic_cast<KT_Effect*>(v.asObject());
      if (e && e->link.owner == &p->effects) p->insertionMark = e;
    }
  }
  return KT_value::ofObject(p->insertionMark);
}

KT_value KT_Soundpipe::m_b(KT_Object* o, KT_value) {
  KT_Soundpipe* p = KT_subject<KT_Soundpipe>(o);
  if (!p) return KT_EMPTY;
  if (current) return KT_value::ofInt(0);
  current = p;
  return KT_value::ofInt(1);
}

KT_value KT_Soundpipe::m_e(KT_Object* o, KT_value) {
  KT_Soundpipe* p = KT_subject<KT_Soundpipe>(o);
  if (!p) return KT_EMPTY;
  if (current != p) return KT_value::ofInt(0);
  current = nullptr;
  return KT_value::ofInt(1);
}

const KT_Descriptor KT_Soundpipe_descriptor[] = {
    KT_Option::create(&KT_Soundpipe::create),
    KT_Option::option("bl", &KT_Soundpipe::m_bl),
    KT_Option::option("be", &KT_Soundpipe::m_be),
    KT_Option::option("b", &KT_Soundpipe::m_b),
    KT_Option::option("e", &KT_Soundpipe::m_e),
    KT_Option::end(KT_Object_descriptor),
};
