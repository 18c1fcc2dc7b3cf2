#include "tools/ktsh/shell.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>

#include "KT/KT/audio/effects/KT_Fourier_Noisegate.h"
#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Effect.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT_interp.h"
#include "KT/KT_scanner.h"

namespace ktsh {

namespace {

// Options that act when they are queried: "show" must not call them.
struct ActingOption {
  std::string_view cls;  // empty: every class
  std::string_view option;
};
constexpr ActingOption kActingOptions[] = {
    {"", "delete"},
    {"KT_Soundpipe", "b"},
    {"KT_Soundpipe", "e"},
    {"KT_Effect_Deline", "g"},   // a new group
    {"KT_Effect_Deline", "d"},   // a new tap
    {"KT_Effect_Deline", "gc"},  // clears the group's taps
    {"KT_Effect_Deline", "da"},  // without a value the gain goes to 0
    {"KT_Fourier_Noisegate", "o1"},  // creates the output while there is none
    {"KT_Fourier_Noisegate", "o2"},
};

// Options that hand out an object their subject owns, which a line such as
// "$spectrum = $fft -w" may name. The name goes with its owner.
constexpr ActingOption kHandsOutObjects[] = {
    {"KT_Fourier_Transform", "w"},
    {"KT_Fourier_Noisegate", "w"},
    {"KT_Fourier_Noisegate", "o1"},
    {"KT_Fourier_Noisegate", "o2"},
};

bool handsOutObject(std::string_view cls, std::string_view option) {
  for (const ActingOption& a : kHandsOutObjects) {
    if (a.option == option && a.cls == cls) return true;
  }
  return false;
}

bool actsWhenQueried(std::string_view cls, std::string_view option) {
  for (const ActingOption& a : kActingOptions) {
    if (a.option == option && (a.cls.empty() || a.cls == cls)) return true;
  }
  return false;
}

bool isIdentifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool isHexLiteral(std::string_view w) {
  if (w.size() < 3 || w[0] != '0' || (w[1] != 'x' && w[1] != 'X')) return false;
  return std::all_of(w.begin() + 2, w.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Words split at blanks and tabs; a word that starts with '#' begins a comment.
std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '\n') ++j;
    words.emplace_back(line, i, j - i);
    i = j;
  }
  return words;
}

KT_Handler findOption(const KT_Descriptor* d, std::string_view name) {
  for (; d; d = KT_parent_of(d)) {
    for (const KT_Option* e = d + 1; e->name; ++e) {
      if (name == e->name) return e->handler;
    }
  }
  return nullptr;
}

const KT_Descriptor* findClass(std::string_view name) {
  for (const KT_ClassRow* row = _KT; row->name; ++row) {
    if (name == row->name) return row->descriptor;
  }
  return nullptr;
}

// An option word: a word of string kind that starts with '-' ("-48" and
// "-.5" are numbers).
bool isOptionWord(const std::string& w) {
  if (w.size() < 2 || w[0] != '-') return false;
  return KT_scan_word(w.c_str(), 0).value.type == KT_TYPE_STRING;
}

// The words the interpreter takes as option names. After a given value the
// next word names an option whatever it looks like ("%delete" deletes), so
// the roles follow the interpreter's reading, not the look of the words.
std::vector<std::size_t> optionPositions(const std::vector<std::string>& words) {
  std::vector<std::size_t> options;
  bool forced = false;
  for (std::size_t i = words[0][0] == '%' ? 0 : 1; i < words.size(); ++i) {
    if (forced || isOptionWord(words[i])) {
      options.push_back(i);
      forced = false;
    } else {
      forced = true;
    }
  }
  return options;
}

// The shell's own commands, which the interpreter never sees.
bool isBuiltin(const std::vector<std::string>& words) {
  const std::string& w = words[0];
  return w == "quit" || w == "exit" || w == "at" || (words.size() == 1 && (w == "ls" || w == "help")) ||
         (words.size() == 2 && w == "show");
}

}  // namespace

