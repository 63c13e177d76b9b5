#include "host/wayland/wayland_system.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "host/errors.h"
#include "host/json/json_reader.h"
#include "host/posix/process_executable.h"
#include "host/wayland/foreign_toplevels.h"
#include "host/wayland/keyboard.h"
#include "host/wayland/protocols/virtual-keyboard-unstable-v1-client-protocol.h"
#include "host/wayland/protocols/wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "host/wayland/sway_ipc.h"
#include "host/wayland/sway_tree.h"
#include "host/wayland_client/connection.h"
#include "host/wayland_client/seat.h"

namespace vrisk::host::wayland {
namespace {

constexpr std::uint32_t kListWithinMs = 1000;
constexpr std::uint32_t kSwayAnswerWithinMs = 500;

}  // namespace

WaylandSystem::WaylandSystem() : wl_(std::make_unique<wayland_client::Connection>()) {
    // Both protocols, or none of it: a desktop with one of them is no
    // desktop vrisk can work on.
    if (!wl_->Offers(zwp_virtual_keyboard_manager_v1_interface))
        throw host::Error("the Wayland desktop offers no virtual keyboard");
    if (!wl_->Offers(zwlr_foreign_toplevel_manager_v1_interface))
        throw host::Error("the Wayland desktop offers no list of windows");
    seat_ = std::make_unique<wayland_client::Seat>(*wl_);
    toplevels_ = std::make_unique<ForeignToplevels>(*wl_);
    keyboard_ = std::make_unique<Keyboard>(*wl_, *seat_);
    if (const char* sock = std::getenv("SWAYSOCK"); sock != nullptr) swaySocket_ = sock;
}

WaylandSystem::~WaylandSystem() {
    keyboard_.reset();
    toplevels_.reset();
    seat_.reset();
    wl_.reset();
}

std::string WaylandSystem::Description() const {
    return "Wayland display " + wl_->name() + ", layout from " + keyboard_->LayoutSource() +
           (swaySocket_.empty() ? ", no process ids (SWAYSOCK is not set)" : ", process ids from sway's IPC");
}

void WaylandSystem::Refresh(bool roundTrip) {
    if (roundTrip) wl_->RoundTrip(kListWithinMs);
    else wl_->Drain();
}

DesktopKeyboard& WaylandSystem::Keys() { return *keyboard_; }

// --- windows ---

WindowId WaylandSystem::FindWindowW(const std::string& title) {
    Refresh(true);
    for (const WindowId id : toplevels_->list().InOrder())
        if (toplevels_->list().Find(id)->title == title) return id;
    return 0;
}

void WaylandSystem::EnumWindows(const std::function<bool(WindowId)>& visit) {
    Refresh(true);
    for (const WindowId id : toplevels_->list().InOrder())
        if (!visit(id)) return;
}

std::string WaylandSystem::GetWindowTextW(WindowId window) {
    const wayland_client::Toplevel* t = toplevels_->list().Find(window);
    return t == nullptr ? std::string() : TitleAsGiven(t->title);
}

bool WaylandSystem::SendSysCommand(WindowId window, SysCommand command, std::uint32_t timeoutMs) {
    if (command == SysCommand::Restore) {
        // Compositors without the states (sway) ignore the requests: what can
        // be awaited is that the compositor has handled them.
        if (!toplevels_->Restore(window)) return false;
        if (!wl_->RoundTrip(timeoutMs)) return false;
        return toplevels_->list().Find(window) != nullptr;
    }
    // Wayland has no way to ask a program whether it answers: the compositor
    // activates a hung one as any other. What can be told is whether the
    // compositor did, within the time.
    if (!toplevels_->Activate(window, seat_->seat())) return false;
    return wl_->WaitUntil(
        [&] {
            const wayland_client::Toplevel* t = toplevels_->list().Find(window);
            return t != nullptr && t->activated;
        },
        timeoutMs);
}

bool WaylandSystem::SetForegroundWindow(WindowId window) {
    Refresh(false);
    const wayland_client::Toplevel* t = toplevels_->list().Find(window);
    if (t == nullptr) return false;
    if (!t->activated) toplevels_->Activate(window, seat_->seat());
    return true;
}

bool WaylandSystem::ShowWindow(WindowId window, int cmdShow) {
    if (cmdShow == kSwRestore) return toplevels_->Restore(window);
    Refresh(false);
    return toplevels_->list().Find(window) != nullptr;
}

WindowId WaylandSystem::GetForegroundWindow() {
    Refresh(false);
    // The compositor tells of the toplevel that loses the focus and of the one
    // that gets it one after the other: none activated may be a moment
    // between the two. After a round trip it is not.
    if (toplevels_->list().Activated() == 0) Refresh(true);
    return toplevels_->list().Activated();
}

// The window's own process: a dialog of the target counts because it is the
// target's program's, not because it names the target its parent, which any
// program may do. Without sway's IPC no process can be told: each toplevel
// stands for a program of its own, so only the target's own window counts.
std::uint32_t WaylandSystem::GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) {
    const bool known = window != 0 && toplevels_->list().Find(window) != nullptr;
    if (processId != nullptr) *processId = known ? ProcessOfWindow(window) : 0;
    return known ? static_cast<std::uint32_t>(window) : 0;
}

// One read of sway's tree tells every toplevel it can, so that a look at all
// the windows (a criterion, "vrisk list") asks sway once. Only the window
// asked about keeps an answer of none; another may be told next time.
std::uint32_t WaylandSystem::ProcessOfWindow(WindowId window) {
    if (const auto known = processes_.find(window); known != processes_.end()) return known->second;
    const wayland_client::ToplevelList& list = toplevels_->list();
    std::optional<std::vector<SwayView>> views;
    if (list.Find(window) != nullptr && !swaySocket_.empty())
        if (const auto tree = SwayGetTree(swaySocket_, kSwayAnswerWithinMs))
            if (const auto parsed = json::Parse(*tree)) views = SwayViews(*parsed);
    if (views)
        for (const WindowId id : list.InOrder()) {
            if (processes_.count(id) != 0) continue;
            const wayland_client::Toplevel* t = list.Find(id);
            if (const auto pid = ProcessOf(*views, t->appId, t->title, t->activated)) processes_.emplace(id, *pid);
        }
    return processes_.emplace(window, StandInProcessId(window)).first->second;
}

// The program is the toplevel's app_id (an X11 window's class under
// XWayland), which every wlroots compositor announces; its process only
// sway's IPC tells.
bool WaylandSystem::CanTell(WindowFact fact) { return fact == WindowFact::Program || !swaySocket_.empty(); }

std::vector<std::string> WaylandSystem::ProgramNamesOf(WindowId window) {
    const wayland_client::Toplevel* t = toplevels_->list().Find(window);
    if (t == nullptr || t->appId.empty()) return {};
    return {t->appId};
}

std::string WaylandSystem::ExecutableOf(WindowId window) { return ExecutableOfProcess(ProcessIdOf(window)); }

std::uint32_t WaylandSystem::ProcessIdOf(WindowId window) {
    if (window == 0 || toplevels_->list().Find(window) == nullptr) return 0;
    const std::uint32_t process = ProcessOfWindow(window);
    return process == StandInProcessId(window) ? 0 : process;
}

}  // namespace vrisk::host::wayland
