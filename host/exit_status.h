#pragma once
// The statuses vrisk ends with, the same on every edition and kept stable:
// scripts tell by them what went wrong. When a run meets several failures,
// it ends with the first one's (support/run_outcome.h keeps that account).

namespace vrisk::host {

enum class ExitStatus : int {
    Done = 0,          // everything was done
    Failed = 1,        // an error of no kind below
    Malformed = 2,     // the command line or a rune is malformed
    NoMatch = 3,       // no window matched
    Ambiguous = 4,     // more than one window matched, and "ou+" refuses a guess
    NotAnswering = 5,  // the target did not answer or could not be brought to the front
    FocusLost = 6,     // keys stopped: the focus left the target
    Blocked = 7,       // keys blocked: the system refused them
    Stopped = 8,       // stopped by a close, a signal or the user
    Unreachable = 9,   // the desktop could not be reached, or failed under the run
};

inline constexpr int StatusCode(ExitStatus status) { return static_cast<int>(status); }

}  // namespace vrisk::host
