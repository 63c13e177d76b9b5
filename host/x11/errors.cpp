#include "host/x11/errors.h"

#include <cstdio>
#include <vector>

#include "host/x11/stall_watch.h"

namespace vrisk::host::x11 {
namespace {

struct DisplayErrors {
    Display* display = nullptr;
    std::uint64_t count = 0;
    XErrorRecord last;
};

// One UI thread talks to X in this program: plain globals suffice.
std::vector<DisplayErrors> registered;
XErrorHandler previousHandler = nullptr;
bool insideHandler = false;

DisplayErrors* Find(Display* display) {
    for (auto& entry : registered)
        if (entry.display == display) return &entry;
    return nullptr;
}

// Called by Xlib from inside its own frames: nothing here may throw.
int RecordError(Display* display, XErrorEvent* event) noexcept {
    if (DisplayErrors* entry = Find(display)) {
        ++entry->count;
        entry->last = {event->error_code, event->request_code, event->minor_code, event->resourceid};
        return 0;
    }
    // Not ours. A handler that chains back to us would loop: answer it once.
    if (insideHandler || previousHandler == nullptr) return 0;
    insideHandler = true;
    const int result = previousHandler(display, event);
    insideHandler = false;
    return result;
}

void Install() {
    const XErrorHandler current = XSetErrorHandler(RecordError);
    if (current != RecordError) previousHandler = current;
    // A toolkit loaded since may have put in its own, which ends the
    // process with other words and another status.
    HandleLostConnections();
}

}  // namespace

void RegisterDisplay(Display* display) {
    if (Find(display) == nullptr) registered.push_back({display, 0, {}});
    Install();
}

void UnregisterDisplay(Display* display) {
    std::erase_if(registered, [&](const DisplayErrors& e) { return e.display == display; });
    if (!registered.empty()) return;
    // Hand the process back to whoever was before us, unless someone came after.
    const XErrorHandler current = XSetErrorHandler(previousHandler);
    if (current != RecordError) XSetErrorHandler(current);
    previousHandler = nullptr;
}

ErrorScope::ErrorScope(Display* display) : display_(display) {
    // A toolkit may have set its own handler since: ours must see our errors.
    Install();
    const DisplayErrors* entry = Find(display);
    startCount_ = entry != nullptr ? entry->count : 0;
}

bool ErrorScope::Failed() {
    XSync(display_, False);
    return FailedSoFar();
}

bool ErrorScope::FailedSoFar() {
    const DisplayErrors* entry = Find(display_);
    if (entry == nullptr || entry->count == startCount_) return false;
    last_ = entry->last;
    return true;
}

std::string Describe(Display* display, const XErrorRecord& error) {
    char text[128] = {};
    XGetErrorText(display, error.code, text, sizeof text);
    char request[32];
    std::snprintf(request, sizeof request, "%u", static_cast<unsigned>(error.request));
    char name[128] = {};
    XGetErrorDatabaseText(display, "XRequest", request, request, name, sizeof name);
    return std::string(text) + " in " + name;
}

}  // namespace vrisk::host::x11
