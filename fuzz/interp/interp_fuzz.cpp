// Fuzzes the command interpreter over arbitrary text.
//
// Object references in the language are trusted by design, so the harness
// reviews every value (through the argument source's review) and gives
// reference options a live object of the kind they take: where the subject
// stands an object of the addressed class, or as often one of any other
// class (every handler must leave those alone), a buffer for buffer options,
// an effect for "before"/"be", a bound value for "var"/"dat", the window
// or none for "win", no callback for "com", no meter line for "ln", a text
// for a buffer's "t", a delay line's group for "g" and one of its taps for
// "d" (of whichever live delay line: a foreign one must be refused), a
// buffer for a noise gate's signal "s". "%o" arguments are null. The live
// objects stay alive across inputs: in an input that says "delete" the
// subject is a fresh object of the class picked, made for that input, and no
// pipe is current (so "KT_Soundpipe current" names none). What an input
// creates, and has not deleted, is deleted after it. After each input the
// live pipe runs one block, so that whatever the input set is also
// processed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "KT/KT/audio/effects/KT_Effect_Deline.h"
#include "KT/KT/audio/pipe/KT_Buffer.h"
#include "KT/KT/audio/pipe/KT_Soundpipe.h"
#include "KT/KT/gui/KT_Win.h"
#include "KT/KT_interp.h"
#include "fuzz/fuzz_outcome.h"

