#pragma once
// A fresh simulated desktop per test, installed as the host, with every
// process-wide setting of the key sender back at its start value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/sim/sim_application.h"
#include "host/sim/sim_desktop.h"
#include "host/system.h"
#include "host/toolkit.h"
#include "keys/sendkeys.h"
#include "support/run_control.h"
#include "support/wait.h"
#include "tests/sim_trace.h"

namespace vrisk::testing {

class SimTest : public ::testing::Test {
protected:
    explicit SimTest(std::uint32_t startTime = 0) : desktop(startTime), app(desktop) {
        host::SetSystem(&desktop);
        host::SetApplication(&app);
        FixCase = true;
        KeyDelay = 100;
        WaitBusy = false;
        ProgramClosing = false;
        FoundWindow = 0;
    }
    ~SimTest() override {
        host::SetSystem(nullptr);
        host::SetApplication(nullptr);
    }

    std::string Trace() const { return TraceOf(desktop); }

    sim::SimDesktop desktop;
    sim::SimApplication app;
};

}  // namespace vrisk::testing
