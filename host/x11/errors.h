#pragma once
// X errors on our connection, recorded instead of fatal: windows vanish
// between two calls, so a BadWindow is an answer, not a crash. One process-wide
// handler serves every connection of ours; errors on other connections (GTK's)
// go on to the handler that was there before ours.

#include <cstdint>
#include <string>

#include <X11/Xlib.h>

namespace vrisk::host::x11 {

// What the last error on a connection was.
struct XErrorRecord {
    unsigned char code = 0;
    unsigned char request = 0;
    unsigned char minor = 0;
    XID resource = 0;
};

// Routes the errors of `display` to this process's record from now on, until
// Unregister. Puts the handler in place (again, if someone replaced it).
void RegisterDisplay(Display* display);
void UnregisterDisplay(Display* display);

// Counts the errors on one connection from its construction to Sync(): make
// the requests, then ask Sync() whether any of them failed.
class ErrorScope {
public:
    explicit ErrorScope(Display* display);
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

    // Round trip, then: did any request since construction fail?
    bool Failed();
    // The same, when the caller has just made a round trip of its own.
    bool FailedSoFar();
    // The last error seen in this scope (after Failed()).
    const XErrorRecord& Last() const { return last_; }

private:
    Display* display_;
    std::uint64_t startCount_;
    XErrorRecord last_;
};

// "BadWindow in X_GetProperty", for messages.
std::string Describe(Display* display, const XErrorRecord& error);

}  // namespace vrisk::host::x11
