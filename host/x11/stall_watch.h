#pragma once
// An X server that stops answering (stopped, frozen, swapped out) leaves
// Xlib waiting for a reply for ever, and a run would hang with it. A thread
// of its own, on a connection of its own, asks the server whether it answers
// while the back end is at work on the main connection; when it has not for
// kStallLimitMs, the process ends: the keys the back end holds are let go on
// the main connection, behind everything sent before them (so that they come
// last when the server goes on), the cause goes to standard error, and the
// process exits with a failure status. A server that closed that connection
// (it died) ends the process the same way, without the keys.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace vrisk::host::x11 {

// How long the server may leave a question unanswered while the back end
// waits on it, and how long the back end must have been at work before the
// watch asks: a run ends at most about kStallLimitMs + kLookAfterMs + one
// tick after the server stopped answering it.
inline constexpr std::uint32_t kStallLimitMs = 2000;
inline constexpr std::uint32_t kLookAfterMs = 100;

class StallWatch {
public:
    // Opens its own connection to the display `display` was opened on.
    explicit StallWatch(Display* display);
    // Stops the thread; nothing more is watched.
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // Marks the back end at work on the main connection while it lives
    // (nested ones count as the outermost).
    class Busy {
    public:
        explicit Busy(StallWatch& watch);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        StallWatch& watch_;
    };

    // An XTest press of `keycode` is about to go out / its release went out.
    void KeyDown(unsigned keycode) noexcept;
    void KeyUp(unsigned keycode) noexcept;

private:
    enum class Answer { Answered, Silent, Lost, Stopping };
    void Run() noexcept;
    Answer Ask() noexcept;
    [[noreturn]] void GiveUp(Answer answer) noexcept;
    void LetGoOfKeys() noexcept;

    Display* display_;
    std::string name_;
    xcb_connection_t* own_ = nullptr;
    // When the outermost Busy began (microseconds on the steady clock), 0
    // while the back end is not at work; and how deep Busy is nested (the UI
    // thread's alone).
    std::atomic<std::uint64_t> busySinceUs_{0};
    int depth_ = 0;
    // Keycodes pressed and not released, a bit each.
    std::array<std::atomic<std::uint64_t>, 4> down_{};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Xlib's handler for a connection the server broke (process-wide, every
// display): the cause on standard error and the exit, never a return into
// Xlib, whose default would end the process with its own words.
void HandleLostConnections();

}  // namespace vrisk::host::x11
