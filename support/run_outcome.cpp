#include "support/run_outcome.h"

#include "support/run_control.h"

namespace vrisk {
namespace {
host::ExitStatus firstFailure = host::ExitStatus::Failed;
}  // namespace

void NoteFailure(host::ExitStatus kind) {
    // An error seen before without a kind was the first failure.
    if (!ErrorSeen) firstFailure = kind;
    ErrorSeen = true;
}

int ExitStatusOfRuns() { return ErrorSeen ? host::StatusCode(firstFailure) : 0; }

void ResetRunOutcome() { firstFailure = host::ExitStatus::Failed; }

}  // namespace vrisk
