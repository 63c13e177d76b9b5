#pragma once
// The window toolkit as a module the program loads when it first needs a
// window or a box: a go run that shows none never pays for loading it. What
// the program hands the module, and the one function the module exports.

#include <functional>
#include <string>
#include <vector>

#include "host/toolkit.h"

namespace vrisk::host {

// Where requests to stop arrive (on Linux, the signals): readable when one
// may have come, and `take` says whether one has, once. Both are the
// program's: a module must not install signal handlers of its own.
struct StopSource {
    int fd = -1;
    std::function<bool()> take;
};

struct ToolkitRequest {
    // The program's arguments, without its name.
    std::vector<std::string> arguments;
    // The windowing systems the window may use, in the toolkit's notation
    // ("x11", "wayland,x11"); empty for the toolkit's own choice.
    std::string windowingSystems;
    StopSource stops;
};

// The module's entry point: the toolkit's Application, owned by the caller,
// or null with `error` set when it cannot start (no display, say).
using MakeToolkitFunction = Application* (*)(const ToolkitRequest& request, std::string& error);
inline constexpr char kMakeToolkitSymbol[] = "vrisk_make_toolkit";

// The module's mark: a NUL-terminated array of char holding the interface
// mark of the build it came from (kToolkitAbi in host/toolkit_abi.h, made
// by the build). The program reads it first and uses nothing else of a
// module whose mark is not its own.
inline constexpr char kToolkitAbiSymbol[] = "vrisk_toolkit_abi";

}  // namespace vrisk::host
