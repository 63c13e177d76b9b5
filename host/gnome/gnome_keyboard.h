#pragma once
// The keyboard half of the GNOME back end: keys go to the remote-desktop
// session as evdev codes, read against the layout GNOME types with now (its
// current input source, compiled here as mutter compiles it). Characters on
// a key's higher levels (AltGr's) are typed with the layout's own modifier
// keys; characters the layout lacks cannot be typed: the session has no
// keymap of ours to bind them to.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "host/types.h"
#include "host/xkb/key_tables.h"

namespace vrisk::host::gnome {

class RemoteDesktop;

// An XKB layout as GNOME names it.
struct LayoutNames {
    std::string layout;
    std::string variant;
    std::string options;
};

class GnomeKeyboard {
public:
    // Throws host::Error when xkbcommon cannot compile the layout.
    GnomeKeyboard(RemoteDesktop& desktop, const LayoutNames& names);
    // Lets go of every key still down.
    ~GnomeKeyboard();
    GnomeKeyboard(const GnomeKeyboard&) = delete;
    GnomeKeyboard& operator=(const GnomeKeyboard&) = delete;

    // A virtual key down or up; one the layout has no key for goes as its
    // keysym (the desktop may have it), one with no keysym sends nothing. A
    // key comes up the way it went down.
    void SendVirtualKey(std::uint8_t vk, bool up, bool extended);
    // A character on a higher level of a key (AltGr's), down or up.
    void SendCharacter(char32_t character, bool up);
    // Whether the layout types the character on a level above the first two,
    // with level keys it has.
    bool HasOnHigherLevel(char32_t character) const;

    KeyCode KeyScan(char32_t character) const { return tables_.KeyScan(character); }
    std::uint8_t ScanCode(std::uint8_t vk) const;

    // The layout, in words ("de", "fr(azerty)").
    std::string LayoutName() const;

    // Every key still down goes up (the modifiers of a character last).
    void ReleaseAll() noexcept;

private:
    struct KeymapDeleter {
        void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
    };
    // How a key went down: on a keycode, or as a keysym.
    struct Press {
        bool byKeysym = false;
        std::uint32_t code = 0;  // keycode (xkb's) or keysym
        std::vector<xkb_keycode_t> modifiers;  // pressed for a character, let go after it
    };

    void Down(const Press& press);
    void Up(const Press& press);

    RemoteDesktop& desktop_;
    LayoutNames names_;
    xkb_context* context_ = nullptr;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap_;
    xkb::KeyTables tables_;
    std::map<std::pair<std::uint8_t, bool>, Press> vkDown_;
    std::map<char32_t, Press> characterDown_;
    std::multiset<xkb_keycode_t> keycodesDown_;
};

}  // namespace vrisk::host::gnome