const char* className(const KT_Object* object) {
  if (!object) return "?";
  for (const KT_ClassRow* row = _KT; row->name; ++row) {
    if (row->descriptor == object->descriptor) return row->name;
  }
  return "?";
}

bool isA(const KT_Object* object, const KT_Descriptor* base) {
  return object && KT_derives(object->descriptor, base);
}

void error(const Location& where, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "ktsh: %s:%d: %s\n", where.source.c_str(), where.line, message.c_str());
}

// The interpreter's argument source for one shell command: "%o" arguments
// are the named objects in order, literal strings are copied to storage
// that outlives the objects that keep them ("-t buf_i"), and every object
// the command creates is recorded.
class ShellArgs final : public KT_ArgSource {
 public:
  ShellArgs(Shell& shell, const std::vector<KT_Object*>& objects) : shell_(shell), objects_(objects) {}

  double real() override { return 0.0; }
  int integer() override { return 0; }
  void* object() override { return next_ < objects_.size() ? objects_[next_++] : nullptr; }
  const char* string() override { return ""; }
  void* result_pointer() override { return nullptr; }

  KT_value review(const KT_Descriptor*, std::string_view, KT_value value) override {
    if (value.type != KT_TYPE_STRING || !value.asString()) return value;
    const char* s = value.asString();
    shell_.texts_.emplace_back(s, std::strcspn(s, " "));
    return KT_value::ofString(shell_.texts_.back().c_str());
  }

  void created(KT_Object* object) override {
    last = object;
    if (std::find(shell_.created_.begin(), shell_.created_.end(), object) == shell_.created_.end()) {
      shell_.created_.push_back(object);
    }
  }

  // The name, and whatever the object owned, go with it.
  void deleted(KT_Object* object) override { shell_.forget(object); }

  KT_Object* last = nullptr;  // the last object created; compared only once the command deleted it

 private:
  Shell& shell_;
  const std::vector<KT_Object*>& objects_;
  std::size_t next_ = 0;
};

Shell::Shell() = default;

Shell::~Shell() { clear(); }

void Shell::setNumber(const std::string& name, int64_t value) { numbers_[name] = value; }

KT_Object* Shell::named(const std::string& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : it->second;
}

KT_Soundpipe* Shell::pipe() const {
  auto usable = [&](KT_Object* p) {
    return isA(p, KT_Soundpipe_descriptor) && std::find(retired_.begin(), retired_.end(), p) == retired_.end();
  };
  KT_Object* p = named("pipe");
  if (usable(p)) return static_cast<KT_Soundpipe*>(p);
  if (isA(p, KT_Soundpipe_descriptor)) return nullptr;
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    if (isA(*it, KT_Soundpipe_descriptor)) return usable(*it) ? static_cast<KT_Soundpipe*>(*it) : nullptr;
  }
  return nullptr;
}

KT_Object* Shell::userOf(const KT_Object* object, const std::vector<KT_Object*>& besides, std::string& option) const {
  for (KT_Object* o : created_) {
    if (o == object || std::find(besides.begin(), besides.end(), o) != besides.end()) continue;
    // A query of a gate's empty output would make one: its fields are read instead.
    if (auto* gate = dynamic_cast<const KT_Fourier_Noisegate*>(o)) {
      if (gate->o1.load() == object || gate->o2.load() == object) {
        option = gate->o1.load() == object ? "o1" : "o2";
        return o;
      }
    }
    for (const KT_Descriptor* d = o->descriptor; d; d = KT_parent_of(d)) {
      for (const KT_Option* e = d + 1; e->name; ++e) {
        if (actsWhenQueried(className(o), e->name)) continue;
        // An effect's "before" names its neighbour in the chain, which a delete unlinks.
        if (d == KT_Effect_descriptor && std::string_view(e->name) == "before") continue;
        KT_value v = e->handler(o, KT_EMPTY);
        if (v.type == KT_TYPE_OBJECT && v.extra < 0 && v.value == reinterpret_cast<uintptr_t>(object)) {
          option = e->name;
          return o;
        }
      }
    }
  }
  return nullptr;
}

