#pragma once
// What sway's IPC tells of its windows that the Wayland protocols do not:
// which process each belongs to. Read from its tree (get_tree), matched to a
// toplevel by app id and title.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/json/json_reader.h"

namespace vrisk::host::wayland {

struct SwayView {
    std::uint32_t pid = 0;
    std::string appId;  // an X11 window's class where it has no app id
    std::string title;
    bool focused = false;
};

// Every window in the tree, tiled, floating or in the scratchpad.
std::vector<SwayView> SwayViews(const json::Value& tree);

// The process of a toplevel with this app id and title: the focused view's
// when the toplevel is the activated one, else the one process every view
// of that app id and title belongs to. Nothing when no view matches, or
// views of several processes do and none tells them apart.
std::optional<std::uint32_t> ProcessOf(const std::vector<SwayView>& views, const std::string& appId,
                                       const std::string& title, bool activated);

}  // namespace vrisk::host::wayland
