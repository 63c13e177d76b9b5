#pragma once
// libei, the client library of the emulated-input protocol (EIS), loaded at
// run time: the one program runs where the library is (Debian 13 and
// later desktops) and where it is not (Debian 12). The few functions vrisk
// uses are declared here from libei's documented interface, as a table of
// pointers filled from libei.so.1.

#include <cstddef>
#include <cstdint>
#include <string>

struct ei;
struct ei_seat;
struct ei_device;
struct ei_event;
struct ei_keymap;
struct ei_ping;
struct ei_log_context;

namespace vrisk::host::ei {

// libei's enums are plain ints on the C interface; the values vrisk reads.
inline constexpr int kCapKeyboard = 1 << 2;
inline constexpr int kKeymapXkb = 1;
inline constexpr int kEventConnect = 1;
inline constexpr int kEventDisconnect = 2;
inline constexpr int kEventSeatAdded = 3;
inline constexpr int kEventSeatRemoved = 4;
inline constexpr int kEventDeviceAdded = 5;
inline constexpr int kEventDeviceRemoved = 6;
inline constexpr int kEventDevicePaused = 7;
inline constexpr int kEventDeviceResumed = 8;
inline constexpr int kEventPong = 90;
inline constexpr int kLogDebug = 10;
inline constexpr int kLogInfo = 20;
inline constexpr int kLogWarning = 30;
inline constexpr int kLogError = 40;

using LogHandler = void (*)(struct ei* context, int priority, const char* message, struct ei_log_context* where);

struct Library {
    struct ei* (*new_sender)(void* userData);
    struct ei* (*unref)(struct ei* context);
    void* (*get_user_data)(struct ei* context);
    void (*configure_name)(struct ei* context, const char* name);
    int (*setup_backend_fd)(struct ei* context, int fd);
    int (*get_fd)(struct ei* context);
    void (*dispatch)(struct ei* context);
    struct ei_event* (*get_event)(struct ei* context);
    std::uint64_t (*now)(struct ei* context);
    void (*disconnect)(struct ei* context);
    void (*log_set_handler)(struct ei* context, LogHandler handler);
    void (*log_set_priority)(struct ei* context, int priority);

    struct ei_event* (*event_unref)(struct ei_event* event);
    int (*event_get_type)(struct ei_event* event);
    struct ei_seat* (*event_get_seat)(struct ei_event* event);
    struct ei_device* (*event_get_device)(struct ei_event* event);
    struct ei_ping* (*event_pong_get_ping)(struct ei_event* event);

    bool (*seat_has_capability)(struct ei_seat* seat, int capability);
    void (*seat_bind_capabilities)(struct ei_seat* seat, ...);

    struct ei_device* (*device_ref)(struct ei_device* device);
    struct ei_device* (*device_unref)(struct ei_device* device);
    bool (*device_has_capability)(struct ei_device* device, int capability);
    const char* (*device_get_name)(struct ei_device* device);
    struct ei_keymap* (*device_keyboard_get_keymap)(struct ei_device* device);
    void (*device_start_emulating)(struct ei_device* device, std::uint32_t sequence);
    void (*device_stop_emulating)(struct ei_device* device);
    void (*device_keyboard_key)(struct ei_device* device, std::uint32_t keycode, bool isPress);
    void (*device_frame)(struct ei_device* device, std::uint64_t timeUs);
    void (*device_close)(struct ei_device* device);

    int (*keymap_get_type)(struct ei_keymap* keymap);
    int (*keymap_get_fd)(struct ei_keymap* keymap);
    std::size_t (*keymap_get_size)(struct ei_keymap* keymap);

    struct ei_ping* (*new_ping)(struct ei* context);
    void (*ping)(struct ei_ping* ping);
    struct ei_ping* (*ping_unref)(struct ei_ping* ping);
    std::uint64_t (*ping_get_id)(struct ei_ping* ping);
};

// libei.so.1, loaded once and kept for the process's life; null when it
// cannot be (not installed, or older than 1.3.901, the first with the
// ping vrisk confirms its keys with), with why in `why`.
const Library* Load(std::string* why);

// Whether libei is to be used: VRISK_LIBEI=0 says never, 1 always (its
// absence is then an error), unset or anything else where it is there.
enum class Use { Never, Always, WhereThere };
Use Wanted();

}  // namespace vrisk::host::ei