std::string Shell::nameOf(const KT_Object* o) const {
  for (const auto& [name, object] : names_) {
    if (object == o) return "$" + name;
  }
  return std::string("a ") + className(o);
}

bool Shell::mayDelete(KT_Object* victim, const Location& where) {
  // What an option handed out stays its owner's, which deletes it.
  if (auto owner = owners_.find(victim); owner != owners_.end()) {
    error(where, nameOf(victim) + " belongs to " + nameOf(owner->second) + ", and goes when that is deleted");
    return false;
  }
  // Effects keep their buffers, pipes their marks: a deleted object they
  // still refer to would be read on the next block. The same holds for
  // what the victim owns and deletes with it ($fft's spectrum as an input).
  std::vector<KT_Object*> going{victim};
  for (std::size_t i = 0; i < going.size(); ++i) {
    for (const auto& [owned, owner] : owners_) {
      if (owner == going[i]) going.push_back(owned);
    }
  }
  for (KT_Object* gone : going) {
    std::string option;
    if (KT_Object* user = userOf(gone, going, option)) {
      const std::string what = gone == victim ? nameOf(victim) : nameOf(gone) + " (which goes with " + nameOf(victim) + ")";
      error(where, what + " is still used by " + nameOf(user) + " (-" + option + "); delete that first");
      return false;
    }
  }
  if (isA(victim, KT_Soundpipe_descriptor)) {
    auto* p = static_cast<KT_Soundpipe*>(victim);
    if (KT_Soundpipe::current == p) {
      error(where, nameOf(victim) + " is still being built; end it with -e first");
      return false;
    }
    if (p->effects.count > 0) {
      error(where, nameOf(victim) + " still runs effects; delete them first");
      return false;
    }
    for (KT_Object* o : created_) {
      if (isA(o, KT_Buffer_descriptor) && static_cast<KT_Buffer*>(o)->pipe == p) {
        error(where, nameOf(o) + " follows " + nameOf(victim) + "'s block length; delete it first");
        return false;
      }
    }
  }
  if (isA(victim, KT_Buffer_descriptor) && static_cast<KT_Buffer*>(victim)->link.owner) {
    // The pipe keeps listing the buffer: it must not run again.
    for (KT_Object* o : created_) {
      if (isA(o, KT_Soundpipe_descriptor) && &static_cast<KT_Soundpipe*>(o)->buffers == static_cast<KT_Buffer*>(victim)->link.owner) {
        retired_.push_back(static_cast<KT_Soundpipe*>(o));
      }
    }
  }
  return true;
}

bool Shell::run(const std::string& line, const Location& where) {
  if (line.find('\0') != std::string::npos) {
    error(where, "the line holds a NUL byte");
    return false;
  }
  std::vector<std::string> words = splitWords(line);
  if (words.empty()) return true;
  bool handled = false;
  bool ok = builtin(words, where, handled);
  if (handled) return ok;
  Translation t;
  if (!translate(line, where, t)) return false;
  if (!checkOptions(t, where)) return false;
  return execute(t, where);
}

bool Shell::builtin(const std::vector<std::string>& words, const Location& where, bool& handled) {
  const std::string& w = words[0];
  handled = isBuiltin(words);
  if (!handled) return true;
  if (w == "at") return schedule(words, where);
  if (w == "quit" || w == "exit") {
    quit_ = true;
    return true;
  }
  if (w == "ls" && words.size() == 1) {
    list();
    return true;
  }
  if (w == "show" && words.size() == 2) return show(words[1], where);
  if (w == "help" && words.size() == 1) {
    std::printf(
        "Each line is a command of the framework's language, with objects named instead of addressed:\n"
        "  $lp = KT_Effect_Lopass -f 1500 -i $in -o $out   create an object and name it\n"
        "  $lp -f 800                                       set an option\n"
        "  $lp -f                                           read it back\n"
        "  $lp -delete                                      delete it\n"
        "  ls                     the named objects and their classes\n"
        "  show $lp               every option of an object\n"
        "  $rate                  the input file's sample rate; $rate*8 a multiple of it\n"
        "  at 0.5 $gate -a 0      run a command before the first block at or after 0.5 s of the input file\n"
        "  quit                   leave the shell\n");
    return true;
  }
  return true;
}

