#pragma once
// Our own connection to the X server: the display, its XCB side (for
// xkbcommon), the atoms we use, a small window of our own for server
// timestamps, and the event queue, which only we read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include "host/x11/stall_watch.h"

namespace vrisk::host::x11 {

struct Atoms {
    Atom wmState, wmName, wmProtocols, wmTakeFocus, wmTransientFor, wmClientMachine, utf8String;
    Atom netSupportingWmCheck, netClientList, netClientListStacking, netActiveWindow;
    Atom netWmName, netWmPid, netWmPing, netWmDesktop, netCurrentDesktop;
    Atom netWmState, netWmStateHidden, netWmStateMaximizedVert, netWmStateMaximizedHorz;
    Atom timestampProbe;
};

class Connection {
public:
    // Opens the display named by DISPLAY; throws host::Error when there is none.
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    xcb_connection_t* xcb() const { return xcb_; }
    Window root() const { return root_; }
    const Atoms& atoms() const { return atoms_; }
    // Our own (never mapped) window: not a window of the desktop.
    Window ownWindow() const { return own_; }
    // What keeps a server that stopped answering from hanging us.
    StallWatch& Watch() { return *watch_; }
    // The X server's process, when it runs on this machine and says so
    // through a local socket.
    std::optional<std::uint32_t> serverProcess() const { return serverProcess_; }

    // Handles every event already queued, after a round trip when asked: a
    // change made by another client before this call is then seen. Without
    // one, the events the last round trip read in.
    void DrainEvents(bool roundTrip);
    // Reads what the server has sent (never waiting) and handles it.
    void ReadPending();
    // Who wants which events: each listener sees every event drained, until
    // removed with the number AddListener gave it.
    std::size_t AddListener(std::function<void(const XEvent&)> listener);
    void RemoveListener(std::size_t id);

    // Waits for an event that `match` accepts, at most `timeoutMs`; the
    // events passed on the way go to the listeners as usual. False when none
    // came, or a stop (host::StopWanted) ended the wait.
    bool WaitForEvent(const std::function<bool(const XEvent&)>& match, std::uint32_t timeoutMs);

    // A timestamp of the server's clock, now (not CurrentTime): window
    // managers refuse focus requests that carry none.
    Time ServerTime();

    // The input focus: as read with the last key event, if that was within
    // the last millisecond and nobody has asked since; else read now.
    Window CurrentFocus();
    // The round trip after a key event, which reads the focus for the next look.
    void ReadFocusWithKey();

    // The client a focus window belongs to, worked out again only when the
    // focus moves (or after a second): the climb costs several round trips.
    Window ClientOfFocus(Window focus, const std::function<Window()>& climb);

private:
    void Dispatch(const XEvent& event);

    Display* display_ = nullptr;
    xcb_connection_t* xcb_ = nullptr;
    Window root_ = 0;
    Window own_ = 0;
    Atoms atoms_{};
    std::unique_ptr<StallWatch> watch_;
    std::optional<std::uint32_t> serverProcess_;
    std::vector<std::pair<std::size_t, std::function<void(const XEvent&)>>> listeners_;
    std::size_t nextListener_ = 1;
    Window focus_ = None;
    bool focusUnused_ = false;
    std::chrono::steady_clock::time_point focusReadAt_{};
    Window climbedFrom_ = None;
    Window climbedTo_ = None;
    std::chrono::steady_clock::time_point climbedAt_{};
};

}  // namespace vrisk::host::x11
