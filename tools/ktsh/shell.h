// The shell's state: named objects, the commands that built them, and the
// translation of shell lines into the framework's command language.
//
// A shell line is a command of the language in which "$name" stands for a
// named object (or for a number the shell knows, such as "$rate"), with an
// optional binding in front: "$echo = KT_Effect_Deline ...". Literal
// references ("0x...") are refused, so that a script can only address
// objects it created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "KT/KT_object.h"

class KT_Buffer;
class KT_Soundpipe;

namespace ktsh {

// Where a line came from, for messages: "script.kt:12" or "stdin:3".
struct Location {
  std::string source;
  int line = 0;
};

class Shell {
 public:
  Shell();
  ~Shell();  // deletes every object the shell's commands created
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs one line; false (with a message on standard error) when it failed.
  bool run(const std::string& line, const Location& where);

  // Numbers that "$name" stands for ("$rate").
  void setNumber(const std::string& name, int64_t value);

  // The object bound to a name, or null.
  KT_Object* named(const std::string& name) const;

  // The pipe a file runs through: the one named "pipe", else the last pipe
  // the shell created; never a pipe that lost one of its buffers.
  KT_Soundpipe* pipe() const;

  // Runs, in time order, the timed commands ("at SECONDS COMMAND") due at
  // `seconds` of the input file; commands given the same time run in the
  // order they were given. False as soon as one fails (it was reported).
  bool runDue(double seconds);

  // Reports every timed command that has not run, ending with `when`
  // ("the input ends at 2.5 s"); returns how many there were.
  std::size_t reportPending(const std::string& when) const;

  // True once "quit" or "exit" was given.
  bool quitRequested() const { return quit_; }

  // How many objects the shell's commands created that still live.
  std::size_t objectCount() const { return created_.size(); }

  // Deletes every object the shell created: effects first, then widgets and
  // buffers, then pipes (after ending their construction).
  void clear();

 private:
  struct Translation {
    std::string text;                // the command for the interpreter
    std::vector<KT_Object*> objects;  // "%o" arguments in order
    std::string binding;             // name to bind the created object to
  };

  bool translate(const std::string& line, const Location& where, Translation& out);
  bool checkOptions(const Translation& t, const Location& where);
  // A value word the option would misread: a number wider than 32 bits, a
  // block length no buffer can follow.
  bool checkValue(const KT_Descriptor* cls, const std::string& option, const std::string& value,
                  const Location& where);
  bool execute(Translation& t, const Location& where);
  // Binds the created object to its name.
  bool finish(const Translation& t, KT_Object* created, bool deletes, const Location& where);
  bool builtin(const std::vector<std::string>& words, const Location& where, bool& handled);
  bool schedule(const std::vector<std::string>& words, const Location& where);
  void list() const;
  bool show(const std::string& word, const Location& where) const;
  void forget(KT_Object* object);
  // Whether deleting the object leaves nothing that could still reach it
  // or what it owns; a buffer leaving a pipe retires that pipe.
  bool mayDelete(KT_Object* victim, const Location& where);
  // The live object, other than those `besides`, with an option whose reply
  // is the object, or null.
  KT_Object* userOf(const KT_Object* object, const std::vector<KT_Object*>& besides, std::string& option) const;
  std::string nameOf(const KT_Object* object) const;

  friend class ShellArgs;

  std::deque<std::string> texts_;  // command texts and strings objects refer to; they outlive the objects
  std::map<std::string, KT_Object*> names_;
  std::map<std::string, int64_t> numbers_;
  std::vector<KT_Object*> created_;  // creation order
  std::map<KT_Object*, KT_Object*> owners_;  // a named object an option handed out, and its owner
  std::vector<const KT_Soundpipe*> retired_;  // pipes that lost a buffer: they never run again
  struct Timed {
    std::string command;
    Location where;
  };
  // Not yet run, by time; commands of one time in the order given (a
  // multimap inserts each at the end of its equal keys).
  std::multimap<double, Timed> timed_;
  bool quit_ = false;
};

// "KT_Effect_Lopass" for an object, from the registry.
const char* className(const KT_Object* object);

// True when an object's class is the descriptor or derives from it.
bool isA(const KT_Object* object, const KT_Descriptor* base);

void error(const Location& where, const std::string& message);

}  // namespace ktsh
