#include "KT/KT_interp.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "KT/KT_cfuncs.h"
#include "KT/KT_scanner.h"

namespace {

struct Word {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t length() const { return end - begin; }
};

// Equal when the same characters run up to the word's end and the name's end.
bool word_equals(const char* text, Word w, const char* name) {
  std::size_t n = w.length();
  return std::strncmp(text + w.begin, name, n) == 0 && name[n] == '\0';
}

// A NUL-terminated copy of a word for the duration of a call; words of
// ordinary length stay on the stack.
class TerminatedWord {
 public:
  TerminatedWord(const char* text, Word w) {
    std::size_t n = w.length();
    if (n < sizeof small_) {
      std::memcpy(small_, text + w.begin, n);
      small_[n] = '\0';
      ptr_ = small_;
    } else {
      large_.assign(text + w.begin, n);
      ptr_ = large_.c_str();
    }
  }
  const char* c_str() const { return ptr_; }

 private:
  char small_[256];
  std::string large_;
  const char* ptr_;
};

class ResultText {
 public:
  ResultText(char* buf, int* size) : buf_(buf), cap_(size && *size > 0 ? static_cast<std::size_t>(*size) : 0) {
    if (buf_ && cap_) std::memset(buf_, 0, cap_);
  }
  // Appends one entry; false when it and the NUL would not fit.
  bool append(const char* bytes, std::size_t n) {
    std::size_t sep = entries_ ? 1 : 0;
    if (!buf_ || len_ + sep + n + 1 > cap_) {
      full_ = true;
      return false;
    }
    if (sep) buf_[len_++] = ' ';
    std::memcpy(buf_ + len_, bytes, n);
    len_ += n;
    buf_[len_] = '\0';
    ++entries_;
    return true;
  }
  // Every entry so far and the NUL fit.
  bool fits() const { return buf_ && !full_ && len_ + 1 <= cap_; }
  bool append_reference(uintptr_t ref) {
    char tmp[32];
    int n = std::snprintf(tmp, sizeof tmp, "0x%" PRIXPTR, ref);
    return append(tmp, static_cast<std::size_t>(n));
  }
  // Appends a reply; replies without a value add nothing.
  bool append_reply(const KT_value& r) {
    char tmp[512];
    int n = 0;
    switch (r.type) {
      case KT_TYPE_INT:
        n = std::snprintf(tmp, sizeof tmp, "%d", r.asInt());
        break;
      case KT_TYPE_REAL:
        n = std::snprintf(tmp, sizeof tmp, "%f", static_cast<double>(r.asReal()));
        break;
      case KT_TYPE_STRING: {
        const char* s = r.asString();
        return append(s ? s : "", s ? std::strlen(s) : 0);
      }
      case KT_TYPE_OBJECT:
        if (r.extra >= 0) {
          return append(reinterpret_cast<const char*>(r.value), static_cast<std::size_t>(r.extra));
        }
        return append_reference(r.value);
      default:
        return true;
    }
    if (n < 0) return true;
    return append(tmp, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof tmp - 1));
  }
  std::size_t length() const { return len_; }

 private:
  char* buf_;
  std::size_t cap_;
  std::size_t len_ = 0;
  std::size_t entries_ = 0;  // an empty first entry still takes a separator after it
  bool full_ = false;
};

class VaArgs final : public KT_ArgSource {
 public:
  explicit VaArgs(va_list args) { va_copy(args_, args); }
  ~VaArgs() override { va_end(args_); }
  double real() override { return va_arg(args_, double); }
  int integer() override { return va_arg(args_, int); }
  void* object() override { return va_arg(args_, void*); }
  const char* string() override { return va_arg(args_, const char*); }
  void* result_pointer() override { return va_arg(args_, void*); }

 private:
  va_list args_;
};

void store_reply(void* where, const KT_value& r) {
  if (!where) return;
  if (r.type == KT_TYPE_INT || r.type == KT_TYPE_REAL) {
    auto word = static_cast<uint32_t>(r.value);
    std::memcpy(where, &word, sizeof word);
  } else {
    std::memcpy(where, &r.value, sizeof r.value);
  }
}

KT_result no_subject(const char* text) {
  KT_say("spcpp: %s", text);
  KT_say("spcpp: no object to address");
  return KT_ERROR_COMMAND_NOT_FOUND;
}

// A value word as read from the text: the value, where it stands and how
// it was written.
struct ValueWord {
  KT_value value = KT_EMPTY;
  Word word;
  bool option_word = false;     // "-name" where a value would stand: read as a query
  bool literal_string = false;  // a word of the text itself, not NUL-terminated there
};

