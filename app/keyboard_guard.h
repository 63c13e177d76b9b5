#pragma once
// Activation can fail silently, and keys go to whichever window has the focus.
// Before a "k" item types, this checks that the focus really is the target's.

#include <cstdint>

#include "host/types.h"

namespace vrisk {

// Waits, dispatching messages, until the foreground window belongs to the thread
// of `target` (so an owned dialog counts), for at most `limitMs`. True when it
// does; false when it never did or the target has gone. Independent of WaitBusy,
// so it holds inside a nested run too.
bool WaitForTargetFocus(WindowId target, std::uint32_t limitMs = 1000);

}  // namespace vrisk
