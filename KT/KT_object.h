// Scriptable objects, tagged values and class descriptors.
//
// Every object that commands create derives from KT_Object. Options take
// their argument and give their reply as a KT_value; a class describes its
// creator, its options and its parent in a KT_Descriptor table.
#pragma once

#include <cstdint>
#include <cstring>
#include <bit>

#include "KT/KT_cfuncs.h"
#include "KT/KT_export.h"

class KT_Object;
class KT_Win;
struct KT_value;

// Type codes of KT_value.
enum : int32_t {
  KT_TYPE_NONE = 0,    // no value and no reply slot (interpreter only)
  KT_TYPE_QUERY = 1,   // no value: the option is queried
  KT_TYPE_INT = 2,     // signed 32-bit integer
  KT_TYPE_REAL = 3,    // bits of a 32-bit float in the low word
  KT_TYPE_STRING = 4,  // reference to NUL-terminated text
  KT_TYPE_OBJECT = 5,  // object reference, or a byte block when extra >= 0
};

// The value word is as wide as a reference on every target.
struct KT_API KT_value {
  uintptr_t value = 0;
  int32_t type = KT_TYPE_QUERY;
  int32_t extra = -1;

  constexpr KT_value() = default;
  constexpr KT_value(uintptr_t v, int32_t t, int32_t e = -1) : value(v), type(t), extra(e) {}
  constexpr KT_value(const KT_value&) = default;
  constexpr KT_value& operator=(const KT_value&) = default;
  virtual ~KT_value() = default;

  // Called by whoever changed the value on behalf of its owner; dat is the
  // changer's own data (a widget's -dat), so one value bound to several
  // widgets learns which one wrote it.
  virtual void notify(void* /*dat*/) {}

  static constexpr KT_value ofInt(int32_t i) {
    return KT_value(static_cast<uintptr_t>(static_cast<uint32_t>(i)), KT_TYPE_INT);
  }
  static constexpr KT_value ofReal(float f) {
    return KT_value(static_cast<uintptr_t>(std::bit_cast<uint32_t>(f)), KT_TYPE_REAL);
  }
  static KT_value ofString(const char* s) {
    return KT_value(reinterpret_cast<uintptr_t>(s), KT_TYPE_STRING);
  }
  static KT_value ofObject(const void* o) {
    return KT_value(reinterpret_cast<uintptr_t>(o), KT_TYPE_OBJECT);
  }
  static KT_value ofBlock(const void* bytes, int32_t length) {
    return KT_value(reinterpret_cast<uintptr_t>(bytes), KT_TYPE_OBJECT, length);
  }

  // A type greater than 1 carries a given value.
  constexpr bool given() const { return type > KT_TYPE_QUERY; }

  // The value word read as each kind. A text is no number: read as one it
  // is 0, not the low bits of its address, which would differ from run to
  // run and from one platform to another. (A reference keeps its word: a
  // script's hex literal is one.)
  constexpr int32_t asInt() const {
    return type == KT_TYPE_STRING ? 0 : static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  constexpr float asReal() const {
    return type == KT_TYPE_STRING ? 0.0f : std::bit_cast<float>(static_cast<uint32_t>(value));
  }
  const char* asString() const { return reinterpret_cast<const char*>(value); }
  template <class T = KT_Object>
  T* asObject() const { return reinterpret_cast<T*>(value); }

  // Handlers that accept a number of either kind: type 3 converts from
  // float, a text is 0, any other type is taken as an integer.
  constexpr double asNumber() const {
    return type == KT_TYPE_REAL ? static_cast<double>(asReal()) : static_cast<double>(asInt());
  }
};

// The value that stands for no value: value 0, type 1, extra -1.
extern "C" KT_API const KT_value KT_EMPTY;

using KT_Creator = KT_Object* (*)();
using KT_Handler = KT_value (*)(KT_Object* subject, KT_value argument);

// One entry of a class descriptor. A descriptor is an array of entries:
//   entry 0        name "" and the creator (null: not creatable by command)
//   entries 1..n   option name (without "-") and its handler, in lookup order
//   final entry    name null and the parent's descriptor (null for KT_Object)
struct KT_Option {
  const char* name;
  union {
    KT_Creator creator;
    KT_Handler handler;
    const KT_Option* parent;
  };

