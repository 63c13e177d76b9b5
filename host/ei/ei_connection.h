#pragma once
// One client connection to an EIS server (a compositor's emulated input),
// over an fd the desktop handed out: the keyboard device it offers, its
// keymap, key events in frames, and the round trip that tells every event
// before it was taken. Every wait is bounded; the waits a run makes give up
// on a stop, those that let go of keys on the way out do not.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct ei;
struct ei_device;
struct ei_event;
struct ei_log_context;

namespace vrisk::host::ei {

struct Library;

class Connection {
public:
    using Clock = std::chrono::steady_clock;

    // Takes `fd` (closed however this ends), connects as `name`, binds the
    // keyboard of the first seat that offers one and waits until its device
    // is resumed, at most `readyWithinMs`. Throws host::Error saying what did
    // not come (and libei's own words where it had some).
    Connection(const Library& library, int fd, const std::string& name, std::uint32_t readyWithinMs);
    // Stops emulating, closes the device and disconnects; never throws.
    // Keys still down are the caller's to let go first.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The keyboard's keymap (XKB text) and a serial that changes whenever
    // the server replaces the device (mutter does when the layout changes).
    const std::string& Keymap() const { return keymap_; }
    std::uint32_t KeymapSerial() const { return keymapSerial_; }
    // The device's name, as the server gave it.
    const std::string& DeviceName() const { return deviceName_; }
    // When the device was last resumed: keys sent just after may be lost.
    Clock::time_point ResumedAt() const { return resumedAt_; }

    // One key by its evdev code, in a frame of its own. A paused or replaced
    // device is waited for, at most `resumeWithinMs` (stop-aware only for a
    // press: a release must reach the desktop). Throws host::Error when the
    // server has ended the connection or brought no device back in time.
    void Key(std::uint32_t evdev, bool down, std::uint32_t resumeWithinMs);
    // Sends a ping and waits for its pong, at most `limitMs`: the server has
    // then taken every event sent before. False when a stop came first
    // (with `stopAware`); throws host::Error when none came in time or the
    // connection has ended.
    bool Sync(std::uint32_t limitMs, bool stopAware);
    // Reads what the server sent, without waiting; throws host::Error when
    // it has ended the connection.
    void Check();

private:
    void Pump(int waitMs);
    void Handle(struct ei_event* event);
    // Handles events until `done` or `deadline`; false when out of time or
    // (with `stopAware`) stopped.
    bool WaitFor(const std::function<bool()>& done, Clock::time_point deadline, bool stopAware);
    std::string Why(const std::string& what) const;
    void ThrowIfGone(const std::string& what) const;

    static void OnLog(struct ei* context, int priority, const char* message, struct ei_log_context* where);

    const Library& lib_;
    struct ei* context_ = nullptr;
    struct ei_device* device_ = nullptr;
    bool connected_ = false;
    bool gone_ = false;
    bool bound_ = false;
    bool resumed_ = false;
    bool emulating_ = false;
    std::uint32_t sequence_ = 0;
    std::uint64_t lastPong_ = 0;
    std::string keymap_;
    std::uint32_t keymapSerial_ = 0;
    std::string deviceName_;
    Clock::time_point resumedAt_{};
    std::string problem_;  // libei's last warning or error
    bool debug_ = false;
};

}  // namespace vrisk::host::ei
