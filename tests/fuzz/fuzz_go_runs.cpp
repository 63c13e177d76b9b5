// Fuzzes whole go runs on the simulated desktop: random runes against a
// target that Alt+F4 closes, a bystander that takes the focus at random, a
// hung window and a close of vrisk's window at a random moment. After every
// run: no key down, no key pressed while another program had the focus with
// the guard on, none pressed after the stop, and the program has ended.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/keyboard_guard.h"
#include "app/program.h"
#include "app/run_state.h"
#include "host/sim/sim_application.h"
#include "host/sim/sim_desktop.h"
#include "keys/sendkeys.h"
#include "tests/fuzz/fuzz_invariants.h"

namespace {

using namespace vrisk;

constexpr std::size_t kParams = 6;
// Every run ends: past this a close message comes whatever the runes do.
constexpr std::uint32_t kBackstopMs = 120000;
constexpr std::size_t kMostKeyEvents = 50000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kParams) return 0;
    ResetRunState();
    sim::SimDesktop desktop;
    const std::string runes(reinterpret_cast<const char*>(data + kParams), size - kParams);
    sim::SimApplication app(desktop, "vrisk.exe go " + runes);
    host::SetSystem(&desktop);
    host::SetApplication(&app);

    sim::WindowSetup target;
    target.title = "Target";
    if (data[0] & 1) {
        target.focus = sim::FocusBehaviour::Delayed;
        target.focusDelayMs = data[0];
    }
    const WindowId targetId = desktop.AddWindow(target);
    sim::WindowSetup bystander;
    bystander.title = "Bystander - Target?";
    const WindowId bystanderId = desktop.AddWindow(bystander);
    sim::WindowSetup hung;
    hung.title = "Hung";
    hung.hung = true;
    desktop.AddWindow(hung);
    app.SetBoxAnswerTime(static_cast<std::uint32_t>(data[1]) * 20);

    // The bystander comes to the front now and then, as a user's click does.
    for (std::uint32_t at = data[2] * 7u + 1; data[2] != 0 && at < kBackstopMs; at += data[2] * 13u + 50)
        desktop.Post([&] { desktop.SetForeground(bystanderId); }, at);
    // vrisk's window closed at some moment, by time or after some key events.
    const std::uint32_t closeAt = data[3] == 0 ? kBackstopMs : data[3] * 40u;
    desktop.Post([&] { app.MainForm()->PostClose(); }, closeAt);
    const std::size_t closeAfterKeys = data[4];
    const bool bySignal = (data[5] & 1) != 0;

    std::size_t events = 0;
    desktop.onKeyEvent = [&](const sim::KeyEvent& e) {
        const bool down = (e.flags & host::kKeyEventUp) == 0;
        if (down && ProgramClosing) fuzz::Violated("a key went down after the stop");
        if (down && FocusGuard) {
            std::uint32_t focusProcess = 0, targetProcess = 0;
            desktop.GetWindowThreadProcessId(e.focus, &focusProcess);
            desktop.GetWindowThreadProcessId(FoundWindow, &targetProcess);
            if (e.focus == 0 || focusProcess != targetProcess)
                fuzz::Violated("a key went down while another program had the focus");
        }
        // Alt+F4 closes the target, and the bystander comes to the front.
        if (down && e.vk == 0x73 && e.focus == targetId && desktop.Exists(targetId)) {
            desktop.RemoveWindow(targetId);
            desktop.SetForeground(bystanderId);
        }
        ++events;
        if (events == closeAfterKeys) {
            if (bySignal)
                app.RaiseSignal();
            else
                app.MainForm()->PostClose();
        }
        if (events == kMostKeyEvents) app.MainForm()->PostClose();
    };

    RunProgram();

    fuzz::NoKeyLeftDown(desktop);
    if (desktop.KeyStringOpen()) fuzz::Violated("the key string was left prepared");
    host::SetApplication(nullptr);
    host::SetSystem(nullptr);
    return 0;
}
