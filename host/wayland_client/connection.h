#pragma once
// Our own connection to the Wayland compositor: the display, the globals it
// offers, and every wait on it, each bounded and giving up when the program
// is being stopped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_registry;

namespace vrisk::host::wayland_client {

class Connection {
public:
    // Connects to the compositor WAYLAND_DISPLAY names and reads its globals;
    // throws host::Error when it cannot.
    Connection();
    // A stalled compositor that has not read all we sent gets it when it
    // goes on: a copy of the process holds the connection open until then
    // (host::HoldOpenUntilRead), for kHoldOpenMs at most.
    ~Connection();
    static constexpr std::uint32_t kHoldOpenMs = 10000;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    wl_display* display() const { return display_; }
    // The display's name, for messages.
    const std::string& name() const { return name_; }

    // Whether the compositor offers a global of this interface.
    bool Offers(const wl_interface& interface) const;
    // Binds the first global of the interface, at its version or `maxVersion`,
    // whichever is lower; null when there is none. `version` gets the one bound.
    void* Bind(const wl_interface& interface, std::uint32_t maxVersion, std::uint32_t* version = nullptr);

    // Sends what is buffered and handles every event that has come, without
    // waiting.
    void Drain();
    // A round trip: the compositor has handled every request sent so far, and
    // every event it sent before answering has been handled here. False when
    // the program is being stopped first (with `stopAware`); throws
    // host::Error when no answer comes within `limitMs`. A compositor that
    // left one unanswered counts as stalled from then on: later round trips
    // send what is buffered and throw at once, so that a run ends within one
    // limit of the stall, its key-ups queued behind what went before.
    bool RoundTrip(std::uint32_t limitMs, bool stopAware = true);
    // When the last round trip was answered (the epoch before the first):
    // every event the compositor sent before then has been handled.
    std::chrono::steady_clock::time_point LastAnswer() const { return lastAnswer_; }
    // Handles events until `done` holds, at most `limitMs` (not at all for a
    // stalled compositor), looking at host::StopWanted between; returns
    // whether it holds.
    bool WaitUntil(const std::function<bool()>& done, std::uint32_t limitMs);

private:
    struct Global {
        std::uint32_t name;
        std::string interface;
        std::uint32_t version;
    };
    static void OnGlobal(void* self, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version);
    static void OnGlobalRemove(void* self, wl_registry*, std::uint32_t name);
    // Waits at most `timeoutMs` for events, reads and handles them.
    void DispatchFor(int timeoutMs);
    // Throws host::Error with the reason the connection failed.
    [[noreturn]] void Fail();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    std::string name_;
    // Why the compositor counts as stalled; empty while it answers.
    std::string stalled_;
    std::vector<Global> globals_;
    std::chrono::steady_clock::time_point lastAnswer_{};
};

}  // namespace vrisk::host::wayland_client
