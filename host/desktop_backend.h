#pragma once
// The desktop back end a program runs on, as chosen once at its start: the
// System, where the program's own window must go with it, and what was
// chosen, in words.

#include <memory>
#include <string>

#include "host/system.h"

namespace vrisk::host {

struct DesktopBackend {
    std::unique_ptr<System> system;
    // The toolkit's windowing systems the window may use, in its own
    // notation ("x11", "wayland,x11"); empty for the toolkit's choice.
    std::string windowingSystems;
    // One line: the back end's name and what it runs on, and why another
    // was not taken.
    std::string description;
};

}  // namespace vrisk::host
