#pragma once
// host::System for wlroots compositors (sway, Hyprland, river, Wayfire,
// labwc): keys through the virtual-keyboard protocol with the user's layout,
// other programs' windows through the foreign-toplevel protocol, process ids
// from sway's IPC where it runs.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/posix/posix_system.h"

namespace vrisk::host::wayland_client {
class Connection;
class Seat;
}  // namespace vrisk::host::wayland_client

namespace vrisk::host::wayland {

class ForeignToplevels;
class Keyboard;

class WaylandSystem final : public PosixSystem {
public:
    // Connects to the compositor WAYLAND_DISPLAY names and makes the virtual
    // keyboard; throws host::Error naming what is missing when the
    // compositor offers neither protocol, or a seat.
    WaylandSystem();
    // Lets go of every key and puts the keymap back before disconnecting.
    ~WaylandSystem() override;
    WaylandSystem(const WaylandSystem&) = delete;
    WaylandSystem& operator=(const WaylandSystem&) = delete;

    WindowId FindWindowW(const std::string& title) override;
    void EnumWindows(const std::function<bool(WindowId)>& visit) override;
    std::string GetWindowTextW(WindowId window) override;
    bool SendSysCommand(WindowId window, SysCommand command, std::uint32_t timeoutMs) override;
    bool SetForegroundWindow(WindowId window) override;
    bool ShowWindow(WindowId window, int cmdShow) override;
    WindowId GetForegroundWindow() override;
    std::uint32_t GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) override;
    bool CanTell(WindowFact fact) override;
    std::vector<std::string> ProgramNamesOf(WindowId window) override;
    std::string ExecutableOf(WindowId window) override;
    std::uint32_t ProcessIdOf(WindowId window) override;

    // What this back end runs on, in one line: the display, where the layout
    // came from, where process ids come from.
    std::string Description() const;

private:
    DesktopKeyboard& Keys() override;
    // The events that have come (without waiting), or a round trip's worth.
    void Refresh(bool roundTrip);
    std::uint32_t ProcessOfWindow(WindowId window);

    std::unique_ptr<wayland_client::Connection> wl_;
    std::unique_ptr<wayland_client::Seat> seat_;
    std::unique_ptr<ForeignToplevels> toplevels_;
    std::unique_ptr<Keyboard> keyboard_;
    std::string swaySocket_;
    // A toplevel's process, once told: the answer for a window never changes.
    std::map<WindowId, std::uint32_t> processes_;
};

}  // namespace vrisk::host::wayland
