#include "host/wayland_client/connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <wayland-client.h>

#include "host/errors.h"
#include "host/posix/hold_open.h"
#include "host/system.h"

namespace vrisk::host::wayland_client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kGlobalsWithinMs = 2000;

std::uint32_t MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<std::uint32_t>(left);
}

}  // namespace

Connection::Connection() {
    const char* env = std::getenv("WAYLAND_DISPLAY");
    name_ = env != nullptr && *env != '\0' ? env : "wayland-0";
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr)
        throw host::DesktopFailed("cannot connect to the Wayland display " + name_ + ": " + std::strerror(errno));
    static const wl_registry_listener listener = {OnGlobal, OnGlobalRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, this);
    try {
        RoundTrip(kGlobalsWithinMs);
    } catch (...) {
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
        throw;
    }
}

Connection::~Connection() {
    wl_registry_destroy(registry_);
    wl_display_flush(display_);
    if (!stalled_.empty()) host::HoldOpenUntilRead(wl_display_get_fd(display_), kHoldOpenMs);
    wl_display_disconnect(display_);
}

void Connection::OnGlobal(void* self, wl_registry*, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
    try {
        static_cast<Connection*>(self)->globals_.push_back(Global{name, interface, version});
    } catch (...) {
        // Out of memory: the global is missed, as if it were not offered.
    }
}

void Connection::OnGlobalRemove(void* self, wl_registry*, std::uint32_t name) {
    auto& globals = static_cast<Connection*>(self)->globals_;
    std::erase_if(globals, [name](const Global& g) { return g.name == name; });
}

bool Connection::Offers(const wl_interface& interface) const {
    return std::any_of(globals_.begin(), globals_.end(),
                       [&](const Global& g) { return g.interface == interface.name; });
}

void* Connection::Bind(const wl_interface& interface, std::uint32_t maxVersion, std::uint32_t* version) {
    for (const Global& g : globals_) {
        if (g.interface != interface.name) continue;
        const std::uint32_t bound = std::min(g.version, maxVersion);
        if (version != nullptr) *version = bound;
        return wl_registry_bind(registry_, g.name, &interface, bound);
    }
    return nullptr;
}

void Connection::Fail() {
    const int error = wl_display_get_error(display_);
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
        throw host::DesktopFailed("the Wayland compositor ended the connection: protocol error " +
                                  std::to_string(code) + " on " +
                                  (interface != nullptr ? interface->name : "an unknown object"));
    }
    throw host::DesktopFailed(std::string("the connection to the Wayland compositor failed: ") +
                              std::strerror(error != 0 ? error : errno));
}

void Connection::DispatchFor(int timeoutMs) {
    while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) Fail();
    // A full socket takes the rest once the compositor has read some: wait
    // for that too.
    const int flushed = wl_display_flush(display_);
    if (flushed < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        Fail();
    }
    pollfd fd{wl_display_get_fd(display_), static_cast<short>(POLLIN | (flushed < 0 ? POLLOUT : 0)), 0};
    const int ready = poll(&fd, 1, timeoutMs);
    if (ready > 0 && (fd.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        if (wl_display_read_events(display_) < 0) Fail();
    } else {
        wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) Fail();
}

void Connection::Drain() { DispatchFor(0); }

bool Connection::RoundTrip(std::uint32_t limitMs, bool stopAware) {
    bool answered = false;
    static const wl_callback_listener listener = {
        +[](void* flag, wl_callback*, std::uint32_t) { *static_cast<bool*>(flag) = true; },
    };
    if (!stalled_.empty()) {
        // Queued behind what went before, for when it goes on; not awaited.
        wl_display_flush(display_);
        throw host::DesktopFailed(stalled_);
    }
    wl_callback* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &listener, &answered);
    // Sent now, even if no answer is waited for: what went before goes out with it.
    wl_display_flush(display_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    try {
        while (!answered) {
            if (stopAware && host::StopWanted()) break;
            const std::uint32_t left = MsLeft(deadline);
            if (left == 0) {
                stalled_ = "the Wayland compositor did not answer within " + std::to_string(limitMs) + " ms";
                throw host::DesktopFailed(stalled_);
            }
            DispatchFor(static_cast<int>(std::min(left, host::kStopCheckMs)));
        }
    } catch (...) {
        wl_callback_destroy(callback);
        throw;
    }
    // An answer still to come goes to a destroyed proxy, which libwayland drops.
    wl_callback_destroy(callback);
    if (answered) lastAnswer_ = Clock::now();
    return answered;
}

bool Connection::WaitUntil(const std::function<bool()>& done, std::uint32_t limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(stalled_.empty() ? limitMs : 0);
    for (;;) {
        Drain();
        if (done()) return true;
        if (host::StopWanted()) return false;
        const std::uint32_t left = MsLeft(deadline);
        if (left == 0) return false;
        DispatchFor(static_cast<int>(std::min(left, host::kStopCheckMs)));
        if (done()) return true;
    }
}

}  // namespace vrisk::host::wayland_client
