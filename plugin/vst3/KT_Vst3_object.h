// What every object of ours that a VST 3 host holds has in common: the
// reference count and queryInterface over the interfaces it implements, and
// the text conversions between our UTF-8 texts and the interface's UTF-16.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include "plugin/vst3/vst3.h"

namespace kt_vst3 {

// Answers whether iid names I or one of the interfaces I derives from.
template <class I>
bool names(const char* iid) {
  if (vst3::sameUid(iid, I::iid)) return true;
  if constexpr (std::is_same_v<I, vst3::FUnknown>) {
    return false;
  } else {
    return names<typename I::Base>(iid);
  }
}

// An object implementing the interfaces Is...; made with a count of one,
// deleted when the count returns to zero. The first interface answers for
// FUnknown.
template <class... Is>
class Object : public Is... {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  vst3::tresult KT_VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override {
    if (!obj) return vst3::kInvalidArgument;
    *obj = nullptr;
    (void)((names<Is>(iid) ? (*obj = static_cast<Is*>(this), true) : false) || ...);
    if (!*obj) return vst3::kNoInterface;
    addRef();
    return vst3::kResultOk;
  }
  vst3::uint32 KT_VST3_CALL addRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  vst3::uint32 KT_VST3_CALL release() override {
    const vst3::uint32 left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Object() = default;

 private:
  std::atomic<vst3::uint32> refs_{1};
};

// A counted reference: takes one of its own, or adopts one already taken.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->addRef();
  }
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref o) noexcept {
    T* old = p_;
    p_ = o.p_;
    o.p_ = old;
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (T* p = p_) {
      p_ = nullptr;
      p->release();
    }
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The interface I of an object, as a counted reference (empty when the
// object does not have it).
template <class I, class From>
Ref<I> queryRef(From* object) {
  void* obj = nullptr;
  if (!object || object->queryInterface(I::iid.bytes, &obj) != vst3::kResultOk) return {};
  return Ref<I>::adopt(static_cast<I*>(obj));
}

// UTF-8 into a zero-terminated UTF-16 field of `size` units; longer texts
// are cut at a whole character.
void toUtf16(const char* text, vst3::char16* field, std::size_t size);
// A zero-terminated UTF-16 text as UTF-8; at most `limit` units are read.
std::string fromUtf16(const vst3::char16* text, std::size_t limit);
// Text into a zero-terminated 8-bit field, cut to fit.
inline void toField(const char* text, char* field, std::size_t size) {
  if (!size) return;
  std::memset(field, 0, size);
  if (text) std::memcpy(field, text, strnlen(text, size - 1));
}

}  // namespace kt_vst3