// One command, read word by word: the head word names the class (or a
// leading "%o" the subject), then each value word goes to the subject step
// (address or create the object) or, after an option word, to the option
// step (set or query the option).
class Command {
 public:
  Command(int flags, const char* text, char* result, int* size, KT_ArgSource& args)
      : text_(text ? text : ""),
        args_(args),
        want_text_((flags & KT_RESULT_TEXT) && result && size),
        want_pointers_((flags & KT_RESULT_POINTERS) != 0),
        out_(want_text_ ? result : nullptr, want_text_ ? size : nullptr),
        size_(size) {}

  KT_result run() {
    if (KT_result r = read_head(); r != KT_OK) return r;
    try {
      for (;;) {
        ValueWord v = read_value();
        if (v.value.given()) review(v);
        const KT_result r = pending_.length() <= 1 ? subject_step(v) : option_step(v);
        if (r != KT_OK) return r;
        if (want_text_ && !out_.fits()) return KT_ERROR_COMMAND_NOT_SPACE;
        if (!next_option(v)) break;
      }
    } catch (const std::bad_alloc&) {
      KT_specialobject = nullptr;
      return KT_ERROR_MEMORY_CANNOT_ALLOCATE;
    } catch (...) {
      KT_specialobject = nullptr;
      return KT_ERROR_UNKNOWN;
    }
    if (want_text_) *size_ = static_cast<int>(out_.length());
    return KT_OK;
  }

 private:
  // The class named by the head word; a leading placeholder leaves it to
  // the subject.
  KT_result read_head() {
    head_ = KT_scan_word(text_, 0);
    complete_ = text_[head_.end] == '\0';
    pos_ = complete_ ? head_.end : head_.end + 1;
    if (text_[0] == '%') {
      pos_ = 0;
      complete_ = false;
      return KT_OK;
    }
    const Word hw{0, head_.end};
    for (const KT_ClassRow* row = _KT; row->name; ++row) {
      if (word_equals(text_, hw, row->name)) {
        cls_ = row->descriptor;
        return KT_OK;
      }
    }
    KT_say("spcpp: command '%s' not found", text_);
    return KT_ERROR_COMMAND_NOT_FOUND;
  }

  // The next value word: a placeholder takes its argument, a literal is
  // scanned, an option word stands for the empty value; at the end of the
  // text the value is empty.
  ValueWord read_value() {
    ValueWord v;
    v.word = Word{pos_, pos_};
    if (complete_) return v;
    const char* at = text_ + pos_;
    if (at[0] == '%' && at[1] == '\0') {
      v.value = KT_value(0, KT_TYPE_NONE);
      complete_ = true;
      v.word.end = pos_ + 1;
      return v;
    }
    if (at[0] == '%' && at[1] != '\0' && std::strchr("fios", at[1])) {
      switch (at[1]) {
        case 'f':
          v.value = KT_value::ofReal(KT_to_float(args_.real()));
          break;
        case 'i':
          v.value = KT_value::ofInt(args_.integer());
          break;
        case 'o':
          v.value = KT_value::ofObject(args_.object());
          break;
        default:
          v.value = KT_value::ofString(args_.string());
          break;
      }
      v.word.end = pos_ + 2;
      advance(v.word.end);
      return v;
    }
    const KT_ScanResult r = KT_scan_word(text_, pos_);
    v.value = r.value;
    v.word.end = r.end;
    if (v.value.type == KT_TYPE_STRING) {
      if (at[0] == '-') {
        v.value.type = KT_TYPE_QUERY;
        v.option_word = true;
      } else {
        v.literal_string = true;
      }
    }
    advance(r.end);
    return v;
  }

  // Moves past a word that ends at `end` and its separator.
  void advance(std::size_t end) {
    if (text_[end] == '\0') complete_ = true;
    pos_ = complete_ ? end : end + 1;
  }

  // The argument source's review of a given value.
  void review(ValueWord& v) {
    std::string_view option;
    if (pending_.length() > 1) option = std::string_view(text_ + pending_.begin + 1, pending_.length() - 1);
    v.value = args_.review(cls_, option, v.value);
    // A literal word still in the text is NUL-terminated for the call.
    v.literal_string = v.literal_string && v.value.type == KT_TYPE_STRING && v.value.asString() == text_ + v.word.begin;
  }

