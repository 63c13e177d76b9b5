#pragma once
// The X11 stand-in for the program's window: an unmapped top-level window
// with the main window's caption, the close protocol and the process id, on
// the back end's own connection.

#include <cstddef>
#include <string>

#include <X11/Xlib.h>

#include "host/desktop_backend.h"

namespace vrisk::host::x11 {

class Connection;

class X11StandInWindow final : public StandInWindow {
public:
    explicit X11StandInWindow(Connection& x);
    ~X11StandInWindow() override;
    X11StandInWindow(const X11StandInWindow&) = delete;
    X11StandInWindow& operator=(const X11StandInWindow&) = delete;

    void SetTitle(const std::string& title) override;
    int fd() const override;
    void ReadPending() override;
    bool TakeCloseRequest() override;

private:
    Connection& x_;
    Window window_ = 0;
    Atom deleteWindow_ = 0;
    std::size_t listener_ = 0;
    bool closeRequested_ = false;
};

}  // namespace vrisk::host::x11
