#pragma once
// What vrisk's watcher script in KWin reports, read from its JSON: every
// window KWin manages, and which one is active.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrisk::host::kde {

struct ReportedWindow {
    std::string uuid;      // KWin's internal id, "{...}"
    std::string caption;
    std::uint32_t pid = 0;  // 0: not known
    bool minimized = false;
    std::string parent;    // the window this one is a dialog of; empty for none
    // The program's names as KWin tells them (class, instance, desktop
    // file), each once; empty when it tells none.
    std::vector<std::string> program;
};

struct WindowReport {
    std::uint64_t seq = 0;  // rises with every report of one script
    std::string active;     // the active window's uuid; empty for none
    std::vector<ReportedWindow> windows;
};

// The report `json` holds; nullopt when it holds none (not JSON, larger than
// any report, no sequence number, no list of windows). A window whose id is
// no UUID is left out, and a parent or active window that is none counts as
// no window.
std::optional<WindowReport> ParseWindowReport(std::string_view json);

}  // namespace vrisk::host::kde
