#pragma once
// The keyboard half of the GNOME back end: keys go to the remote-desktop
// session as evdev codes, read against the layout GNOME types with now (its
// current input source, compiled here as mutter compiles it). Characters on
// a key's higher levels (AltGr's) are typed with the layout's own modifier
// keys; characters the layout lacks cannot be typed: the session has no
// keymap of ours to bind them to.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "host/posix/desktop_keyboard.h"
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

class GnomeKeyboard final : public DesktopKeyboard {
public:
    // The layout GNOME names, and the delay before it repeats a key held
    // down (0: it does not). `settle` is called before every event that
    // changes the modifier state (a modifier or lock key, or a key sent as a
    // keysym, which the desktop may type with modifiers of its own): GNOME's
    // input method must have passed every earlier key on by then. Throws
    // host::Error when xkbcommon cannot compile the layout.
    GnomeKeyboard(RemoteDesktop& desktop, const LayoutNames& names, std::uint32_t repeatDelayMs,
                  std::function<void()> settle = {});
    // Lets go of every key still down.
    ~GnomeKeyboard() override;
    GnomeKeyboard(const GnomeKeyboard&) = delete;
    GnomeKeyboard& operator=(const GnomeKeyboard&) = delete;

    // A virtual key down or up; one the layout has no key for goes as its
    // keysym (the desktop may have it), one with no keysym sends nothing. A
    // key comes up the way it went down.
    void SendVirtualKey(std::uint8_t vk, bool up, bool extended) override;
    // A character on a higher level of a key (AltGr's), down or up.
    void SendCharacter(char32_t character, bool up) override;
    // Whether the layout types the character on a level above the first two,
    // with level keys it has. The session types through GNOME's keymap,
    // which vrisk cannot add keys to, so a character the layout lacks is a
    // key it lacks.
    bool TypesCharacter(char32_t character) override;

    KeyCode KeyScan(char32_t character) override { return tables_.KeyScan(character); }
    std::uint8_t ScanCode(std::uint8_t vk) override;
    std::uint32_t RepeatDelayMs() override { return repeatDelayMs_; }

    // Nothing to prepare: no key can be bound to a character GNOME's keymap lacks.
    void BeginKeyString(const std::u32string&, const std::vector<NamedKey>&) override {}
    void EndKeyString() noexcept override {}

    // Console mode: the key at this place (its evdev code) as it is; mutter
    // reads it through GNOME's layout, and a guest that reads keys by their
    // place applies its own.
    void SendPhysicalKey(PhysicalKey key, bool up) override;
    std::string PhysicalKeysUnavailable() override { return ""; }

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
    void SettleBefore(const Press& press);

    RemoteDesktop& desktop_;
    LayoutNames names_;
    std::uint32_t repeatDelayMs_;
    xkb_context* context_ = nullptr;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap_;
    xkb::KeyTables tables_;
    std::map<std::pair<std::uint8_t, bool>, Press> vkDown_;
    std::map<char32_t, Press> characterDown_;
    std::vector<xkb_keycode_t> physicalDown_;  // console mode's, in the order pressed
    std::multiset<xkb_keycode_t> keycodesDown_;
    std::function<void()> settle_;
    bool settleFailed_ = false;
    std::set<xkb_keycode_t> modifierKeys_;  // keys whose press or release changes the modifiers or the group
};

}  // namespace vrisk::host::gnome
