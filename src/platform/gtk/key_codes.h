#pragma once

// Virtual-key codes of the window system and GDK's key values, both ways.

#include "platform/types.h"

namespace platform {

// The virtual-key code of a GDK key value, or 0 for a key the window
// system has no code for.
int VirtualKeyFromKeyval(unsigned keyval);
// The GDK key value of a virtual-key code, or 0.
unsigned KeyvalFromVirtualKey(int vk);

} // namespace platform
