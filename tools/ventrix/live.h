// `ventrix live`: the plug-in played standalone on a sound device, input
// channel 1 through Ventrix to two output channels.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/ventrix/vst_host.h"

namespace ventrix {

// What live borrows from the other commands: taking --preset and --set out
// of the arguments (false with a message on a malformed one), and applying
// them to a loaded plug-in (0, or the exit code after a message).
struct LiveState {
  std::function<bool(std::vector<std::string>& args, std::string& error)> take;
  std::function<int(VstHost& host)> apply;
};

// Exit codes as the other commands: 0 done, 1 bad use or a device that
// cannot play, 2 internal failure.
int cmdLive(const std::string& module, std::vector<std::string> args, const LiveState& state);

}  // namespace ventrix