bool Shell::schedule(const std::vector<std::string>& words, const Location& where) {
  if (words.size() < 3) {
    error(where, "'at' needs a time in seconds and a command: at 0.5 $gate -a 0");
    return false;
  }
  const std::string& time = words[1];
  char* end = nullptr;
  const double seconds = std::strtod(time.c_str(), &end);
  if (end != time.c_str() + time.size() || !std::isfinite(seconds) || seconds < 0) {
    error(where, "'" + time + "': 'at' takes a time of 0 or more seconds");
    return false;
  }
  const std::vector<std::string> command(words.begin() + 2, words.end());
  if (isBuiltin(command)) {
    error(where, "'" + command[0] + "': 'at' runs a command of the language, not a shell command");
    return false;
  }
  std::string text;
  for (const std::string& w : command) text += (text.empty() ? "" : " ") + w;
  // Checked now, so that a mistake stops the script before the file runs;
  // translated again when it runs, as the objects it names may have changed.
  Translation t;
  if (!translate(text, where, t) || !checkOptions(t, where)) return false;
  // Effects hold references to the objects they use; none may go while the file runs.
  const std::vector<std::string> translated = splitWords(t.text);
  for (std::size_t i : optionPositions(translated)) {
    if (translated[i] == "-delete") {
      error(where, "'-delete': 'at' cannot delete an object while the file runs");
      return false;
    }
  }
  timed_.emplace(seconds, Timed{std::move(text), where});
  return true;
}

bool Shell::runDue(double seconds) {
  while (!timed_.empty() && timed_.begin()->first <= seconds) {
    const Timed due = std::move(timed_.begin()->second);
    timed_.erase(timed_.begin());
    if (!run(due.command, due.where)) return false;
  }
  return true;
}

std::size_t Shell::reportPending(const std::string& when) const {
  for (const auto& [seconds, t] : timed_) {
    char time[32];
    std::snprintf(time, sizeof time, "%g", seconds);
    error(t.where, std::string("'at ") + time + " " + t.command + "' did not run: " + when);
  }
  return timed_.size();
}

bool Shell::translate(const std::string& line, const Location& where, Translation& out) {
  std::vector<std::string> words = splitWords(line);
  std::size_t first = 0;
  if (words.size() >= 2 && words[1] == "=") {
    if (words[0].size() < 2 || words[0][0] != '$' || !isIdentifier(std::string_view(words[0]).substr(1))) {
      error(where, "'" + words[0] + "': a name is '$' followed by letters, digits or '_'");
      return false;
    }
    if (words.size() == 2) {
      error(where, "'" + words[0] + " =' needs a command that creates an object");
      return false;
    }
    out.binding = words[0].substr(1);
    first = 2;
  }
  std::string text;
  for (std::size_t i = first; i < words.size(); ++i) {
    const std::string& w = words[i];
    std::string piece = w;
    if (w[0] == '$') {
      std::string name = w.substr(1);
      int64_t factor = 1;
      std::size_t star = name.find('*');
      if (star != std::string::npos) {
        std::string digits = name.substr(star + 1);
        name.resize(star);
        if (digits.empty() || digits.size() > 6 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          error(where, "'" + w + "': a multiple is written $name*N with a whole number N");
          return false;
        }
        factor = std::stoll(digits);
      }
      auto object = names_.find(name);
      auto number = numbers_.find(name);
      if (object != names_.end() && star == std::string::npos) {
        piece = "%o";
        out.objects.push_back(object->second);
      } else if (number != numbers_.end()) {
        int64_t v = number->second * factor;
        if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) {
          error(where, "'" + w + "': " + std::to_string(v) + " is out of range");
          return false;
        }
        piece = std::to_string(v);
      } else if (object != names_.end()) {
        error(where, "'" + w + "': $" + name + " is an object, not a number");
        return false;
      } else {
        error(where, "'" + w + "': $" + name + " is not defined");
        return false;
      }
    } else if (w == "-") {
      error(where, "'-': an option is '-' and its name");
      return false;
    } else if (isHexLiteral(w)) {
      error(where, "'" + w + "': literal references are not accepted; name objects with $name");
      return false;
    } else if (w.size() >= 2 && w[0] == '%' && std::strchr("fios", w[1])) {
      error(where, "'" + w + "': placeholders are not available in the shell; use $name");
      return false;
    }
    if (!text.empty()) text += ' ';
    text += piece;
  }
  out.text = std::move(text);
  return true;
}

