#include "host/x11/stall_watch.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <X11/extensions/XTest.h>
#include <xcb/xcbext.h>

#include "host/errors.h"
#include "host/exit_status.h"
#include "host/posix/standard_error.h"

namespace vrisk::host::x11 {
namespace {

// What vrisk ends with when its desktop failed under it.
constexpr int kDesktopFailedStatus = StatusCode(ExitStatus::Unreachable);
// How long the keys' release may take on the way out, at most.
constexpr auto kReleaseLimit = std::chrono::milliseconds(500);
// How long the connection is held open for a stopped server, at most.
constexpr long kHoldLimitMs = 10000;
constexpr auto kTick = std::chrono::milliseconds(50);

std::uint64_t NowUs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

[[noreturn]] void EndProcess(const std::string& message) noexcept {
    WriteLineToStandardError("vrisk: " + message);
    _exit(kDesktopFailedStatus);
}

int OnLostConnection(Display* display) noexcept {
    EndProcess(std::string("lost the connection to the X display ") + DisplayString(display));
}

long MonotonicMs() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void SleepMs(long ms) noexcept {
    const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// A server woken from a stop closes a client that has gone without reading
// what it sent, key-ups included: a copy of the process keeps the connection
// open until the server has read it all, for kHoldLimitMs at most, holding
// nothing else (no output, no terminal). After fork in a threaded process
// the copy makes system calls only.
void HoldOpenForTheServer(int fd) noexcept {
    const pid_t child = fork();
    if (child != 0) return;
    for (int other = 0; other < 1024; ++other)
        if (other != fd) close(other);
    setsid();
    const long until = MonotonicMs() + kHoldLimitMs;
    while (MonotonicMs() < until) {
        int unread = 0;
        if (ioctl(fd, SIOCOUTQ, &unread) != 0 || unread == 0) {
            SleepMs(100);  // read, and handled with the next dispatch
            break;
        }
        SleepMs(20);
    }
    _exit(0);
}

}  // namespace

StallWatch::StallWatch(Display* display) : display_(display), name_(DisplayString(display)) {
    // Xlib is thread-safe once XInitThreads has run (libX11 1.8 runs it as
    // it loads; Connection calls it before opening the display too): the
    // last resort's key-ups go out from this thread.
    own_ = xcb_connect(name_.c_str(), nullptr);
    if (xcb_connection_has_error(own_)) {
        xcb_disconnect(own_);
        throw host::Error("cannot open a second connection to the X display " + name_);
    }
    thread_ = std::thread([this] { Run(); });
}

StallWatch::~StallWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    xcb_disconnect(own_);
}

StallWatch::Busy::Busy(StallWatch& watch) : watch_(watch) {
    if (watch_.depth_++ == 0) watch_.busySinceUs_.store(NowUs(), std::memory_order_release);
}

StallWatch::Busy::~Busy() {
    if (--watch_.depth_ == 0) watch_.busySinceUs_.store(0, std::memory_order_release);
}

void StallWatch::KeyDown(unsigned keycode) noexcept {
    if (keycode < 256) down_[keycode / 64].fetch_or(std::uint64_t{1} << (keycode % 64), std::memory_order_release);
}

void StallWatch::KeyUp(unsigned keycode) noexcept {
    if (keycode < 256)
        down_[keycode / 64].fetch_and(~(std::uint64_t{1} << (keycode % 64)), std::memory_order_release);
}

void StallWatch::Run() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, kTick, [this] { return stopping_; });
        if (stopping_) return;
        const std::uint64_t since = busySinceUs_.load(std::memory_order_acquire);
        if (since == 0 || NowUs() - since < std::uint64_t{kLookAfterMs} * 1000u) continue;
        lock.unlock();
        const Answer answer = Ask();
        lock.lock();
        if (answer == Answer::Answered || answer == Answer::Stopping || stopping_) continue;
        // The back end came back meanwhile: it is not stuck on the server.
        if (busySinceUs_.load(std::memory_order_acquire) == 0) continue;
        GiveUp(answer);
    }
}

StallWatch::Answer StallWatch::Ask() noexcept {
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(own_);
    if (xcb_flush(own_) <= 0) return Answer::Lost;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallLimitMs);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(own_, cookie.sequence, &reply, &error) != 0) {
            std::free(reply);
            std::free(error);
            return Answer::Answered;
        }
        if (xcb_connection_has_error(own_)) return Answer::Lost;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return Answer::Silent;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return Answer::Stopping;
        }
        const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                                       std::chrono::milliseconds(1),
                                   std::chrono::milliseconds(kTick));
        pollfd fd{xcb_get_file_descriptor(own_), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(wait.count()));
    }
}

void StallWatch::LetGoOfKeys() noexcept {
    bool any = false;
    for (unsigned word = 0; word < down_.size(); ++word) {
        const std::uint64_t bits = down_[word].load(std::memory_order_acquire);
        for (unsigned bit = 0; bit < 64; ++bit)
            if ((bits >> bit) & 1u) {
                XTestFakeKeyEvent(display_, word * 64 + bit, False, CurrentTime);
                any = true;
            }
    }
    // Into the socket, behind what the stuck call sent; nothing waits for
    // the server, which takes them in order when it goes on.
    if (any) XFlush(display_);
}

void StallWatch::GiveUp(Answer answer) noexcept {
    if (answer == Answer::Lost) EndProcess("lost the connection to the X display " + name_);
    WriteLineToStandardError("vrisk: the X display " + name_ + " did not answer for " +
                             std::to_string(kStallLimitMs / 1000) + " s: giving up");
    // The release may block in its turn (a buffer full to a stopped
    // server): it gets a moment, and the process ends whatever it did.
    std::atomic<bool> released{false};
    try {
        std::thread([this, &released] {
            LetGoOfKeys();
            released.store(true, std::memory_order_release);
        }).detach();
    } catch (...) {
    }
    const auto until = std::chrono::steady_clock::now() + kReleaseLimit;
    while (!released.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (released.load(std::memory_order_acquire)) HoldOpenForTheServer(ConnectionNumber(display_));
    _exit(kDesktopFailedStatus);
}

void HandleLostConnections() { XSetIOErrorHandler(OnLostConnection); }

}  // namespace vrisk::host::x11
