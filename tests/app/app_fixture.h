#pragma once
// A fresh process on the simulated desktop: the desktop and toolkit installed,
// every process-wide flag and setting at its start value, and TForm1 ready.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_form.h"
#include "host/sim/sim_application.h"
#include "host/sim/sim_desktop.h"

namespace vrisk::testing {

class AppTest : public ::testing::Test {
protected:
    AppTest();
    ~AppTest() override;

    // The whole program, with `args` after the program name; returns its exit status.
    int RunProgramWith(const std::string& args);

    // Creates the window for a program started with `args`; start-up runs
    // once the test enters the main loop (app.Run()).
    void Launch(const std::string& args = "");
    // Launch, then the main loop until nothing more happens. The window stays
    // usable for SendIt.
    void Start(const std::string& args = "");
    // The window alone, without start-up (StartUp is unhooked from idle).
    void CreateWindowOnly();
    // Types `commands` into the command window, presses "&Send It" and runs the
    // loop until nothing more happens.
    void SendIt(const std::string& commands);

    sim::SimForm& Form() { return *app.MainForm(); }
    std::vector<std::string> LogLines() { return Form().Log().Lines(); }
    std::string LastLogLine();
    // The log after the usage text.
    std::vector<std::string> RunLog();
    // Error boxes of the toolkit (MessageDlg), by text.
    std::vector<std::string> ErrorDialogs() const;
    std::vector<std::string> ExceptionReports() const;
    // Activations of one kind at one window.
    std::vector<std::uint32_t> ActivationTimes(sim::ActivationKind kind, WindowId window) const;

    WindowId AddWindow(const std::string& title);
    // A window that takes the focus as told, of its own process unless given one.
    WindowId AddTarget(const std::string& title, sim::FocusBehaviour focus = sim::FocusBehaviour::Immediate,
                       std::uint32_t delayMs = 0, std::uint32_t thread = 0, std::uint32_t process = 0);
    // Alt+F4 closes `target` as a window would, and `behind` comes to the front.
    void CloseOnAltF4(WindowId target, WindowId behind);
    // Every key event and box so far, as tests/sim_trace.h writes them.
    std::string Trace() const;

    // A deadline for waits that might never end: if a wait still runs `ms` from
    // now, it sets StopRequested, which ends any "z" wait, and BackstopFired() tells.
    void ArmBackstop(std::uint32_t ms = 60000);
    bool BackstopFired() const { return backstopFired_; }

    sim::SimDesktop desktop;
    sim::SimApplication app{desktop};
    TForm1 form1;

private:
    bool backstopFired_ = false;
};

}  // namespace vrisk::testing
