#pragma once
// Process-wide run flags. All start false and nothing clears them during the
// life of the process, so a later "&Send It" run sees what earlier runs set.
// Those that say whether a run may go on (StopRequested, ProgramClosing,
// ErrorSeen) live with that answer, in support/run_control.h.

#include "support/run_control.h"

namespace vrisk {

// Keep the window open when start-up ends.
extern bool DontClose;
// A failed activation ends the run silently ("a?" items).
extern bool QuietFail;
// The first program argument was "go".
extern bool GoMode;

// Puts every process-wide flag and setting back to its start value, the key
// sender's and the wait's included, as in a fresh process. For tests.
void ResetRunState();

}  // namespace vrisk
