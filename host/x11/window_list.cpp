#include "host/x11/window_list.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include <X11/Xatom.h>
#include <xcb/xcb.h>

#include "host/x11/connection.h"
#include "host/x11/window_props.h"

namespace vrisk::host::x11 {
namespace {

// Transient-for chains and window trees are short; a loop in a bad chain must
// not hang us.
constexpr int kMaxChain = 32;
constexpr int kMaxDepth = 8;

// No real pid reaches 2^31 (pid_max is at most 2^22): a value with the top
// bit set can stand for "a program without a pid" without ever meeting one.
constexpr std::uint32_t kNotAPid = 0x80000000u;

std::vector<Window> Children(Connection& x, Window window, Window* parent = nullptr) {
    Window root = None, up = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(x.display(), window, &root, &up, &children, &count) != 0) {
        result.assign(children, children + count);
        if (parent != nullptr) *parent = up;
    } else if (parent != nullptr) {
        *parent = None;
    }
    if (children != nullptr) XFree(children);
    return result;
}

bool HasWmState(Connection& x, Window window) { return HasProperty(x, window, x.atoms().wmState); }

// The client below a frame, searched breadth first, as reparenting managers nest them.
Window ClientBelow(Connection& x, Window frame) {
    std::vector<Window> level{frame};
    for (int depth = 0; depth < kMaxDepth && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (const Window w : level) {
            if (HasWmState(x, w)) return w;
            const auto children = Children(x, w);
            next.insert(next.end(), children.begin(), children.end());
        }
        level = std::move(next);
    }
    return None;
}

std::vector<Window> ManagedClients(Connection& x) {
    const Atoms& a = x.atoms();
    const auto stacking = ReadLongs(x, x.root(), a.netClientListStacking, XA_WINDOW);
    const auto managed = ReadLongs(x, x.root(), a.netClientList, XA_WINDOW);
    std::vector<Window> result;
    // A manager updates the two lists one after the other: a window it has
    // just taken on can be in the plain list only. It is the newest, so first.
    if (managed && stacking) {
        for (auto it = managed->rbegin(); it != managed->rend(); ++it)
            if (std::find(stacking->begin(), stacking->end(), *it) == stacking->end()) result.push_back(*it);
    }
    // The manager lists them bottom to top.
    const auto& ordered = stacking ? stacking : managed;
    if (ordered) result.insert(result.end(), ordered->rbegin(), ordered->rend());
    return result;
}

// Without a manager: the root's children top first, each one's client if a
// non-EWMH manager framed it.
std::vector<Window> RootChildren(Connection& x) {
    std::vector<Window> result;
    const auto children = Children(x, x.root());
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (*it == x.ownWindow()) continue;
        const Window client = ClientBelow(x, *it);
        result.push_back(client != None ? client : *it);
    }
    return result;
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

bool WindowManagerRunning(Connection& x) {
    const Atom check = x.atoms().netSupportingWmCheck;
    const auto wm = ReadLong(x, x.root(), check, XA_WINDOW);
    if (!wm || *wm == None) return false;
    const auto self = ReadLong(x, *wm, check, XA_WINDOW);
    return self && *self == *wm;
}

std::vector<Window> TopLevelWindows(Connection& x) {
    return WindowManagerRunning(x) ? ManagedClients(x) : RootChildren(x);
}

Window ClientOf(Connection& x, Window window) {
    if (window == None || window == PointerRoot || window == x.root()) return None;
    const bool managed = WindowManagerRunning(x);
    const std::vector<Window> clients = managed ? ManagedClients(x) : std::vector<Window>{};
    const auto listed = [&](Window w) { return std::find(clients.begin(), clients.end(), w) != clients.end(); };
    // Up from the focus (often a child of the client) to the root's child.
    Window w = window;
    for (int depth = 0; depth < kMaxChain; ++depth) {
        if (HasWmState(x, w) || listed(w)) return w;
        Window parent = None;
        Children(x, w, &parent);
        if (parent == None) return None;  // gone
        if (parent == x.root()) break;
        w = parent;
    }
    // A frame: its client is below it. Without a manager the root's child is the client.
    const Window below = ClientBelow(x, w);
    if (below != None) return below;
    if (managed || w == x.ownWindow()) return None;
    return w;
}

Window FocusedClient(Connection& x) {
    Window focus = x.CurrentFocus();
    if (focus == PointerRoot) {
        // Keys go to the window under the pointer.
        Window root = None, child = None;
        int rx, ry, wx, wy;
        unsigned int mask;
        if (!XQueryPointer(x.display(), x.root(), &root, &child, &rx, &ry, &wx, &wy, &mask)) return None;
        return ClientOf(x, child);
    }
    return x.ClientOfFocus(focus, [&] { return ClientOf(x, focus); });
}

WindowOwner OwnerOf(Connection& x, Window window) {
    if (!WindowExists(x, window)) return {};
    const Atoms& a = x.atoms();
    Window leader = window;
    for (int step = 0; step < kMaxChain; ++step) {
        const auto up = ReadLong(x, leader, a.wmTransientFor, XA_WINDOW);
        // Transient for the root (a group dialog), for itself, or for a window
        // that has gone: the chain ends here.
        if (!up || *up == None || *up == x.root() || *up == leader || !WindowExists(x, *up)) break;
        leader = *up;
    }
    WindowOwner owner{leader, 0};
    // Only the window's own pid: any program can make its window transient
    // for ours, and one that names no pid must not pass for ours by it.
    const auto pid = ReadLong(x, window, a.netWmPid, XA_CARDINAL);
    const auto machine = ReadText(x, window, a.wmClientMachine);
    if (pid && *pid != 0 && *pid < kNotAPid && (!machine || *machine == HostName())) {
        owner.process = static_cast<std::uint32_t>(*pid);
    } else if (pid && *pid != 0 && machine) {
        // A process on another machine: its pid means nothing here, the pair does.
        const std::uint32_t hash = static_cast<std::uint32_t>(std::hash<std::string>{}(*machine));
        owner.process = kNotAPid | ((hash ^ static_cast<std::uint32_t>(*pid)) & ~kNotAPid);
    } else {
        // No pid: the X connection that made the window, named by the bits
        // of its ids the server gives each client, stands for the program.
        // Its dialogs share them; another program's do not.
        const std::uint32_t clientBits = ~xcb_get_setup(x.xcb())->resource_id_mask;
        owner.process = kNotAPid | (static_cast<std::uint32_t>(window) & clientBits & ~kNotAPid);
    }
    return owner;
}

std::uint32_t LocalProcessOf(Connection& x, Window window) {
    const WindowOwner owner = OwnerOf(x, window);
    // Made-up numbers (no pid, another machine's) have the top bit set.
    return (owner.process & kNotAPid) != 0 ? 0 : owner.process;
}

}  // namespace vrisk::host::x11
