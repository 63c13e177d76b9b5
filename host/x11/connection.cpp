#include "host/x11/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>

#include "host/errors.h"
#include "host/system.h"
#include "host/x11/errors.h"

namespace vrisk::host::x11 {
namespace {

// In the order of Atoms' members.
const char* const kAtomNames[] = {
    "WM_STATE", "WM_NAME", "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_TRANSIENT_FOR", "WM_CLIENT_MACHINE", "UTF8_STRING",
    "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW",
    "_NET_WM_NAME", "_NET_WM_PID", "_NET_WM_PING", "_NET_WM_DESKTOP", "_NET_CURRENT_DESKTOP",
    "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_VRISK_TIMESTAMP_PROBE",
};
static_assert(std::size(kAtomNames) * sizeof(Atom) == sizeof(Atoms));

using Clock = std::chrono::steady_clock;

// The focus read with a key event stands for the focus at the next look, if
// that comes this soon: the look and the key sent after it are as far apart
// in any case.
constexpr auto kFocusFresh = std::chrono::milliseconds(1);
// A client seldom changes under the same focus window (a reparenting
// manager taking it on); looked at again after this long anyway.
constexpr auto kClimbFresh = std::chrono::seconds(1);

}  // namespace

Connection::Connection() {
    // The stall watch lets go of keys from a thread of its own.
    XInitThreads();
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) throw host::Error("cannot open the X display (is DISPLAY set?)");
    RegisterDisplay(display_);
    xcb_ = XGetXCBConnection(display_);
    root_ = DefaultRootWindow(display_);
    XInternAtoms(display_, const_cast<char**>(kAtomNames), static_cast<int>(std::size(kAtomNames)), False,
                 reinterpret_cast<Atom*>(&atoms_));
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    own_ = XCreateWindow(display_, root_, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                         &attributes);
    XSync(display_, False);
    try {
        watch_ = std::make_unique<StallWatch>(display_);
    } catch (...) {
        XDestroyWindow(display_, own_);
        UnregisterDisplay(display_);
        XCloseDisplay(display_);
        throw;
    }
    // Over a TCP connection the kernel names no peer; in another pid
    // namespace it names pid 0.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(ConnectionNumber(display_), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0)
        serverProcess_ = static_cast<std::uint32_t>(peer.pid);
}

Connection::~Connection() {
    {
        StallWatch::Busy busy(*watch_);
        XDestroyWindow(display_, own_);
        XSync(display_, False);
    }
    watch_.reset();
    UnregisterDisplay(display_);
    XCloseDisplay(display_);
}

std::size_t Connection::AddListener(std::function<void(const XEvent&)> listener) {
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void Connection::RemoveListener(std::size_t id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void Connection::Dispatch(const XEvent& event) {
    // A copy: a listener may remove itself, or another, while it runs.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener(event);
}

void Connection::DrainEvents(bool roundTrip) {
    // A round trip just made (a key event's) has brought in the same events.
    if (roundTrip && Clock::now() - focusReadAt_ >= kFocusFresh) XSync(display_, False);
    // Without a round trip, what the last one read in: a look at the socket
    // here, before every key, would cost a system call each and find what the
    // key's own round trip reads in anyway.
    while (XEventsQueued(display_, roundTrip ? QueuedAfterFlush : QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        Dispatch(event);
    }
}

void Connection::ReadPending() {
    if (XEventsQueued(display_, QueuedAfterReading) > 0) DrainEvents(false);
}

bool Connection::WaitForEvent(const std::function<bool(const XEvent&)>& match, std::uint32_t timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    XFlush(display_);
    for (;;) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            Dispatch(event);
            if (match(event)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // A stop ends the wait as if nothing had come.
        if (host::StopWanted()) return false;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left, host::kStopCheckMs)));
    }
}

Time Connection::ServerTime() {
    // Appending nothing to a property still changes it: the PropertyNotify
    // that follows carries the server's time.
    const Atom probe = atoms_.timestampProbe;
    XChangeProperty(display_, own_, probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
    Time time = CurrentTime;
    WaitForEvent(
        [&](const XEvent& e) {
            if (e.type != PropertyNotify || e.xproperty.window != own_ || e.xproperty.atom != probe) return false;
            time = e.xproperty.time;
            return true;
        },
        1000);
    return time;
}

void Connection::ReadFocusWithKey() {
    int revert = 0;
    focus_ = None;
    XGetInputFocus(display_, &focus_, &revert);
    focusReadAt_ = Clock::now();
    focusUnused_ = true;
}

Window Connection::CurrentFocus() {
    // Once only: a second look may follow a change the caller has made
    // (or learnt of) since.
    const bool take = focusUnused_ && Clock::now() - focusReadAt_ < kFocusFresh;
    focusUnused_ = false;
    if (take) return focus_;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
}

Window Connection::ClientOfFocus(Window focus, const std::function<Window()>& climb) {
    const auto now = Clock::now();
    if (focus == climbedFrom_ && climbedTo_ != None && now - climbedAt_ < kClimbFresh) return climbedTo_;
    climbedFrom_ = focus;
    climbedTo_ = climb();
    climbedAt_ = now;
    return climbedTo_;
}

}  // namespace vrisk::host::x11
