/*
 * Holds the shared empty value and the root class's option table; the delete option passes flags
 * 3, whose bit 0 makes destroy free the memory, so subject is gone afterwards.
 */
#include "KT/KT_object.h"

const KT_value KT_EMPTY{0, KT_TYPE_QUERY, -1};

const char* KT_specialobject = nullptr;

void KT_Object::destroy(int flags) {
  if (flags & 1) {
    delete this;
  } else {
    this->~KT_Object();
  }
}

KT_value KT_Object::m_delete(KT_Object* subject, KT_value) {
  subject->destroy(3);
  return KT_EMPTY;
}

const KT_Descriptor KT_Object_descriptor[] = {
    KT_Option::create(nullptr),
    KT_Option::option("delete", &KT_Object::m_delete),
    KT_Option::end(nullptr),
};

void KT_initall() {}
