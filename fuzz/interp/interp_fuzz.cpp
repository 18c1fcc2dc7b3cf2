// Fuzzes the command interpreter over arbitrary text.
//
// Object references in the language are trusted by design, so the harness
// rewrites every literal reference (and every "%o") into a live object of
// the kind its position asks for: a buffer for buffer options, an effect
// for "before"/"be", a bound value for "var"/"dat", an object of the named
// class where the subject stands. Other hexadecimal words become plain
// numbers. "delete" is disarmed so that the live objects stay alive.
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "KT/KT_interp.h"
#include "KT/KT_scanner.h"

namespace {

struct Live {
  std::vector<KT_Object*> buffers;
  std::vector<KT_Object*> effects;
  std::vector<std::pair<std::string, KT_Object*>> byClass;
  std::vector<KT_value*> values;
};

int quiet_box(const char*, const char*, int) { return 1; }

Live& live() {
  static Live l = [] {
    Live x;
    KT_set_message_sink(&quiet_box);
    auto make = [&](const char* cmd) -> KT_Object* {
      KT_Object* o = nullptr;
      if (KT_exec(cmd, &o) != KT_OK) return nullptr;
      return o;
    };
    KT_Object* pipe = make("KT_Soundpipe -bl 64");
    if (pipe) x.byClass.emplace_back("KT_Soundpipe", pipe);
    for (int i = 0; i < 4; ++i) {
      if (KT_Object* b = make("KT_Buffer")) {
        x.buffers.push_back(b);
        x.byClass.emplace_back("KT_Buffer", b);
      }
    }
    for (const char* cls : {"KT_Effect_Zero", "KT_Effect_Hipass", "KT_Effect_Lopass", "KT_Effect_Bapass",
                            "KT_Effect_Ampdet", "KT_Effect_Copy", "KT_Effect_Oper", "KT_Effect_Koef",
                            "KT_Effect_Dist", "KT_Effect_Oversam"}) {
      std::string cmd = std::string(cls);
      if (KT_Object* e = make(cmd.c_str())) {
        x.effects.push_back(e);
        x.byClass.emplace_back(cls, e);
      }
    }
    for (int i = 0; i < 2; ++i) x.values.push_back(new KT_value(KT_value::ofReal(0.5f)));
    std::printf("fuzz harness: %zu buffers, %zu effects\n", x.buffers.size(), x.effects.size());
    return x;
  }();
  return l;
}

bool is_hex_word(std::string_view w) {
  if (w.size() < 3 || w[0] != '0' || (w[1] != 'x' && w[1] != 'X')) return false;
  for (char c : w.substr(2)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// An option word as the interpreter reads it: a string word beginning with "-".
bool is_option_word(const std::string& w) {
  return !w.empty() && w[0] == '-' && KT_scan_word(w.c_str(), 0).value.type == KT_TYPE_STRING;
}

std::string ref(const void* p) {
  char tmp[32];
  std::snprintf(tmp, sizeof tmp, "0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return tmp;
}

template <class T>
const T* pick(const std::vector<T>& v, unsigned long long n) {
  return v.empty() ? nullptr : &v[n % v.size()];
}

// Rewrites references in the command as described above.
std::string rewrite(std::string text) {
  Live& l = live();
  for (std::size_t p = text.find("delete"); p != std::string::npos; p = text.find("delete", p)) text[p + 1] = 'E';
  std::string out;
  std::string head;
  std::string option;  // the option word the next value belongs to ("" = subject)
  bool first = true;
  bool expect_value = true;
  unsigned long long counter = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(' ', start);
    std::string w = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (first) {
      head = w;
      first = false;
      if (!w.empty() && w[0] == '%') {
        expect_value = true;
        option.clear();
      }
      if (w.empty() || w[0] != '%') {
        out += w;
        if (end == std::string::npos) break;
        out += ' ';
        start = end + 1;
        continue;
      }
    }
    bool placeholder_o = w == "%o";
    if (expect_value && (is_hex_word(w) || placeholder_o)) {
      unsigned long long n = placeholder_o ? counter++ : std::strtoull(w.c_str() + 2, nullptr, 16);
      const void* target = nullptr;
      if (option.size() <= 1) {
        for (std::size_t k = 0; k < l.byClass.size(); ++k) {
          const auto& [cls, obj] = l.byClass[(k + n) % l.byClass.size()];
          if (head == cls || head[0] == '%') {
            target = obj;
            break;
          }
        }
        w = target ? ref(target) : std::string("name");
      } else {
        std::string_view o = std::string_view(option).substr(1);
        if (o == "i" || o == "o" || o == "i1" || o == "i2" || o == "o1" || o == "o2") {
          auto t = pick(l.buffers, n);
          w = t ? ref(*t) : "0";
        } else if (o == "before" || o == "be") {
          auto t = pick(l.effects, n);
          w = t ? ref(*t) : "0";
        } else if (o == "var" || o == "dat") {
          auto t = pick(l.values, n);
          w = t ? ref(*t) : "0";
        } else if (o == "win") {
          w = "0";
        } else {
          w = std::to_string(n & 0x7FFFFFFF);
        }
      }
    }
    out += w;
    // After a value comes an option word; after an option word a value.
    if (expect_value) {
      if (is_option_word(w)) {
        option = w;  // an option word read where a value stands: it is queried
      } else {
        expect_value = false;
      }
    } else {
      option = w;
      expect_value = true;
    }
    if (end == std::string::npos) break;
    out += ' ';
    start = end + 1;
  }
  return out;
}

class Args final : public KT_ArgSource {
 public:
  double real() override { return 0.25 * static_cast<double>(n_++ % 9) - 1.0; }
  int integer() override { return static_cast<int>(n_++ % 7) - 2; }
  void* object() override { return nullptr; }  // "%o" is rewritten into a literal
  const char* string() override { return n_++ % 2 ? "mul" : "knob"; }
  void* result_pointer() override { return &slots_[n_++ % 8]; }

 private:
  unsigned n_ = 0;
  uintptr_t slots_[8] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  text = rewrite(text);
  char result[128];
  int result_size = sizeof result;
  Args args;
  KT_interpret_from(KT_RESULT_TEXT | KT_RESULT_POINTERS, text.c_str(), result, &result_size, args);
  return 0;
}
