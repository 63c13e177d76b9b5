/*
 * Installs the simulated desktop and application as the host's system and toolkit for each test,
 * with run state reset, and takes them down again afterwards. Launch, Start and CreateWindowOnly
 * point the global Form1 at the fixture's form and create it. SendIt drives one run through the
 * form's command box and then runs the loop. The query helpers filter what the toolkit and desktop
 * recorded (boxes, activations, log lines), and ArmBackstop posts a delayed check that can stop a
 * wait that never ends.
 */
#include "tests/app/app_fixture.h"

#include "app/fixed_texts.h"
#include "app/program.h"
#include "app/run_state.h"
#include "support/wait.h"
#include "host/system.h"
#include "host/toolkit.h"
#include "tests/sim_trace.h"

namespace vrisk::testing {

AppTest::AppTest() {
    host::SetSystem(&desktop);
    host::SetApplication(&app);
    ResetRunState();
}

// Form1 is cleared before the hosts go, so no global pointer outlives the fixture's form member;
// the hosts are removed in the reverse order of their installation.
AppTest::~AppTest() {
    Form1 = nullptr;
    host::SetApplication(nullptr);
    host::SetSystem(nullptr);
}

// RunProgram reads the command line set here, with "vrisk.exe" in the program name's place.
int AppTest::RunProgramWith(const std::string& args) {
    app.SetCommandLine("vrisk.exe " + args);
    return RunProgram();
}

void AppTest::Launch(const std::string& args) {
    app.SetCommandLine("vrisk.exe " + args);
    Form1 = &form1;
    form1.Create();
}

void AppTest::Start(const std::string& args) {
    Launch(args);
    app.Run();
}

void AppTest::CreateWindowOnly() {
    Form1 = &form1;
    form1.Create();
    // An empty idle handler replaces start-up, so the command line never runs and the window waits
    // for SendIt.
    app.SetOnIdle({});
}

void AppTest::SendIt(const std::string& commands) {
    Form().Commands().SetText(commands);
    Form().ClickSendIt();
    app.Run();
}

std::string AppTest::LastLogLine() { return LogLines().back(); }

std::vector<std::string> AppTest::RunLog() {
    const std::vector<std::string> lines = LogLines();
    const std::string help = HelpText;
    const std::string text = Form().Log().Text();
    // rfind at position 0 is a prefix test: true only when the log begins with the usage text.
    if (text.rfind(help, 0) != 0) return lines;  // no usage text (window only)
    // The usage text is 24 lines; what follows is the runs' transcript.
    return {lines.begin() + 24, lines.end()};
}

std::vector<std::string> AppTest::ErrorDialogs() const {
    std::vector<std::string> texts;
    for (const sim::ToolkitBox& box : app.Boxes())
        if (box.kind == sim::BoxKind::ErrorDialog) texts.push_back(box.text);
    return texts;
}

std::vector<std::string> AppTest::ExceptionReports() const {
    std::vector<std::string> texts;
    for (const sim::ToolkitBox& box : app.Boxes())
        if (box.kind == sim::BoxKind::ExceptionReport) texts.push_back(box.text);
    return texts;
}

std::vector<std::uint32_t> AppTest::ActivationTimes(sim::ActivationKind kind, WindowId window) const {
    std::vector<std::uint32_t> times;
    for (const sim::ActivationRecord& a : desktop.Activations())
        if (a.kind == kind && a.window == window) times.push_back(a.time);
    return times;
}

WindowId AppTest::AddWindow(const std::string& title) {
    sim::WindowSetup window;
    window.title = title;
    return desktop.AddWindow(window);
}

WindowId AppTest::AddTarget(const std::string& title, sim::FocusBehaviour focus, std::uint32_t delayMs,
                           std::uint32_t thread, std::uint32_t process) {
    sim::WindowSetup window;
    window.title = title;
    window.focus = focus;
    window.focusDelayMs = delayMs;
    window.thread = thread;
    window.process = process;
    return desktop.AddWindow(window);
}

void AppTest::CloseOnAltF4(WindowId target, WindowId behind) {
    desktop.onKeyEvent = [this, target, behind](const sim::KeyEvent& e) {
        // Only the key-down of virtual key 0x73 counts, and only while the target still exists, so
        // a later F4 finds it gone and changes nothing.
        if (e.vk == 0x73 && !(e.flags & host::kKeyEventUp) && desktop.Exists(target)) {
            desktop.RemoveWindow(target);
            desktop.SetForeground(behind);
        }
    };
}

std::string AppTest::Trace() const { return TraceOf(desktop); }

void AppTest::ArmBackstop(std::uint32_t ms) {
    // The check runs `ms` later on the simulated clock and looks at WaitBusy only then, so a run
    // whose waits have all ended is left alone.
    desktop.Post(
        [this] {
            if (WaitBusy) backstopFired_ = StopRequested = true;  // only a wait still running
        },
        ms);
}

}  // namespace vrisk::testing
