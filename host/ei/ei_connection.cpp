#include "host/ei/ei_connection.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/ei/ei_library.h"
#include "host/errors.h"
#include "host/posix/standard_error.h"
#include "host/system.h"

namespace vrisk::host::ei {
namespace {

using Clock = std::chrono::steady_clock;

// The largest keymap taken (mutter's and KWin's are some 65 KB).
constexpr std::size_t kMostKeymapBytes = 4u << 20;

Clock::time_point After(std::uint32_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// A write to a socket the server has closed raises SIGPIPE where the sender
// does not ask otherwise (libei 1.3.901 does, with MSG_NOSIGNAL; older ones
// are not known to): within libei's calls the signal is held back on this
// thread and, if one came of them, taken, so that it never ends the program.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
    }
    ~SigpipeHeld() {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec none{0, 0};
            while (sigtimedwait(&pipe, nullptr, &none) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t previous_{};
    bool wasPending_ = false;
};

bool DebugWanted() {
    const char* debug = std::getenv("VRISK_DEBUG");
    return debug != nullptr && *debug != '\0' && std::string(debug) != "0";
}

// The keymap behind the device's fd, as text.
std::string ReadKeymap(const Library& lib, struct ei_device* device) {
    struct ei_keymap* keymap = lib.device_keyboard_get_keymap(device);
    if (keymap == nullptr || lib.keymap_get_type(keymap) != kKeymapXkb) return {};
    const int fd = lib.keymap_get_fd(keymap);
    const std::size_t size = lib.keymap_get_size(keymap);
    if (fd < 0 || size == 0 || size > kMostKeymapBytes) return {};
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return {};
    std::string text(static_cast<const char*>(mapped), size);
    munmap(mapped, size);
    // The text ends with a NUL, as a Wayland keymap does.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace

// --- libei's log ---

// libei's words go nowhere of their own: warnings and errors are kept for
// the error that tells the user what failed, and with VRISK_DEBUG every
// line goes to standard error. Nothing may leave through libei.
void Connection::OnLog(struct ei* context, int priority, const char* message, struct ei_log_context*) {
    try {
        const Library* lib = Load(nullptr);
        if (lib == nullptr || message == nullptr) return;
        auto* self = static_cast<Connection*>(lib->get_user_data(context));
        std::string text = message;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (self != nullptr && priority >= kLogWarning) self->problem_ = text;
        if (self != nullptr && self->debug_) WriteLineToStandardError("vrisk: libei: " + text);
    } catch (...) {
    }
}

// --- the connection ---

Connection::Connection(const Library& library, int fd, const std::string& name, std::uint32_t readyWithinMs)
    : lib_(library), debug_(DebugWanted()) {
    const SigpipeHeld held;
    context_ = lib_.new_sender(this);
    if (context_ == nullptr) {
        close(fd);
        throw host::Error("libei cannot make a sender");
    }
    lib_.log_set_handler(context_, OnLog);
    // Its debug level traces every message of the protocol: too much.
    lib_.log_set_priority(context_, debug_ ? kLogInfo : kLogWarning);
    lib_.configure_name(context_, name.c_str());
    try {
        // libei owns the fd from here on, and closes it with the context.
        if (const int r = lib_.setup_backend_fd(context_, fd); r < 0)
            throw host::Error(Why("libei cannot take the desktop's EIS connection (" + std::string(std::strerror(-r)) +
                                  ")"));
        const bool ready = WaitFor([&] { return gone_ || (device_ != nullptr && resumed_); }, After(readyWithinMs),
                                   true);
        if (!ready && host::StopWanted()) throw host::Error("stopped while connecting to the desktop's EIS");
        ThrowIfGone("connecting to the desktop's EIS");
        if (!ready) {
            const std::string missing = !connected_ ? "no answer to vrisk's connection"
                                        : !bound_   ? "no seat with a keyboard"
                                        : device_ == nullptr ? "no keyboard on the seat"
                                                             : "the keyboard was not resumed";
            throw host::Error(Why("the desktop's EIS gave " + missing + " within " + std::to_string(readyWithinMs) +
                                  " ms"));
        }
        if (keymap_.empty()) throw host::Error("the desktop's EIS keyboard has no XKB keymap");
    } catch (...) {
        if (device_ != nullptr) lib_.device_unref(device_);
        device_ = nullptr;
        lib_.unref(context_);
        context_ = nullptr;
        throw;
    }
}

Connection::~Connection() {
    const SigpipeHeld held;
    if (device_ != nullptr) {
        if (emulating_ && !gone_) lib_.device_stop_emulating(device_);
        if (!gone_) lib_.device_close(device_);
        lib_.device_unref(device_);
        device_ = nullptr;
    }
    if (!gone_) {
        lib_.disconnect(context_);
        lib_.dispatch(context_);
    }
    // Events still queued are released with the context.
    lib_.unref(context_);
}

std::string Connection::Why(const std::string& what) const {
    return problem_.empty() ? what : what + " (libei: " + problem_ + ")";
}

void Connection::ThrowIfGone(const std::string& what) const {
    if (gone_) throw host::DesktopFailed(Why(what + ": the desktop ended vrisk's EIS connection"));
}

void Connection::Handle(struct ei_event* event) {
    const int type = lib_.event_get_type(event);
    switch (type) {
        case kEventConnect:
            connected_ = true;
            break;
        case kEventDisconnect:
            gone_ = true;
            resumed_ = false;
            break;
        case kEventSeatAdded:
            if (!bound_) {
                struct ei_seat* seat = lib_.event_get_seat(event);
                if (seat != nullptr && lib_.seat_has_capability(seat, kCapKeyboard)) {
                    lib_.seat_bind_capabilities(seat, kCapKeyboard, static_cast<void*>(nullptr));
                    bound_ = true;
                }
            }
            break;
        case kEventDeviceAdded: {
            struct ei_device* device = lib_.event_get_device(event);
            if (device_ == nullptr && device != nullptr && lib_.device_has_capability(device, kCapKeyboard)) {
                device_ = lib_.device_ref(device);
                keymap_ = ReadKeymap(lib_, device_);
                ++keymapSerial_;
                const char* deviceName = lib_.device_get_name(device_);
                deviceName_ = deviceName != nullptr ? deviceName : "";
                resumed_ = emulating_ = false;
            }
            break;
        }
        case kEventDeviceRemoved:
            if (device_ != nullptr && lib_.event_get_device(event) == device_) {
                // Its keys went up with it, on the server's side.
                lib_.device_unref(device_);
                device_ = nullptr;
                resumed_ = emulating_ = false;
            }
            break;
        case kEventDevicePaused:
            if (device_ != nullptr && lib_.event_get_device(event) == device_) resumed_ = emulating_ = false;
            break;
        case kEventDeviceResumed:
            if (device_ != nullptr && lib_.event_get_device(event) == device_) {
                resumed_ = true;
                resumedAt_ = Clock::now();
                lib_.device_start_emulating(device_, ++sequence_);
                emulating_ = true;
            }
            break;
        case kEventPong:
            if (struct ei_ping* ping = lib_.event_pong_get_ping(event)) lastPong_ = lib_.ping_get_id(ping);
            break;
        default:
            break;
    }
}

void Connection::Pump(int waitMs) {
    if (gone_) return;
    pollfd p{lib_.get_fd(context_), POLLIN, 0};
    if (waitMs > 0 && poll(&p, 1, waitMs) < 0 && errno != EINTR) return;
    lib_.dispatch(context_);
    while (struct ei_event* event = lib_.get_event(context_)) {
        Handle(event);
        lib_.event_unref(event);
    }
}

bool Connection::WaitFor(const std::function<bool()>& done, Clock::time_point deadline, bool stopAware) {
    for (;;) {
        Pump(0);
        if (done()) return true;
        if (stopAware && host::StopWanted()) return false;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        Pump(static_cast<int>(std::min<long long>(left, host::kStopCheckMs)));
        if (done()) return true;
    }
}

void Connection::Check() {
    const SigpipeHeld held;
    Pump(0);
    ThrowIfGone("typing");
}

void Connection::Key(std::uint32_t evdev, bool down, std::uint32_t resumeWithinMs) {
    const SigpipeHeld held;
    Pump(0);
    ThrowIfGone("typing");
    if (device_ == nullptr || !resumed_) {
        const bool back = WaitFor([&] { return gone_ || (device_ != nullptr && resumed_); }, After(resumeWithinMs),
                                  down);
        if (!back && down && host::StopWanted()) return;  // no key goes down after a stop
        ThrowIfGone("typing");
        if (!back) {
            // A release to a device that has gone is no longer needed.
            if (!down) return;
            throw host::DesktopFailed(Why("the desktop's EIS keyboard did not come back within " +
                                          std::to_string(resumeWithinMs) + " ms"));
        }
    }
    lib_.device_keyboard_key(device_, evdev, down);
    lib_.device_frame(device_, lib_.now(context_));
    Pump(0);
    ThrowIfGone("typing");
}

bool Connection::Sync(std::uint32_t limitMs, bool stopAware) {
    const SigpipeHeld held;
    ThrowIfGone("waiting for the desktop to take vrisk's keys");
    struct ei_ping* ping = lib_.new_ping(context_);
    if (ping == nullptr) throw host::Error("libei cannot make a ping");
    const std::uint64_t id = lib_.ping_get_id(ping);
    lib_.ping(ping);
    const bool came = WaitFor([&] { return gone_ || lastPong_ == id; }, After(limitMs), stopAware);
    lib_.ping_unref(ping);
    if (!came && stopAware && host::StopWanted()) return false;
    ThrowIfGone("waiting for the desktop to take vrisk's keys");
    if (!came)
        throw host::DesktopFailed(
            Why("the desktop did not confirm vrisk's keys within " + std::to_string(limitMs) + " ms"));
    return true;
}

}  // namespace vrisk::host::ei
