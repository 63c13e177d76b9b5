#pragma once
// Process-wide run flags. All start false and nothing clears them during the
// life of the process, so a later "&Send It" run sees what earlier runs set.

namespace vrisk {

// Keep the window open when start-up ends.
extern bool DontClose;
// A failed activation ends the run silently ("a?" items).
extern bool QuietFail;
// Stops a running "z" wait (the window is being closed, or a quiet failure).
extern bool StopRequested;
// The first program argument was "go".
extern bool GoMode;
// An error was reported, an activation failed, the key language showed a box,
// an error left a run or the run was stopped: the process then ends with
// status 1 so a script can tell.
extern bool ErrorSeen;

// Puts every process-wide flag and setting back to its start value, the key
// sender's and the wait's included, as in a fresh process. For tests.
void ResetRunState();

}  // namespace vrisk
