#pragma once
// The desktop's toplevel windows as the compositor announces them, kept
// apart from the protocol: each one's properties take effect together when
// the compositor says they are complete; ids are never used twice, so an id
// kept after its window has gone names nothing rather than another window.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/types.h"

namespace vrisk::host::wayland_client {

struct Toplevel {
    std::string title;
    std::string appId;
    bool activated = false;
    bool minimized = false;
    bool maximized = false;
    // The toplevel this one is a dialog of; 0 for none. Any program may name
    // any toplevel its parent, so it tells nothing of whose window this is.
    WindowId parent = 0;
};

// The states of the foreign-toplevel protocol, as its state event lists them.
enum class ToplevelState : std::uint32_t { Maximized = 0, Minimized = 1, Activated = 2, Fullscreen = 3 };

class ToplevelList {
public:
    // A new toplevel; its properties come next, and count from its first Done.
    WindowId Announce();
    void SetTitle(WindowId id, std::string title);
    void SetAppId(WindowId id, std::string appId);
    void SetStates(WindowId id, const std::vector<std::uint32_t>& states);
    void SetParent(WindowId id, WindowId parent);
    void Done(WindowId id);
    // It has gone.
    void Remove(WindowId id);

    // Null for an id that has gone or is not complete yet.
    const Toplevel* Find(WindowId id) const;
    // Most recently activated first (as far as seen since the list began),
    // then the others in the order they were announced.
    std::vector<WindowId> InOrder() const;
    // The activated toplevel, 0 for none; of several, the latest activated.
    WindowId Activated() const;

private:
    struct Entry {
        Toplevel shown;
        Toplevel pending;
        bool complete = false;
        std::uint64_t activatedAt = 0;  // 0: not seen activated
    };

    WindowId next_ = 1;
    std::uint64_t activations_ = 0;
    std::map<WindowId, Entry> entries_;  // ids rise: in the order announced
};

}  // namespace vrisk::host::wayland_client
