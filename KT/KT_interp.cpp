#include "KT/KT_interp.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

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
  std::printf("spcpp: %s\nspcpp: no object to address\n", text);
  std::fflush(stdout);
  return KT_ERROR_COMMAND_NOT_FOUND;
}

}  // namespace

KT_result KT_interpret_from(int flags, const char* text, char* result, int* size, KT_ArgSource& args) {
  if (!text) text = "";
  const bool want_text = (flags & KT_RESULT_TEXT) && result && size;
  const bool want_pointers = (flags & KT_RESULT_POINTERS) != 0;
  ResultText out(want_text ? result : nullptr, want_text ? size : nullptr);

  // Head word.
  KT_ScanResult head = KT_scan_word(text, 0);
  bool complete = text[head.end] == '\0';
  std::size_t pos = complete ? head.end : head.end + 1;
  const KT_Descriptor* cls = nullptr;
  if (text[0] == '%') {
    pos = 0;
    complete = false;
  } else {
    Word hw{0, head.end};
    for (const KT_ClassRow* row = _KT; row->name; ++row) {
      if (word_equals(text, hw, row->name)) {
        cls = row->descriptor;
        break;
      }
    }
    if (!cls) {
      std::printf("spcpp: command '%s' not found\n", text);
      std::fflush(stdout);
      return KT_ERROR_COMMAND_NOT_FOUND;
    }
  }

  Word pending{0, 0};  // the empty option
  KT_Object* subject = nullptr;

  try {
    for (;;) {
      // Value word.
      KT_value value = KT_EMPTY;
      Word value_word{pos, pos};
      bool option_word = false;
      bool literal_string = false;
      if (!complete) {
        if (text[pos] == '%' && text[pos + 1] == '\0') {
          value = KT_value(0, KT_TYPE_NONE);
          complete = true;
          value_word.end = pos + 1;
        } else if (text[pos] == '%' && std::strchr("fios", text[pos + 1]) && text[pos + 1] != '\0') {
          switch (text[pos + 1]) {
            case 'f':
              value = KT_value::ofReal(KT_to_float(args.real()));
              break;
            case 'i':
              value = KT_value::ofInt(args.integer());
              break;
            case 'o':
              value = KT_value::ofObject(args.object());
              break;
            default:
              value = KT_value::ofString(args.string());
              break;
          }
          value_word.end = pos + 2;
          if (text[value_word.end] == '\0') complete = true;
          pos = complete ? value_word.end : value_word.end + 1;
        } else {
          KT_ScanResult r = KT_scan_word(text, pos);
          value = r.value;
          value_word.end = r.end;
          if (value.type == KT_TYPE_STRING) {
            if (text[pos] == '-') {
              value.type = KT_TYPE_QUERY;
              option_word = true;
            } else {
              literal_string = true;
            }
          }
          if (text[r.end] == '\0') complete = true;
          pos = complete ? r.end : r.end + 1;
        }
      }

      if (value.given()) {
        std::string_view option;
        if (pending.length() > 1) option = std::string_view(text + pending.begin + 1, pending.length() - 1);
        value = args.review(cls, option, value);
        // A literal word still in the text is NUL-terminated for the call.
        literal_string = literal_string && value.type == KT_TYPE_STRING && value.asString() == text + value_word.begin;
      }

      if (pending.length() <= 1) {
        // Subject step: address an object or create one.
        if (value.type == KT_TYPE_OBJECT) {
          subject = value.asObject();
          if (!subject) return no_subject(text);
          if (!cls) cls = subject->descriptor;
          if (!cls) return no_subject(text);
        } else if (value.type == KT_TYPE_INT || value.type == KT_TYPE_REAL || !cls) {
          return no_subject(text);
        } else {
          if (!cls[0].creator) {
            std::printf("spcpp: class '%.*s' cannot be created\n", static_cast<int>(head.end), text);
            std::fflush(stdout);
            return KT_ERROR_COMMAND_NOT_FOUND;
          }
          if (value.type == KT_TYPE_STRING) {
            if (literal_string) {
              TerminatedWord word(text, value_word);
              KT_specialobject = word.c_str();
              subject = cls[0].creator();
            } else {
              KT_specialobject = value.asString();
              subject = cls[0].creator();
            }
          } else {
            KT_specialobject = nullptr;
            subject = cls[0].creator();
          }
          KT_specialobject = nullptr;
          if (!subject) return KT_ERROR_UNKNOWN;
          subject->descriptor = cls;
          subject->command = text;
          args.created(subject);
          // Stored even when the text is full, so that the caller holds
          // what was created.
          if (want_text) out.append_reference(reinterpret_cast<uintptr_t>(subject));
          if (want_pointers && value.type > KT_TYPE_NONE) {
            void* where = args.result_pointer();
            if (where) std::memcpy(where, &subject, sizeof subject);
          }
        }
      } else {
        // Option step: find the handler through the class and its parents.
        Word name{pending.begin + 1, pending.end};
        KT_Handler handler = nullptr;
        const KT_Descriptor* d = cls;
        const KT_Option* e = d + 1;
        while (d) {
          if (e->name == nullptr) {
            d = e->parent;
            if (d) e = d + 1;
            continue;
          }
          if (word_equals(text, name, e->name)) {
            handler = e->handler;
            break;
          }
          ++e;
        }
        if (!handler) {
          std::printf("spcpp: %s\nspcpp: param '%s' not found\n", text, text + name.begin);
          std::fflush(stdout);
          return KT_ERROR_COMMAND_NOT_PARAM;
        }
        if (value.given()) {
          if (literal_string) {
            TerminatedWord word(text, value_word);
            handler(subject, KT_value::ofString(word.c_str()));
          } else {
            handler(subject, value);
          }
        } else {
          KT_value reply = handler(subject, KT_EMPTY);
          if (want_text) out.append_reply(reply);
          if (want_pointers && reply.type > KT_TYPE_QUERY && value.type > KT_TYPE_NONE) {
            store_reply(args.result_pointer(), reply);
          }
        }
      }
      if (want_text && !out.fits()) return KT_ERROR_COMMAND_NOT_SPACE;

      // Next option word. An option word that ended the text is still
      // queried, with the empty value.
      if (complete && !(option_word && value_word.length() > 1)) break;
      if (value.given()) {
        KT_ScanResult r = KT_scan_word(text, pos);
        pending = Word{pos, r.end};
        if (text[r.end] == '\0') complete = true;
        pos = complete ? r.end : r.end + 1;
      } else {
        pending = value_word;
      }
    }
  } catch (const std::bad_alloc&) {
    KT_specialobject = nullptr;
    return KT_ERROR_MEMORY_CANNOT_ALLOCATE;
  } catch (...) {
    KT_specialobject = nullptr;
    return KT_ERROR_UNKNOWN;
  }

  if (want_text) *size = static_cast<int>(out.length());
  return KT_OK;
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