  // Addresses an object given by reference, or creates one of the class.
  KT_result subject_step(const ValueWord& v) {
    if (v.value.type == KT_TYPE_OBJECT) {
      subject_ = v.value.asObject();
      if (!subject_) return no_subject(text_);
      if (!cls_) cls_ = subject_->descriptor;
      if (!cls_) return no_subject(text_);
      return KT_OK;
    }
    if (v.value.type == KT_TYPE_INT || v.value.type == KT_TYPE_REAL || !cls_) return no_subject(text_);
    if (!cls_[0].creator) {
      KT_say("spcpp: class '%.*s' cannot be created", static_cast<int>(head_.end), text_);
      return KT_ERROR_COMMAND_NOT_FOUND;
    }
    // The creation argument: the word after the class name, while the creator runs.
    if (v.value.type == KT_TYPE_STRING && v.literal_string) {
      TerminatedWord word(text_, v.word);
      KT_specialobject = word.c_str();
      subject_ = cls_[0].creator();
    } else {
      KT_specialobject = v.value.type == KT_TYPE_STRING ? v.value.asString() : nullptr;
      subject_ = cls_[0].creator();
    }
    KT_specialobject = nullptr;
    if (!subject_) return KT_ERROR_UNKNOWN;
    subject_->descriptor = cls_;
    subject_->command = text_;
    args_.created(subject_);
    // Stored even when the text is full, so that the caller holds what was created.
    if (want_text_) out_.append_reference(reinterpret_cast<uintptr_t>(subject_));
    if (want_pointers_ && v.value.type > KT_TYPE_NONE) {
      void* where = args_.result_pointer();
      if (where) std::memcpy(where, &subject_, sizeof subject_);
    }
    return KT_OK;
  }

  // Sets the pending option to a given value, or queries it and reports the reply.
  KT_result option_step(const ValueWord& v) {
    const Word name{pending_.begin + 1, pending_.end};
    const KT_Handler handler = find_handler(name);
    if (!handler) {
      KT_say("spcpp: %s", text_);
      KT_say("spcpp: param '%s' not found", text_ + name.begin);
      return KT_ERROR_COMMAND_NOT_PARAM;
    }
    if (v.value.given()) {
      if (v.literal_string) {
        TerminatedWord word(text_, v.word);
        handler(subject_, KT_value::ofString(word.c_str()));
      } else {
        handler(subject_, v.value);
      }
      return KT_OK;
    }
    const KT_value reply = handler(subject_, KT_EMPTY);
    if (want_text_) out_.append_reply(reply);
    if (want_pointers_ && reply.type > KT_TYPE_QUERY && v.value.type > KT_TYPE_NONE) {
      store_reply(args_.result_pointer(), reply);
    }
    return KT_OK;
  }

  // The option's handler, looked up in the class and then its parents.
  KT_Handler find_handler(Word name) const {
    for (const KT_Descriptor* d = cls_; d;) {
      const KT_Option* e = d + 1;
      for (; e->name; ++e) {
        if (word_equals(text_, name, e->name)) return e->handler;
      }
      d = e->parent;
    }
    return nullptr;
  }

  // Reads the next option word; false when the command has ended. An
  // option word that ended the text is still queried, with the empty value.
  bool next_option(const ValueWord& v) {
    if (complete_ && !(v.option_word && v.word.length() > 1)) return false;
    if (v.value.given()) {
      const KT_ScanResult r = KT_scan_word(text_, pos_);
      pending_ = Word{pos_, r.end};
      advance(r.end);
    } else {
      pending_ = v.word;
    }
    return true;
  }

  const char* text_;
  KT_ArgSource& args_;
  const bool want_text_;
  const bool want_pointers_;
  ResultText out_;
  int* size_;
  KT_ScanResult head_{};
  std::size_t pos_ = 0;     // where the next word starts
  bool complete_ = false;  // the text has no further word
  const KT_Descriptor* cls_ = nullptr;
  Word pending_{0, 0};  // the option word the next value belongs to; empty: the subject's
  KT_Object* subject_ = nullptr;
};

}  // namespace

KT_result KT_interpret_from(int flags, const char* text, char* result, int* size, KT_ArgSource& args) {
  return Command(flags, text, result, size, args).run();
}

KT_result KT_interpret(int flags, const char* text, char* result, int* size, va_list args) {
  VaArgs source(args);
  return KT_interpret_from(flags, text, result, size, source);
}

KT_result KT_exec(const char* text, ...) {
  va_list args;
  va_start(args, text);
  KT_result r = KT_interpret(KT_RESULT_POINTERS, text, nullptr, nullptr, args);
  va_end(args);
  return r;
}
