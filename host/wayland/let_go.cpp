#include "host/wayland/let_go.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <xkbcommon/xkbcommon.h>

#include "host/errors.h"
#include "host/wayland/virtual_keyboard.h"
#include "host/wayland_client/connection.h"
#include "host/wayland_client/seat.h"

namespace vrisk::host::wayland {
namespace {

struct Keymap {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    std::string text;
    Keymap() = default;
    ~Keymap() {
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;
};

// The keymap the focused client is left with: the seat's (the user's
// keyboard's, or the one the dead keyboard last sent), else the layout the
// environment names, as vrisk chooses its own.
void ReadKeymap(const wayland_client::Seat& seat, Keymap& out) {
    if (out.context == nullptr) throw host::Error("cannot start xkbcommon");
    if (const auto& text = seat.UserKeymap())
        out.keymap = xkb_keymap_new_from_string(out.context, text->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (out.keymap == nullptr) out.keymap = xkb_keymap_new_from_names(out.context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (out.keymap == nullptr) throw host::Error("cannot compile a keymap for the keeper's virtual keyboard");
    char* text = xkb_keymap_get_as_string(out.keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (text == nullptr) throw host::Error("cannot write the keymap for the keeper's virtual keyboard");
    out.text = text;
    std::free(text);
}

}  // namespace

void LetGoOfKeptKeys(const key_keeper::KeptKeys& kept) {
    wayland_client::Connection wl;
    wayland_client::Seat seat(wl);
    Keymap keymap;
    ReadKeymap(seat, keymap);
    VirtualKeyboard keyboard(wl, seat, keymap.keymap, keymap.text);
    for (const key_keeper::KeyRecord kc : kept.Held()) keyboard.Release(kc);
    // Its end announces no modifiers, and waits until the compositor has seen it.
}

}  // namespace vrisk::host::wayland
