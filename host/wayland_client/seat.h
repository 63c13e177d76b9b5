#pragma once
// The seat vrisk types on, and what its keyboard tells every client: the
// keymap of the keyboard in use (the user's layout) and its repeat settings.

#include <cstdint>
#include <optional>
#include <string>

struct wl_keyboard;
struct wl_seat;

namespace vrisk::host::wayland_client {

class Connection;

class Seat {
public:
    // Binds the compositor's first seat and, if it has a keyboard, reads its
    // keymap; throws host::Error when there is no seat.
    explicit Seat(Connection& wl);
    ~Seat();
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;

    wl_seat* seat() const { return seat_; }
    bool HasKeyboard() const { return (capabilities_ & kKeyboardCapability) != 0; }

    // The text of the first keymap the seat's keyboard sent, when it sent
    // one before vrisk's own keyboard joined the seat (call Freeze then).
    const std::optional<std::string>& UserKeymap() const { return userKeymap_; }
    // From now on a keymap that comes is vrisk's own, not the user's.
    void Freeze() { frozen_ = true; }

    // The delay before the seat's clients repeat a key held down, in ms: 0
    // when they do not repeat; nullopt until the seat has said.
    std::optional<std::uint32_t> RepeatDelayMs() const { return repeatDelayMs_; }

private:
    static constexpr std::uint32_t kKeyboardCapability = 2;  // WL_SEAT_CAPABILITY_KEYBOARD

    static void OnCapabilities(void* self, wl_seat*, std::uint32_t capabilities);
    static void OnKeymap(void* self, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size);
    static void OnRepeatInfo(void* self, wl_keyboard*, std::int32_t rate, std::int32_t delay);

    wl_seat* seat_ = nullptr;
    std::uint32_t version_ = 0;
    wl_keyboard* keyboard_ = nullptr;
    std::uint32_t capabilities_ = 0;
    bool frozen_ = false;
    std::optional<std::string> userKeymap_;
    std::optional<std::uint32_t> repeatDelayMs_;
};

}  // namespace vrisk::host::wayland_client
