/*
 * Reads lines with editline and passes those that are not blank to the shell until quit or end of
 * input, loading the history before the loop and saving it after.
 */
#include "tools/ktsh/prompt.h"

#include <editline/readline.h>

#include <cstdlib>
#include <string>

namespace ktsh {

namespace {

std::string historyPath() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/.ktsh_history" : std::string();
}

}  // namespace

void interactive(Shell& shell) {
  const std::string history = historyPath();
  using_history();
  if (!history.empty()) read_history(history.c_str());
  Location where{"stdin", 0};
  while (!shell.quitRequested()) {
    char* line = readline("ktsh> ");
    if (!line) break;
    ++where.line;
    std::string text(line);
    // readline allocates each line with malloc, hence the copy and free.
    std::free(line);
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    add_history(text.c_str());
    shell.run(text, where);
  }
  if (!history.empty()) write_history(history.c_str());
}

}  // namespace ktsh