  static constexpr KT_Option create(KT_Creator c) { return KT_Option("", c); }
  static constexpr KT_Option option(const char* n, KT_Handler h) { return KT_Option(n, h); }
  static constexpr KT_Option end(const KT_Option* p) { return KT_Option(p); }

 private:
  constexpr KT_Option(const char* n, KT_Creator c) : name(n), creator(c) {}
  constexpr KT_Option(const char* n, KT_Handler h) : name(n), handler(h) {}
  constexpr explicit KT_Option(const KT_Option* p) : name(nullptr), parent(p) {}
};

// A class descriptor is referred to by the address of its first entry.
using KT_Descriptor = KT_Option;

// The parent of a class: the descriptor its final entry refers to (null
// for KT_Object).
inline const KT_Descriptor* KT_parent_of(const KT_Descriptor* d) {
  const KT_Option* e = d + 1;
  while (e->name) ++e;
  return e->parent;
}

// True when the class of descriptor d is base or derives from it.
inline bool KT_derives(const KT_Descriptor* d, const KT_Descriptor* base) {
  for (; d; d = KT_parent_of(d)) {
    if (d == base) return true;
  }
  return false;
}

// A row of the class registry.
struct KT_ClassRow {
  const char* name;
  const KT_Descriptor* descriptor;
};

// The class registry: one row per class in lookup order, ended by a row
// with a null name (walk it to the end; KT_registry.cpp holds the rows).
// Classes that this build does not provide keep their row with a
// descriptor that has no creator and no options.
extern "C" KT_API const KT_ClassRow _KT[];

// The creation argument: the word after the class name while a creator runs.
extern "C" KT_API const char* KT_specialobject;

class KT_API KT_Object {
 public:
  const KT_Descriptor* descriptor = nullptr;  // set by the interpreter after creation
  const char* command = nullptr;              // the caller's command text (not a copy)

  KT_Object() = default;
  KT_Object(const KT_Object&) = delete;
  KT_Object& operator=(const KT_Object&) = delete;
  virtual ~KT_Object() = default;

  // Destructor; with bit 0 of flags the memory is released too. Classes
  // extend it through their destructors.
  void destroy(int flags);

  // Option "delete": destroys the subject with flags 3.
  static KT_value m_delete(KT_Object* subject, KT_value argument);
};

KT_API extern const KT_Descriptor KT_Object_descriptor[];

// The subject of an option handler of class T, or null when it is not one.
// A command may send any class's options to any object ("KT_Wid_Knob %o
// -mn 5" naming a buffer), so every handler takes its subject through this
// and leaves an object of another class alone, replying KT_EMPTY.
template <class T>
T* KT_subject(KT_Object* subject) {
  return dynamic_cast<T*>(subject);
}

// Creator helper: a class creatable by command with a plain constructor.
template <class T>
KT_Object* KT_create() {
  return new T();
}

// Application template from which a plug-in's application derives.
class KT_API KT_Apptpl {
 public:
  int32_t width = 0;   // editor width in pixels, set by build
  int32_t height = 0;  // editor height in pixels, set by build

  virtual ~KT_Apptpl() = default;
  virtual KT_result build() = 0;  // creates everything; KT_OK
  virtual void attachWindow(KT_Win* window) = 0;
  virtual void detachWindow() = 0;
  virtual KT_result destroyObjects() = 0;  // deletes what build created; KT_OK
  virtual bool hasChunk() { return false; }
  virtual KT_value saveChunk() { return KT_EMPTY; }
  virtual void loadChunk(KT_value) {}
};

// Exported for module entries; the framework's load-time state needs no call.
extern "C" KT_API void KT_initall();
