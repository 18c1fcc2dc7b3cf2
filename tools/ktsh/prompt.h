// The interactive prompt: line editing and a history kept in
// ~/.ktsh_history. A failing line is reported and the prompt goes on.
#pragma once

#include "tools/ktsh/shell.h"

namespace ktsh {

void interactive(Shell& shell);

}  // namespace ktsh