bool Shell::checkOptions(const Translation& t, const Location& where) {
  std::vector<std::string> words = splitWords(t.text);
  const KT_Descriptor* cls = nullptr;
  if (words[0] == "%o") {
    cls = t.objects.empty() ? nullptr : t.objects[0]->descriptor;
    bool handsOut = words.size() == 2 && words[1].size() > 1 &&
                    handsOutObject(className(t.objects[0]), std::string_view(words[1]).substr(1));
    if (!t.binding.empty() && !handsOut) {
      error(where, "'$" + t.binding + " =' names what a command creates, or an object an option hands out ($fft -w)");
      return false;
    }
  } else {
    cls = findClass(words[0]);
    if (!cls) {
      error(where, "'" + words[0] + "': no such class");
      return false;
    }
    // "KT_Effect $lp -clock 8000": a class name may stand before an object.
    bool addresses = words.size() > 1 && words[1] == "%o";
    if (addresses && !t.binding.empty()) {
      error(where, "'$" + t.binding + " =' names what a command creates, or an object an option hands out ($fft -w)");
      return false;
    }
    if (!addresses && !cls[0].creator) {
      error(where, "'" + words[0] + "': objects of this class cannot be created");
      return false;
    }
  }
  const std::vector<std::size_t> options = optionPositions(words);
  for (std::size_t k = 0; k < options.size(); ++k) {
    const std::size_t i = options[k];
    if (words[i].size() < 2 || words[i][0] != '-') {
      error(where, "'" + words[i] + "': an option is '-' and its name, after each value");
      return false;
    }
    if (!findOption(cls, std::string_view(words[i]).substr(1))) {
      const char* owner = words[0] == "%o" ? className(t.objects[0]) : words[0].c_str();
      error(where, "'" + words[i] + "': " + owner + " has no option '" + words[i].substr(1) + "'");
      return false;
    }
    // The object is gone after "-delete": nothing may address it.
    if (words[i] == "-delete" && i + 1 < words.size()) {
      error(where, "'" + words[i + 1] + "': nothing may follow -delete; the object is gone by then");
      return false;
    }
    const bool hasValue = i + 1 < words.size() && (k + 1 == options.size() || options[k + 1] != i + 1);
    if (hasValue && !checkValue(cls, words[i], words[i + 1], where)) return false;
  }
  return true;
}

bool Shell::checkValue(const KT_Descriptor* cls, const std::string& option, const std::string& value,
                       const Location& where) {
  // The language reads whole numbers into 32 bits; a longer one would wrap silently.
  const KT_value v = KT_scan_word(value.c_str(), 0).value;
  if (v.type == KT_TYPE_INT) {
    errno = 0;
    const long long n = std::strtoll(value.c_str(), nullptr, 10);
    const bool unsignedForm = value[0] != '+' && value[0] != '-';
    const long long low = unsignedForm ? 0 : std::numeric_limits<int32_t>::min();
    const long long high = unsignedForm ? std::numeric_limits<uint32_t>::max() : std::numeric_limits<int32_t>::max();
    if (errno == ERANGE || n < low || n > high) {
      error(where, "'" + value + "': a whole number of 32 bits at most (" + std::to_string(low) + " to " +
                       std::to_string(high) + ")");
      return false;
    }
  }
  // The pipe takes its block length as an integer whatever the word, and
  // the buffers that follow it must hold a block.
  if (option == "-bl" && KT_derives(cls, KT_Soundpipe_descriptor)) {
    const bool fits = v.type == KT_TYPE_INT && v.asInt() >= 1 && v.asInt() <= KT_Buffer::maxLength;
    if (!fits) {
      error(where, "'" + value + "': the pipe's block length is a whole number from 1 to " +
                       std::to_string(KT_Buffer::maxLength));
      return false;
    }
  }
  return true;
}

