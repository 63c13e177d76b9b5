#include "host/x11/stand_in_window.h"

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "host/errors.h"
#include "host/x11/connection.h"
#include "host/x11/errors.h"

namespace vrisk::host::x11 {

X11StandInWindow::X11StandInWindow(Connection& x) : x_(x) {
    Display* d = x.display();
    ErrorScope errors(d);
    window_ = XCreateSimpleWindow(d, x.root(), 0, 0, 523, 372, 0, 0, 0);
    deleteWindow_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, window_, &deleteWindow_, 1);
    // WM_CLIENT_MACHINE with it, as a window manager and other programs read it.
    XClassHint hint{const_cast<char*>("vrisk"), const_cast<char*>("Vrisk")};
    XSetWMProperties(d, window_, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &hint);
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSync(d, False);
    if (errors.Failed()) throw host::Error("cannot make the program's window: " + Describe(d, errors.Last()));
    listener_ = x.AddListener([this](const XEvent& e) {
        if (e.type == ClientMessage && e.xclient.window == window_ &&
            static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow_)
            closeRequested_ = true;
    });
}

X11StandInWindow::~X11StandInWindow() {
    x_.RemoveListener(listener_);
    XDestroyWindow(x_.display(), window_);
    XFlush(x_.display());
}

void X11StandInWindow::SetTitle(const std::string& title) {
    Display* d = x_.display();
    XChangeProperty(d, window_, x_.atoms().netWmName, x_.atoms().utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XStoreName(d, window_, title.c_str());
    XFlush(d);
}

int X11StandInWindow::fd() const { return ConnectionNumber(x_.display()); }

void X11StandInWindow::ReadPending() { x_.ReadPending(); }

bool X11StandInWindow::TakeCloseRequest() {
    // What has been read from the server: asked before every key, whose
    // round trip reads in what has come.
    x_.DrainEvents(false);
    const bool requested = closeRequested_;
    closeRequested_ = false;
    return requested;
}

}  // namespace vrisk::host::x11
