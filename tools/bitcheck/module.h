// Loads a plug-in module and finds its entry point, the platform's way.
#pragma once

#include <string>

#include "plugin/vst/vst2.h"

namespace bitcheck {

// The module's VSTPluginMain (or main), or null with why set.
VstPluginMainProc loadEntry(const std::string& path, std::string* why);

// Puts the x87 unit into the state a Windows host leaves it in (53-bit
// precision); nothing elsewhere.
void useHostX87State();

}  // namespace bitcheck