bool Shell::execute(Translation& t, const Location& where) {
  texts_.push_back(t.text);
  const std::string& text = texts_.back();
  {
    std::vector<std::string> words = splitWords(text);
    bool addresses = words[0] == "%o" || (words.size() > 1 && words[1] == "%o");
    bool deletes = false;
    for (std::size_t i : optionPositions(words)) deletes = deletes || words[i] == "-delete";
    // "KT_Soundpipe current" creates nothing: it names the pipe being built.
    KT_Object* victim = addresses && !t.objects.empty() ? t.objects[0] : nullptr;
    if (words[0] == "KT_Soundpipe" && words.size() > 1 && words[1] == "current") victim = KT_Soundpipe::current;
    if (deletes && victim && !mayDelete(victim, where)) return false;
  }
  // The subject's class, read while the subject surely lives.
  const std::string_view subjectClass = className(t.objects.empty() ? nullptr : t.objects[0]);
  ShellArgs args(*this, t.objects);
  std::vector<char> reply(1 << 16);
  int size = static_cast<int>(reply.size());
  KT_result r = KT_interpret_from(KT_RESULT_TEXT, text.c_str(), reply.data(), &size, args);
  std::vector<std::string> words = splitWords(text);
  bool deletes = false;
  for (std::size_t i : optionPositions(words)) deletes = deletes || words[i] == "-delete";
  if (r != KT_OK) {
    error(where, std::string("the command failed: ") + r);
    return false;
  }
  // Replies are shown for lines that only ask ("$lp -f"), not for lines that
  // build or set, nor for options that act when asked ("-e", "-g").
  const std::vector<std::size_t> options = optionPositions(words);
  const std::size_t subjectWords = words[0] == "%o" ? 1 : words.size() > 1 && words[1] == "%o" ? 2 : 1;
  bool asks = !args.last && subjectWords + options.size() == words.size();
  bool onlyActs = true;
  for (std::size_t i : options) onlyActs = onlyActs && actsWhenQueried(subjectClass, std::string_view(words[i]).substr(1));
  std::vector<std::string> entries = splitWords(std::string(reply.data(), static_cast<std::size_t>(size)));
  if (!t.binding.empty() && !args.last) {
    // "$spectrum = $fft -w": the one reply is the object to name.
    uintptr_t ref = entries.size() == 1 && isHexLiteral(entries[0])
                        ? static_cast<uintptr_t>(std::stoull(entries[0].substr(2), nullptr, 16))
                        : 0;
    if (!ref) {
      error(where, "'$" + t.binding + " =': " + words[1] + " handed out no object");
      return false;
    }
    auto* object = reinterpret_cast<KT_Object*>(ref);
    names_[t.binding] = object;
    owners_[object] = t.objects[0];
    return true;
  }
  if (!asks || onlyActs) return finish(t, args.last, deletes, where);
  std::string shown;
  for (const std::string& e : entries) {
    std::string piece = e;
    if (isHexLiteral(e)) {
      uintptr_t ref = static_cast<uintptr_t>(std::stoull(e.substr(2), nullptr, 16));
      piece = ref == 0 ? "(none)" : "<object>";
      for (const auto& [name, object] : names_) {
        if (reinterpret_cast<uintptr_t>(object) == ref) piece = "$" + name;
      }
    }
    if (!shown.empty()) shown += ' ';
    shown += piece;
  }
  if (!shown.empty()) std::printf("%s\n", shown.c_str());
  return finish(t, args.last, deletes, where);
}

