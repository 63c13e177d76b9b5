#pragma once
// The desktop back end a program runs on, as chosen once at its start: the
// System, where the program's own window must go with it, and what was
// chosen, in words.

#include <memory>
#include <string>

#include "host/system.h"

namespace vrisk::host {

// A window of the program's own on the desktop, never shown, standing in for
// its main window while the window toolkit is not loaded: a close message
// to a hidden go run (a session's, a task killer's) must find a window.
class StandInWindow {
public:
    virtual ~StandInWindow() = default;
    // The main window's caption, which is how others find it.
    virtual void SetTitle(const std::string& title) = 0;
    // Readable when an event may have come for it; ReadPending then reads it
    // in, never waiting.
    virtual int fd() const = 0;
    virtual void ReadPending() = 0;
    // Whether a request to close it has come among what was read in: cheap,
    // for a look before every key.
    virtual bool TakeCloseRequest() = 0;
};

struct DesktopBackend {
    std::unique_ptr<System> system;
    // On desktops where a hidden window can be sent a close message (X11);
    // null elsewhere. Goes before `system`, whose connection it uses.
    std::unique_ptr<StandInWindow> standIn;
    // The toolkit's windowing systems the window may use, in its own
    // notation ("x11", "wayland,x11"); empty for the toolkit's choice.
    std::string windowingSystems;
    // One line: the back end's name and what it runs on, and why another
    // was not taken.
    std::string description;
};

}  // namespace vrisk::host