namespace {

struct Live {
  std::vector<std::pair<const KT_Descriptor*, KT_Object*>> objects;
  std::vector<KT_Object*> buffers;
  std::vector<KT_Object*> effects;
  std::vector<KT_value*> values;
  // Delay-line groups and taps. Taps may be deleted by "gc" and groups by
  // the trim below; they are only compared as references then, never
  // followed.
  std::vector<KT_Effect_Deline*> lines;
  std::vector<void*> groups;
  std::vector<void*> taps;
  KT_Soundpipe* pipe = nullptr;
  KT_Win* window = nullptr;
  std::vector<int32_t> lengths;  // each live buffer's "l" at the start
};

// An input may lengthen the live pipe's block or a live buffer to millions
// of samples, which every later input would process: both go back to what
// they were.
void restore_lengths(Live& l) {
  if (l.pipe && l.pipe->blockLength.load() != 64) l.pipe->setBlockLength(64);
  for (std::size_t i = 0; i < l.buffers.size(); ++i) {
    auto* b = static_cast<KT_Buffer*>(l.buffers[i]);
    if (b->requestedLength.load() != l.lengths[i] || (l.lengths[i] < 0 && b->capacity != 64)) {
      KT_exec("%o -l %i", static_cast<KT_Object*>(b), l.lengths[i]);
    }
  }
}

int quiet_box(const char*, const char*, int) { return 1; }

const KT_Descriptor* descriptor_of(const char* cls) {
  for (const KT_ClassRow* row = _KT; row->name; ++row) {
    if (std::string_view(row->name) == cls) return row->descriptor;
  }
  return nullptr;
}

const char* name_of(const KT_Descriptor* d) {
  for (const KT_ClassRow* row = _KT; row->name; ++row) {
    if (row->descriptor == d) return row->name;
  }
  return nullptr;
}

// The objects live as long as the process: never destroyed, so that the
// leak check at exit still finds them through this pointer.
Live& live() {
  static Live& l = *[] {
    Live& x = *new Live;
    KT_set_message_sink(&quiet_box);
    x.window = new KT_Win(488, 296);
    auto make = [&](const char* cls, const char* options = "") -> KT_Object* {
      KT_Object* o = nullptr;
      std::string cmd = std::string(cls) + options;
      if (KT_exec(cmd.c_str(), &o) != KT_OK || !o) return nullptr;
      x.objects.emplace_back(descriptor_of(cls), o);
      return o;
    };
    if (KT_Object* pipe = make("KT_Soundpipe", " -bl 64")) {
      int32_t was_current = 0;
      KT_exec("%o -b", pipe, &was_current);  // buffers and effects below join it
      x.pipe = dynamic_cast<KT_Soundpipe*>(pipe);
    }
    for (int i = 0; i < 3; ++i) x.buffers.push_back(make("KT_Buffer"));
    x.buffers.push_back(make("KT_Buffer", " -l 512"));
    for (const char* cls : {"KT_Effect_Zero", "KT_Effect_Hipass", "KT_Effect_Lopass", "KT_Effect_Bapass",
                            "KT_Effect_Ampdet", "KT_Effect_Copy", "KT_Effect_Oper", "KT_Effect_Koef",
                            "KT_Effect_Dist", "KT_Effect_Oversam", "KT_Effect_Gtzero", "KT_Effect_Ltzero",
                            "KT_Effect_Freqmul", "KT_Effect_Nefreqmul", "KT_Effect_Shift", "KT_Effect_Nshift",
                            "KT_Gener_White", "KT_Gener_Exp"}) {
      x.effects.push_back(make(cls));
    }
    // A transform whose spectrum feeds a gate, both sized.
    if (KT_Object* ft = make("KT_Fourier_Transform", " -s 5")) {
      x.effects.push_back(ft);
      KT_Object* spectrum = nullptr;
      KT_exec("%o -w", ft, &spectrum);
      if (KT_Object* gate = make("KT_Fourier_Noisegate")) {
        x.effects.push_back(gate);
        KT_exec("%o -i %o -s %o", gate, spectrum, x.buffers[0]);
      }
    }
    // Two delay lines with two groups of two taps each.
    for (int i = 0; i < 2; ++i) {
      auto* line = dynamic_cast<KT_Effect_Deline*>(make("KT_Effect_Deline"));
      if (!line) continue;
      x.effects.push_back(line);
      x.lines.push_back(line);
      for (int g = 0; g < 2; ++g) {
        if (KT_Effect_Deline_Group* group = line->addGroup()) {
          x.groups.push_back(group);
          for (int t = 0; t < 2; ++t) x.taps.push_back(line->addTap());
        }
      }
    }
    for (const char* cls : {"KT_Wid_Pic", "KT_Wid_Butt", "KT_Wid_Knob", "KT_Wid_Pal", "KT_Wid_Text"}) make(cls);
    for (int i = 0; i < 2; ++i) x.values.push_back(new KT_value(KT_value::ofReal(0.5f)));
    std::erase(x.buffers, nullptr);
    std::erase(x.effects, nullptr);
    for (KT_Object* b : x.buffers) x.lengths.push_back(static_cast<KT_Buffer*>(b)->requestedLength.load());
    return &x;
  }();
  return l;
}

// Groups and taps that inputs add to the live delay lines pile up across
// inputs and slow every block down; past 128 words a line keeps
// only its first two groups, with two new taps each, which the harness then
// hands out.
void trim_delay_lines(Live& l) {
  bool trimmed = false;
  for (KT_Effect_Deline* line : l.lines) {
    if (line->programLength <= 128) continue;
    int kept = 0;
    for (KT_Chain_Item* item = line->groups.first(); !line->groups.isEnd(item);) {
      auto* group = static_cast<KT_Effect_Deline_Group*>(item->data);
      item = item->next;
      line->programLength -= KT_Effect_Deline::tapWords * group->clearTaps();
      if (kept++ < 2) {
        line->currentGroup = group;
        for (int t = 0; t < 2; ++t) line->addTap();
      } else {
        line->groups.remove(&group->link);
        line->programLength -= KT_Effect_Deline::groupWords;
        delete group;
      }
    }
    line->prepared.store(0);
    trimmed = true;
  }
  if (!trimmed) return;
  l.groups.clear();
  l.taps.clear();
  for (KT_Effect_Deline* line : l.lines) {
    for (auto* group : line->groups.items<KT_Effect_Deline_Group>()) {
      l.groups.push_back(group);
      for (auto* tap : group->taps.items<KT_Effect_Deline_Group_Delay>()) l.taps.push_back(tap);
    }
  }
}

template <class T>
uintptr_t pick(const std::vector<T*>& v, uintptr_t n) {
  return v.empty() ? 0 : reinterpret_cast<uintptr_t>(v[n % v.size()]);
}


class Args final : public KT_ArgSource {
 public:
  explicit Args(bool deletes) : deletes_(deletes) {}

