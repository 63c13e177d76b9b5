#include "host/ei/ei_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace vrisk::host::ei {
namespace {

// The soname of libei 1.x: its interface is stable within it.
constexpr const char* kSoname = "libei.so.1";

struct Loaded {
    Library library{};
    bool ok = false;
    std::string why;
};

// Fills `slot` from the library, or says which function is missing.
template <typename Pointer>
bool Take(void* handle, const char* name, Pointer& slot, std::string& why) {
    void* found = dlsym(handle, name);
    if (found == nullptr) {
        if (why.empty()) why = std::string(kSoname) + " has no " + name + " (libei 1.3.901 or later is needed)";
        return false;
    }
    slot = reinterpret_cast<Pointer>(found);
    return true;
}

Loaded LoadOnce() {
    Loaded loaded;
    // RTLD_LOCAL: its symbols stay out of the way of everything else's.
    void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        loaded.why = std::string("libei is not installed (") + (error != nullptr ? error : kSoname) + ")";
        return loaded;
    }
    Library& l = loaded.library;
    std::string& why = loaded.why;
    bool ok = true;
    ok &= Take(handle, "ei_new_sender", l.new_sender, why);
    ok &= Take(handle, "ei_unref", l.unref, why);
    ok &= Take(handle, "ei_get_user_data", l.get_user_data, why);
    ok &= Take(handle, "ei_configure_name", l.configure_name, why);
    ok &= Take(handle, "ei_setup_backend_fd", l.setup_backend_fd, why);
    ok &= Take(handle, "ei_get_fd", l.get_fd, why);
    ok &= Take(handle, "ei_dispatch", l.dispatch, why);
    ok &= Take(handle, "ei_get_event", l.get_event, why);
    ok &= Take(handle, "ei_now", l.now, why);
    ok &= Take(handle, "ei_disconnect", l.disconnect, why);
    ok &= Take(handle, "ei_log_set_handler", l.log_set_handler, why);
    ok &= Take(handle, "ei_log_set_priority", l.log_set_priority, why);
    ok &= Take(handle, "ei_event_unref", l.event_unref, why);
    ok &= Take(handle, "ei_event_get_type", l.event_get_type, why);
    ok &= Take(handle, "ei_event_get_seat", l.event_get_seat, why);
    ok &= Take(handle, "ei_event_get_device", l.event_get_device, why);
    ok &= Take(handle, "ei_event_pong_get_ping", l.event_pong_get_ping, why);
    ok &= Take(handle, "ei_seat_has_capability", l.seat_has_capability, why);
    ok &= Take(handle, "ei_seat_bind_capabilities", l.seat_bind_capabilities, why);
    ok &= Take(handle, "ei_device_ref", l.device_ref, why);
    ok &= Take(handle, "ei_device_unref", l.device_unref, why);
    ok &= Take(handle, "ei_device_has_capability", l.device_has_capability, why);
    ok &= Take(handle, "ei_device_get_name", l.device_get_name, why);
    ok &= Take(handle, "ei_device_keyboard_get_keymap", l.device_keyboard_get_keymap, why);
    ok &= Take(handle, "ei_device_start_emulating", l.device_start_emulating, why);
    ok &= Take(handle, "ei_device_stop_emulating", l.device_stop_emulating, why);
    ok &= Take(handle, "ei_device_keyboard_key", l.device_keyboard_key, why);
    ok &= Take(handle, "ei_device_frame", l.device_frame, why);
    ok &= Take(handle, "ei_device_close", l.device_close, why);
    ok &= Take(handle, "ei_keymap_get_type", l.keymap_get_type, why);
    ok &= Take(handle, "ei_keymap_get_fd", l.keymap_get_fd, why);
    ok &= Take(handle, "ei_keymap_get_size", l.keymap_get_size, why);
    ok &= Take(handle, "ei_new_ping", l.new_ping, why);
    ok &= Take(handle, "ei_ping", l.ping, why);
    ok &= Take(handle, "ei_ping_unref", l.ping_unref, why);
    ok &= Take(handle, "ei_ping_get_id", l.ping_get_id, why);
    if (!ok) {
        dlclose(handle);
        return loaded;
    }
    // Kept open: the pointers are used until the process ends.
    loaded.ok = true;
    return loaded;
}

}  // namespace

const Library* Load(std::string* why) {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = LoadOnce(); });
    if (!loaded.ok && why != nullptr) *why = loaded.why;
    return loaded.ok ? &loaded.library : nullptr;
}

Use Wanted() {
    const char* value = std::getenv("VRISK_LIBEI");
    if (value == nullptr) return Use::WhereThere;
    const std::string v = value;
    if (v == "0") return Use::Never;
    if (v == "1") return Use::Always;
    return Use::WhereThere;
}

}  // namespace vrisk::host::ei
