#include "host/x11/activation.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "host/x11/connection.h"
#include "host/x11/errors.h"
#include "host/x11/window_list.h"
#include "host/x11/window_props.h"

namespace vrisk::host::x11 {
namespace {

// Source indication "pager": the user asked for it through us, so managers
// obey it instead of applying their focus-stealing rules.
constexpr long kSourcePager = 2;
constexpr long kStateRemove = 0;
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;
constexpr long kIconicState = 3;

// A client message to the root, as EWMH asks of pagers.
void SendToRoot(Connection& x, Window window, Atom type, long l0, long l1, long l2, long l3 = 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool TakesProtocol(Connection& x, Window window, Atom protocol) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(x.display(), window, &protocols, &count) == 0) return false;
    bool found = false;
    for (int i = 0; i < count; ++i) found = found || protocols[i] == protocol;
    XFree(protocols);
    return found;
}

// ICCCM: a window whose input hint is False takes the focus itself, when
// offered it with WM_TAKE_FOCUS; every other one is given it.
bool RefusesFocus(Connection& x, Window window) {
    XWMHints* hints = XGetWMHints(x.display(), window);
    if (hints == nullptr) return false;
    const bool refuses = (hints->flags & InputHint) != 0 && hints->input == False;
    XFree(hints);
    return refuses;
}

void OfferFocus(Connection& x, Window window, Time time) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atoms().wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x.atoms().wmTakeFocus);
    event.xclient.data.l[1] = static_cast<long>(time);
    XSendEvent(x.display(), window, False, NoEventMask, &event);
}

// The top-level window that holds `window` (its frame, or itself).
Window TopOf(Connection& x, Window window) {
    Window w = window;
    for (int depth = 0; depth < 32; ++depth) {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x.display(), w, &root, &parent, &children, &count) == 0) return None;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == None) return w;
        w = parent;
    }
    return w;
}

void SwitchToDesktopOf(Connection& x, Window window, Time time) {
    const Atoms& a = x.atoms();
    const auto desktop = ReadLong(x, window, a.netWmDesktop, XA_CARDINAL);
    const auto current = ReadLong(x, x.root(), a.netCurrentDesktop, XA_CARDINAL);
    if (!desktop || !current || *desktop == kAllDesktops || *desktop == *current) return;
    SendToRoot(x, x.root(), a.netCurrentDesktop, static_cast<long>(*desktop), static_cast<long>(time), 0);
}

}  // namespace

bool Answers(Connection& x, Window window, std::uint32_t timeoutMs) {
    const PingResult result = Ping(x, window, timeoutMs);
    return result == PingResult::Answered || result == PingResult::NotTakingPart;
}

PingResult Ping(Connection& x, Window window, std::uint32_t timeoutMs) {
    if (!WindowExists(x, window)) return PingResult::Gone;
    if (!TakesProtocol(x, window, x.atoms().netWmPing)) return PingResult::NotTakingPart;
    const Atoms& a = x.atoms();
    // The pong goes to the root with SubstructureNotify among its masks.
    XWindowAttributes rootAttributes;
    XGetWindowAttributes(x.display(), x.root(), &rootAttributes);
    const long ourMask = rootAttributes.your_event_mask;
    XSelectInput(x.display(), x.root(), ourMask | SubstructureNotifyMask);
    const Time time = x.ServerTime();

    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = a.wmProtocols;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(a.netWmPing);
    ping.xclient.data.l[1] = static_cast<long>(time);
    ping.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(x.display(), window, False, NoEventMask, &ping);
    const bool answered = x.WaitForEvent(
        [&](const XEvent& e) {
            return e.type == ClientMessage && e.xclient.window == x.root() &&
                   e.xclient.message_type == a.wmProtocols &&
                   static_cast<Atom>(e.xclient.data.l[0]) == a.netWmPing &&
                   static_cast<Time>(e.xclient.data.l[1]) == time &&
                   static_cast<Window>(e.xclient.data.l[2]) == window;
        },
        timeoutMs);
    XSelectInput(x.display(), x.root(), ourMask);
    if (!WindowExists(x, window)) return PingResult::Gone;
    return answered ? PingResult::Answered : PingResult::NoAnswer;
}

bool Activate(Connection& x, Window window) {
    if (!WindowExists(x, window)) return false;
    const Time time = x.ServerTime();
    ErrorScope errors(x.display());
    if (WindowManagerRunning(x)) {
        SwitchToDesktopOf(x, window, time);
        const auto active = ReadLong(x, x.root(), x.atoms().netActiveWindow, XA_WINDOW);
        SendToRoot(x, window, x.atoms().netActiveWindow, kSourcePager, static_cast<long>(time),
                   static_cast<long>(active.value_or(None)));
    } else {
        // No one else will: map and raise it, then give it the focus as a
        // manager would. The server maps at once, so the window is viewable
        // by the time the focus request comes.
        const Window top = TopOf(x, window);
        if (top == None) return false;
        XMapRaised(x.display(), top);
        XMapWindow(x.display(), window);
        if (!RefusesFocus(x, window)) XSetInputFocus(x.display(), window, RevertToParent, time);
        if (TakesProtocol(x, window, x.atoms().wmTakeFocus)) OfferFocus(x, window, time);
    }
    return !errors.Failed();
}

bool Restore(Connection& x, Window window) {
    if (!WindowExists(x, window)) return false;
    const Atoms& a = x.atoms();
    ErrorScope errors(x.display());
    if (WindowManagerRunning(x)) {
        SendToRoot(x, window, a.netWmState, kStateRemove, static_cast<long>(a.netWmStateMaximizedVert),
                   static_cast<long>(a.netWmStateMaximizedHorz), kSourcePager);
        SendToRoot(x, window, a.netWmState, kStateRemove, static_cast<long>(a.netWmStateHidden), 0, kSourcePager);
        // Managers may keep HIDDEN for themselves; a minimised (iconic) client is
        // brought back the ICCCM way, by a map request.
        const auto state = ReadLong(x, window, a.wmState, a.wmState);
        if (state && static_cast<long>(*state) == kIconicState) XMapWindow(x.display(), window);
    } else {
        XMapWindow(x.display(), window);
    }
    return !errors.Failed();
}

}  // namespace vrisk::host::x11
