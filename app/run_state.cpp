/*
 * Defines three run flags and ResetRunState, which writes every listed flag and setting back to
 * its start value, Criteria and the run outcome included, so a test can begin as in a fresh
 * process.
 */
#include "app/run_state.h"

#include "app/keyboard_guard.h"
#include "app/text_sources.h"
#include "keys/key_output.h"
#include "keys/sendkeys.h"
#include "keys/target_criteria.h"
#include "support/report_routines.h"
#include "support/run_outcome.h"
#include "support/wait.h"

namespace vrisk {

bool DontClose = false;
bool QuietFail = false;
bool GoMode = false;

void ResetRunState() {
    DontClose = false;
    QuietFail = false;
    StopRequested = false;
    GoMode = false;
    ErrorSeen = false;
    FixCase = true;
    ShowBoxes = true;
    KeyDelay = 100;
    WaitBusy = false;
    ProgramClosing = false;
    FocusGuard = true;
    FoundWindow = 0;
    ConsoleLayout = nullptr;
    StandardInputTaken = false;
    RefuseGuess = false;
    Criteria.Clear();
    ResetRunOutcome();
}

}  // namespace vrisk