  double real() override { return 0.25 * static_cast<double>(n_++ % 9) - 1.0; }
  int integer() override { return static_cast<int>(n_++ % 7) - 2; }
  void* object() override { return nullptr; }
  const char* string() override { return n_++ % 2 ? "mul" : "knob"; }
  void* result_pointer() override { return &slots_[n_++ % 8]; }

  KT_value review(const KT_Descriptor* cls, std::string_view option, KT_value v) override {
    Live& l = live();
    auto n = static_cast<uintptr_t>(v.value);
    if (option.empty()) {
      if (v.type != KT_TYPE_OBJECT) return v;
      // The subject: any live object when the command names no class or
      // the value word is odd, otherwise one of the named class or of a
      // class derived from it.
      std::vector<std::pair<const KT_Descriptor*, KT_Object*>> fit;
      for (auto& [d, o] : l.objects) {
        if (!cls || n % 2 || KT_derives(d, cls)) fit.emplace_back(d, o);
      }
      if (fit.empty()) return KT_value::ofObject(nullptr);
      const auto& [d, o] = fit[(n / 2) % fit.size()];
      if (!deletes_) return KT_value::ofObject(o);
      // A subject the input may delete: a fresh one of the same class.
      KT_Object* fresh = nullptr;
      if (KT_exec(name_of(d), &fresh) != KT_OK || !fresh) return KT_value::ofObject(nullptr);
      made.push_back(fresh);
      return KT_value::ofObject(fresh);
    }
    // Options whose value word is a reference of some kind.
    auto ref = [](uintptr_t r) { return KT_value(r, KT_TYPE_OBJECT); };
    if (option == "i" || option == "o" || option == "a" || option == "i1" || option == "i2" || option == "o1" ||
        option == "o2" || option == "go") {
      return ref(pick(l.buffers, n));
    }
    if (option == "before" || option == "be") return ref(pick(l.effects, n));
    if (option == "g" && v.type == KT_TYPE_OBJECT) return ref(pick(l.groups, n));
    if (option == "d" && v.type == KT_TYPE_OBJECT) return ref(pick(l.taps, n));
    if (option == "var" || option == "dat") return ref(pick(l.values, n));
    if (option == "win") return ref(n % 2 ? reinterpret_cast<uintptr_t>(l.window) : 0);
    if (option == "com" || option == "ln") return ref(0);
    if (option == "t" && v.type == KT_TYPE_OBJECT) return KT_value::ofObject("name");
    if (option == "s" && KT_derives(cls, descriptor_of("KT_Fourier_Noisegate"))) return ref(pick(l.buffers, n));
    return v;  // numbers, colours and words
  }

  void created(KT_Object* o) override { made.push_back(o); }
  // A deleted object is compared from then on, never followed.
  void deleted(KT_Object* o) override {
    std::erase(made, o);
    for (auto& [d, live] : live().objects) {
      if (live == o) std::abort();  // a live object must never be the subject of a delete
    }
  }

  std::vector<KT_Object*> made;

 private:
  bool deletes_;
  unsigned n_ = 0;
  uintptr_t slots_[8] = {};
};

}  // namespace

// fontconfig keeps what it loads for the rest of the process, in ways the
// leak check cannot follow; that memory is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  Live& l = live();
  const bool deletes = text.find("delete") != std::string::npos;
  // Each input starts with the live pipe current, or with none when it may
  // delete (the current pipe is live).
  KT_Soundpipe::current = deletes ? nullptr : l.pipe;
  char result[128];
  int result_size = sizeof result;
  Args args(deletes);
  const KT_result r = KT_interpret_from(KT_RESULT_TEXT | KT_RESULT_POINTERS, text.c_str(), result, &result_size, args);
  if (r != KT_OK) kt_fuzz_refuse(r);
  // Objects the input created go again, newest first; a creator may also
  // have handed back a live object ("KT_Soundpipe current"), which stays.
  for (auto it = args.made.rbegin(); it != args.made.rend(); ++it) {
    bool is_live = false;
    for (auto& [d, o] : l.objects) is_live = is_live || o == *it;
    bool seen = std::find(args.made.rbegin(), it, *it) != it;
    if (!is_live && !seen) KT_exec("%o -delete", *it);
  }
  KT_Soundpipe::current = l.pipe;
  restore_lengths(l);
  if (l.pipe) l.pipe->process();
  trim_delay_lines(l);
  return 0;
}
