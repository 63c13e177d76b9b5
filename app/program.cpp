#include "app/program.h"

#include "app/main_form.h"
#include "app/run_state.h"
#include "host/toolkit.h"
#include "support/run_outcome.h"

namespace vrisk {

int RunProgram() {
    // Back ends' own waits stop when a run is stopped.
    InstallStopCheck();
    TForm1 form;
    Form1 = &form;
    form.Create();
    host::application().Run();
    Form1 = nullptr;
    return ExitStatusOfRuns();
}

}  // namespace vrisk
