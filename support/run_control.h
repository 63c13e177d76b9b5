#pragma once
// Whether the run in progress may go on, answered in one place: the flags a
// stop, a failure and an error leave behind, and the one reading every key,
// wait and item asks.

namespace vrisk {

// Stops a running "z" wait (the window is being closed, or a quiet failure).
extern bool StopRequested;

// Set once the program is being stopped: its window closed by the user, a
// close message to it (a task killer's), on Linux a signal. Nothing more is
// sent, no wait goes on and none starts, and the program ends.
extern bool ProgramClosing;

// An error was reported, an activation failed, the key language showed a box,
// an error left a run or the run was stopped: the process then ends with
// status 1 so a script can tell.
extern bool ErrorSeen;

// False once the program is being stopped. First takes a stop that has come
// in and not been handled yet (a close message, a signal), leaving every
// other message queued: cheap enough to ask before every key.
bool RunMayGoOn();

// Makes RunMayGoOn the answer back ends give their own waits (host::StopWanted).
void InstallStopCheck();

}  // namespace vrisk
