#pragma once
// sway's IPC socket (SWAYSOCK): one request, its answer, every wait bounded.

#include <cstdint>
#include <optional>
#include <string>

namespace vrisk::host::wayland {

// The answer to get_tree from the sway that `socketPath` names; nothing
// when it cannot be had within `limitMs`, or the program is being stopped.
std::optional<std::string> SwayGetTree(const std::string& socketPath, std::uint32_t limitMs);

}  // namespace vrisk::host::wayland
