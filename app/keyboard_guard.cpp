#include "app/keyboard_guard.h"

#include <utility>

#include "app/main_form.h"
#include "app/run_state.h"
#include "host/system.h"
#include "host/toolkit.h"
#include "support/report_routines.h"
#include "support/run_outcome.h"
#include "support/wait.h"

namespace vrisk {

bool FocusGuard = true;

namespace {

// How often the first wait looks at the focus: a target a little slow to take
// it costs no more than this.
constexpr std::uint32_t kFocusPollMs = 10;

std::uint32_t ProcessOf(WindowId window) {
    std::uint32_t process = 0;
    if (window != 0) host::system().GetWindowThreadProcessId(window, &process);
    return process;
}

bool FocusIsWith(std::uint32_t process) {
    const WindowId foreground = host::system().GetForegroundWindow();
    return foreground != 0 && ProcessOf(foreground) == process;
}

}  // namespace

bool WaitForTargetFocus(WindowId target, std::uint32_t limitMs) {
    host::System& sys = host::system();
    const std::uint32_t process = ProcessOf(target);
    if (process == 0) return false;  // the window has gone
    const std::uint32_t start = sys.timeGetTime();
    for (;;) {
        if (!RunMayGoOn()) return false;
        if (FocusIsWith(process)) return true;
        const std::uint32_t elapsed = sys.timeGetTime() - start;  // wraps safely
        if (elapsed >= limitMs) return false;
        const std::uint32_t left = limitMs - elapsed;
        host::application().WaitForMessageOrTimeout(std::uint64_t{left < kFocusPollMs ? left : kFocusPollMs} * 1000u);
        host::application().ProcessMessages();
    }
}

TargetWatch::TargetWatch(TForm1& form, std::string targetName, WindowId target, bool guarded)
    : form_(form), targetName_(std::move(targetName)), process_(ProcessOf(target)), guarded_(guarded) {}

void TargetWatch::BeforeKeyEvent() {
    if (!RunMayGoOn()) throw KeysStopped(KeysStopped::Reason::Closing, "the program is being stopped");
    if (!guarded_) return;
    const WindowId foreground = host::system().GetForegroundWindow();
    if (foreground != 0 && foreground == lastChecked_) return;
    if (foreground == 0 || ProcessOf(foreground) != process_)
        throw KeysStopped(KeysStopped::Reason::LostFocus, targetName_);
    lastChecked_ = foreground;
}

bool TargetWatch::BeforeBox(const std::string& text) {
    NoteFailure(StatusOfBox(text));
    if (ShowBoxes) {
        ReportToStandardError(text);
        return true;
    }
    form_.LogError("%s", {text});
    return false;
}

void TargetWatch::AfterBox() {
    if (!guarded_ || !RunMayGoOn()) return;
    // The box had the focus while it waited; the keys go on to the target.
    lastChecked_ = 0;
    if (!AppActivateContains(targetName_) || ProcessOf(FoundWindow) != process_ ||
        !WaitForTargetFocus(FoundWindow))
        throw KeysStopped(KeysStopped::Reason::LostFocus, targetName_);
}

}  // namespace vrisk
