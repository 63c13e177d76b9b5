#include "host/wayland_client/seat.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <wayland-client.h>

#include "host/errors.h"
#include "host/wayland_client/connection.h"

namespace vrisk::host::wayland_client {
namespace {

// Version 7: the keymap's memory must be mapped privately. Nothing later is needed.
constexpr std::uint32_t kSeatVersion = 7;
constexpr std::uint32_t kReleaseSince = 3;
constexpr std::uint32_t kKeymapWithinMs = 1000;
// A keymap text larger than this is no keymap.
constexpr std::uint32_t kKeymapLimit = 16u << 20;

// The keyboard's other events go to the focused client: never to us, who
// have no surface of our own.
void OnEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void OnLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void OnKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void OnModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void OnName(void*, wl_seat*, const char*) {}

}  // namespace

Seat::Seat(Connection& wl) {
    seat_ = static_cast<wl_seat*>(wl.Bind(wl_seat_interface, kSeatVersion, &version_));
    if (seat_ == nullptr) throw host::Error("the Wayland desktop has no seat");
    static const wl_seat_listener listener = {OnCapabilities, OnName};
    wl_seat_add_listener(seat_, &listener, this);
    // The capabilities, then (from the keyboard they make us ask for) the keymap.
    wl.RoundTrip(kKeymapWithinMs);
    if (keyboard_ != nullptr) wl.RoundTrip(kKeymapWithinMs);
}

Seat::~Seat() {
    if (keyboard_ != nullptr) {
        if (version_ >= kReleaseSince) wl_keyboard_release(keyboard_);
        else wl_keyboard_destroy(keyboard_);
    }
    if (version_ >= WL_SEAT_RELEASE_SINCE_VERSION) wl_seat_release(seat_);
    else wl_seat_destroy(seat_);
}

void Seat::OnCapabilities(void* self, wl_seat* seat, std::uint32_t capabilities) {
    auto* s = static_cast<Seat*>(self);
    s->capabilities_ = capabilities;
    // A keyboard that comes later (vrisk's own) is kept for its repeat settings.
    if (s->keyboard_ != nullptr || (capabilities & kKeyboardCapability) == 0) return;
    s->keyboard_ = wl_seat_get_keyboard(seat);
    static const wl_keyboard_listener listener = {OnKeymap, OnEnter, OnLeave, OnKey, OnModifiers, OnRepeatInfo};
    wl_keyboard_add_listener(s->keyboard_, &listener, self);
}

void Seat::OnKeymap(void* self, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    auto* s = static_cast<Seat*>(self);
    const bool wanted = !s->frozen_ && !s->userKeymap_ && format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 &&
                        size > 0 && size <= kKeymapLimit;
    if (wanted) {
        void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) {
            try {
                // The text ends at its NUL, which the size counts.
                const char* text = static_cast<const char*>(data);
                s->userKeymap_ = std::string(text, strnlen(text, size));
            } catch (...) {
                // Out of memory: as if the seat had sent none.
            }
            munmap(data, size);
        }
    }
    close(fd);
}

void Seat::OnRepeatInfo(void* self, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
    auto* s = static_cast<Seat*>(self);
    s->repeatDelayMs_ = rate <= 0 ? 0u : static_cast<std::uint32_t>(delay < 0 ? 0 : delay);
}

}  // namespace vrisk::host::wayland_client
