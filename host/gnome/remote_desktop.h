#pragma once
// Keys through the desktop's remote-desktop service: a session that, once
// started, types through the session's own layout. Two kinds: mutter's own
// (org.gnome.Mutter.RemoteDesktop) and the xdg-desktop-portal's, which asks
// the user first.

#include <cstdint>
#include <string>

namespace vrisk::host::gnome {

class RemoteDesktop {
public:
    virtual ~RemoteDesktop() = default;

    // A key by its evdev code (the keymap's keycode less 8), down or up.
    virtual void Keycode(std::uint32_t evdev, bool down) = 0;
    // A key by its keysym: the desktop presses the key of the current
    // layout that has it, with the level's Shift or AltGr. A keysym the
    // layout has not is dropped.
    virtual void Keysym(std::uint32_t keysym, bool down) = 0;

    // Which service and session it is, in a few words.
    virtual std::string Description() const = 0;
};

}  // namespace vrisk::host::gnome
