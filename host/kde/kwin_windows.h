#pragma once
// KWin's windows as vrisk's watcher script last reported them, with ids of
// vrisk's own that are never used twice: an id kept after its window has
// gone names nothing rather than another window.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/kde/window_report.h"
#include "host/types.h"
#include "host/wayland_client/toplevel_list.h"

namespace vrisk::host::kde {

class KWinWindows {
public:
    // Takes a report newer than the last one taken; an older one changes
    // nothing. Returns whether it was taken.
    bool Take(const WindowReport& report);
    // Reports come from a new script from now on: their numbers start again.
    void NewReporter() { lastSeq_ = 0; }

    // Most recently activated first (as far as seen since the first report),
    // then in the order KWin first listed them.
    std::vector<WindowId> InOrder() const { return list_.InOrder(); }
    // Null for an id that has gone.
    const wayland_client::Toplevel* Find(WindowId id) const { return list_.Find(id); }
    // The window's KWin id; empty when it has gone.
    std::string UuidOf(WindowId id) const;
    // The window's process; 0 when KWin does not know it or the window has gone.
    std::uint32_t PidOf(WindowId id) const;
    // The names of the window's program; empty when KWin tells none or the
    // window has gone.
    std::vector<std::string> ProgramOf(WindowId id) const;
    // The active window, 0 for none.
    WindowId Activated() const { return list_.Activated(); }

private:
    struct Known {
        std::string uuid;
        std::uint32_t pid = 0;
        std::vector<std::string> program;
    };

    wayland_client::ToplevelList list_;
    std::uint64_t lastSeq_ = 0;
    std::map<std::string, WindowId> idOfUuid_;
    std::map<WindowId, Known> known_;
};

}  // namespace vrisk::host::kde
