#pragma once
// The exit status a process's runs earn, kept in one place: the kind of the
// first failure, so that a script can tell "no such window" from "the focus
// was taken" from "vrisk was stopped". A failure noted after an error was
// already seen changes nothing; an error that notes no kind counts as
// host::ExitStatus::Failed.

#include "host/exit_status.h"

namespace vrisk {

// A failure of this kind: sets ErrorSeen, and the status when it is the first.
void NoteFailure(host::ExitStatus kind);

// 0 when no error was seen; the first failure's status; 1 for an error of
// no kind.
int ExitStatusOfRuns();

// The start value, as in a fresh process. For tests.
void ResetRunOutcome();

}  // namespace vrisk