bool Shell::finish(const Translation& t, KT_Object* created, bool deletes, const Location& where) {
  if (deletes) return true;
  if (!t.binding.empty()) {
    if (!created) {
      error(where, "'$" + t.binding + " =': the command created no object");
      return false;
    }
    names_[t.binding] = created;
  }
  return true;
}

void Shell::forget(KT_Object* object) {
  if (!object) return;
  // What the object owned goes with it.
  for (auto it = owners_.begin(); it != owners_.end();) {
    if (it->second == object) {
      KT_Object* owned = it->first;
      owners_.erase(it);
      forget(owned);
      it = owners_.begin();
    } else {
      ++it;
    }
  }
  owners_.erase(object);
  for (auto it = names_.begin(); it != names_.end();) {
    it = it->second == object ? names_.erase(it) : std::next(it);
  }
  created_.erase(std::remove(created_.begin(), created_.end(), object), created_.end());
  retired_.erase(std::remove(retired_.begin(), retired_.end(), object), retired_.end());
}

void Shell::list() const {
  for (const auto& [name, object] : names_) std::printf("$%-15s %s\n", name.c_str(), className(object));
  for (const auto& [name, value] : numbers_) std::printf("$%-15s %" PRId64 "\n", name.c_str(), value);
}

bool Shell::show(const std::string& word, const Location& where) const {
  if (word.size() < 2 || word[0] != '$' || !named(word.substr(1))) {
    error(where, "'" + word + "': show needs a named object");
    return false;
  }
  KT_Object* object = named(word.substr(1));
  std::printf("%s %s\n", word.c_str(), className(object));
  std::set<std::string_view> seen;
  for (const KT_Descriptor* d = object->descriptor; d; d = KT_parent_of(d)) {
    for (const KT_Option* e = d + 1; e->name; ++e) {
      std::string_view name = e->name;
      if (!seen.insert(name).second) continue;
      if (actsWhenQueried(className(object), name)) continue;
      KT_value v = e->handler(object, KT_EMPTY);
      char buf[64];
      std::string value;
      switch (v.type) {
        case KT_TYPE_INT:
          value = std::to_string(v.asInt());
          break;
        case KT_TYPE_REAL:
          std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v.asReal()));
          value = buf;
          break;
        case KT_TYPE_STRING:
          value = v.asString() ? v.asString() : "(none)";
          break;
        case KT_TYPE_OBJECT:
          if (v.extra >= 0) {
            value = "<" + std::to_string(v.extra) + " bytes>";
          } else if (!v.value) {
            value = "(none)";
          } else {
            value = "<object>";
            for (const auto& [name2, o] : names_) {
              if (reinterpret_cast<uintptr_t>(o) == v.value) value = "$" + name2;
            }
          }
          break;
        default:
          continue;
      }
      std::printf("  -%-8s %s\n", e->name, value.c_str());
    }
  }
  return true;
}

void Shell::clear() {
  int32_t reply = 0;
  for (KT_Object* o : created_) {
    if (isA(o, KT_Soundpipe_descriptor) && KT_Soundpipe::current == o) KT_exec("%o -e", static_cast<void*>(o), &reply);
  }
  auto removeWhere = [&](auto pick) {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      if (*it && pick(*it)) {
        KT_exec("%o -delete", static_cast<void*>(*it));
        *it = nullptr;
      }
    }
  };
  removeWhere([](KT_Object* o) { return isA(o, KT_Effect_descriptor); });
  removeWhere([](KT_Object* o) { return !isA(o, KT_Soundpipe_descriptor); });
  removeWhere([](KT_Object*) { return true; });
  created_.clear();
  names_.clear();
  owners_.clear();
  retired_.clear();
}

}  // namespace ktsh
