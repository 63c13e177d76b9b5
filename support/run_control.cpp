#include "support/run_control.h"

#include "host/system.h"
#include "host/toolkit.h"

namespace vrisk {

bool StopRequested = false;
bool ProgramClosing = false;
bool ErrorSeen = false;

bool RunMayGoOn() {
    if (ProgramClosing) return false;
    // Handling the stop closes the window, whose close handler sets ProgramClosing.
    host::application().TakeStopRequest();
    return !ProgramClosing;
}

void InstallStopCheck() {
    host::SetStopCheck([] { return !RunMayGoOn(); });
}

}  // namespace vrisk
