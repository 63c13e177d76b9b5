#include "host/x11/x11_system.h"

#include "host/posix/process_executable.h"
#include "host/types.h"
#include "host/x11/activation.h"
#include "host/x11/connection.h"
#include "host/x11/keyboard.h"
#include "host/x11/stall_watch.h"
#include "host/x11/stand_in_window.h"
#include "host/x11/window_list.h"
#include "host/x11/window_props.h"

namespace vrisk::host::x11 {
namespace {

Window ToWindow(WindowId id) { return static_cast<Window>(id); }

}  // namespace

X11System::X11System() : x_(std::make_unique<Connection>()), keyboard_(std::make_unique<Keyboard>(*x_)) {}

X11System::~X11System() {
    {
        // Letting go of bound keys waits on the server.
        StallWatch::Busy busy(x_->Watch());
        keyboard_.reset();
    }
    x_.reset();
}

std::unique_ptr<StandInWindow> X11System::MakeStandInWindow() { return std::make_unique<X11StandInWindow>(*x_); }

int X11System::XTestDeviceId() const { return keyboard_->DeviceId(); }

// The keyboard's calls mark the stall watch themselves (keyboard.cpp).
DesktopKeyboard& X11System::Keys() { return *keyboard_; }

const key_keeper::KeptKeys& X11System::Kept() const { return keyboard_->Kept(); }

// --- windows ---

WindowId X11System::FindWindowW(const std::string& title) {
    StallWatch::Busy busy(x_->Watch());
    for (const Window w : TopLevelWindows(*x_))
        if (Title(*x_, w) == title) return w;
    return 0;
}

void X11System::EnumWindows(const std::function<bool(WindowId)>& visit) {
    StallWatch::Busy busy(x_->Watch());
    for (const Window w : TopLevelWindows(*x_))
        if (!visit(w)) return;
}

std::string X11System::GetWindowTextW(WindowId window) {
    StallWatch::Busy busy(x_->Watch());
    return TitleAsGiven(Title(*x_, ToWindow(window)));
}

bool X11System::SendSysCommand(WindowId window, SysCommand command, std::uint32_t timeoutMs) {
    StallWatch::Busy busy(x_->Watch());
    // A hung program is not sent anything, as SendMessageTimeout gives up on it.
    if (!Answers(*x_, ToWindow(window), timeoutMs)) return false;
    return command == SysCommand::HotKey ? Activate(*x_, ToWindow(window)) : Restore(*x_, ToWindow(window));
}

bool X11System::SetForegroundWindow(WindowId window) {
    StallWatch::Busy busy(x_->Watch());
    return Activate(*x_, ToWindow(window));
}

bool X11System::ShowWindow(WindowId window, int cmdShow) {
    StallWatch::Busy busy(x_->Watch());
    if (cmdShow == kSwRestore) return Restore(*x_, ToWindow(window));
    return WindowExists(*x_, ToWindow(window));
}

WindowId X11System::GetForegroundWindow() {
    StallWatch::Busy busy(x_->Watch());
    return FocusedClient(*x_);
}

std::uint32_t X11System::GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) {
    StallWatch::Busy busy(x_->Watch());
    const WindowOwner owner = window == 0 ? WindowOwner{} : OwnerOf(*x_, ToWindow(window));
    if (processId != nullptr) *processId = owner.process;
    return static_cast<std::uint32_t>(owner.leader);
}

// WM_CLASS for the program; the process of a window of this machine's
// (_NET_WM_PID with WM_CLIENT_MACHINE) and its executable through /proc.
// A window without them is one whose process is unknown.
bool X11System::CanTell(WindowFact) { return true; }

std::vector<std::string> X11System::ProgramNamesOf(WindowId window) {
    StallWatch::Busy busy(x_->Watch());
    return ProgramNames(*x_, ToWindow(window));
}

std::string X11System::ExecutableOf(WindowId window) { return ExecutableOfProcess(ProcessIdOf(window)); }

std::uint32_t X11System::ProcessIdOf(WindowId window) {
    StallWatch::Busy busy(x_->Watch());
    return window == 0 ? 0 : LocalProcessOf(*x_, ToWindow(window));
}

}  // namespace vrisk::host::x11
