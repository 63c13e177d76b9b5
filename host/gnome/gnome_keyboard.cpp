#include "host/gnome/gnome_keyboard.h"

#include <algorithm>
#include <exception>

#include "host/errors.h"
#include "host/gnome/remote_desktop.h"
#include "host/xkb/level_chords.h"
#include "host/xkb/vk_table.h"

namespace vrisk::host::gnome {
namespace {

// What mutter compiles a layout with.
constexpr const char* kRules = "evdev";
constexpr const char* kModel = "pc105+inet";
// evdev codes are the keymap's keycodes less this.
constexpr xkb_keycode_t kEvdevOffset = 8;

// The keys of the keymap whose press changes the modifiers or the group
// (Shift, AltGr, Control, the locks, a group switch), each tried alone.
std::set<xkb_keycode_t> ModifierKeys(xkb_keymap* keymap) {
    std::set<xkb_keycode_t> found;
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
        xkb_state* state = xkb_state_new(keymap);
        if (state == nullptr) continue;
        const auto changed = xkb_state_update_key(state, key, XKB_KEY_DOWN);
        if ((changed & (XKB_STATE_MODS_EFFECTIVE | XKB_STATE_LAYOUT_EFFECTIVE)) != 0) found.insert(key);
        xkb_state_unref(state);
    }
    return found;
}

}  // namespace

GnomeKeyboard::GnomeKeyboard(RemoteDesktop& desktop, const LayoutNames& names, std::uint32_t repeatDelayMs,
                             std::function<void()> settle)
    : desktop_(desktop),
      names_(names),
      repeatDelayMs_(repeatDelayMs),
      context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)),
      settle_(std::move(settle)) {
    if (context_ == nullptr) throw host::Error("cannot start xkbcommon");
    const xkb_rule_names rules{kRules, kModel, names_.layout.c_str(), names_.variant.c_str(), names_.options.c_str()};
    keymap_.reset(xkb_keymap_new_from_names(context_, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap_) {
        xkb_context_unref(context_);
        throw host::Error("cannot compile GNOME's keyboard layout " + LayoutName() + " with xkbcommon");
    }
    tables_ = xkb::KeyTables::Build(keymap_.get(), 0, {});
    modifierKeys_ = ModifierKeys(keymap_.get());
}

GnomeKeyboard::~GnomeKeyboard() {
    ReleaseAll();
    keymap_.reset();
    xkb_context_unref(context_);
}

std::string GnomeKeyboard::LayoutName() const {
    std::string name = names_.layout;
    if (!names_.variant.empty()) name += "(" + names_.variant + ")";
    if (!names_.options.empty()) name += " with " + names_.options;
    return name;
}

std::uint8_t GnomeKeyboard::ScanCode(std::uint8_t vk) {
    const auto keycode = tables_.KeycodeOf(vk);
    return keycode ? xkb::ScanCodeOfKeycode(*keycode) : 0;
}

// Only where the layout's own level keys reach it: a character on a level no
// held keys select (a dead key's, some layouts' fourth levels) cannot be
// typed through the session.
bool GnomeKeyboard::TypesCharacter(char32_t character) {
    const auto level = tables_.LevelKeyOf(character);
    return level && xkb::ChordFor(keymap_.get(), level->keycode, character).has_value();
}

// GNOME's input method passes keys on late, and mutter then tells the window
// the modifiers as they are by now: a key is read with the modifiers it went
// down with only if no modifier changes before it has been passed on.
// After one failure it waits no more: the input method holds keys for good.
void GnomeKeyboard::SettleBefore(const Press& press) {
    if (!settle_ || settleFailed_ || (!press.byKeysym && modifierKeys_.count(press.code) == 0)) return;
    try {
        settle_();
    } catch (...) {
        settleFailed_ = true;
        throw;
    }
}

void GnomeKeyboard::Down(const Press& press) {
    SettleBefore(press);
    if (press.byKeysym) {
        desktop_.Keysym(press.code, true);
        return;
    }
    keycodesDown_.insert(press.code);
    desktop_.Keycode(press.code - kEvdevOffset, true);
}

// A key goes up even when the wait before it failed; the failure is told after.
void GnomeKeyboard::Up(const Press& press) {
    std::exception_ptr settleFailed;
    try {
        SettleBefore(press);
    } catch (const host::Error&) {
        settleFailed = std::current_exception();
    }
    if (press.byKeysym) {
        desktop_.Keysym(press.code, false);
    } else {
        if (const auto it = keycodesDown_.find(press.code); it != keycodesDown_.end()) keycodesDown_.erase(it);
        desktop_.Keycode(press.code - kEvdevOffset, false);
    }
    if (settleFailed) std::rethrow_exception(settleFailed);
}

void GnomeKeyboard::SendVirtualKey(std::uint8_t vk, bool up, bool extended) {
    const std::pair<std::uint8_t, bool> key{vk, extended};
    if (up) {
        if (const auto it = vkDown_.find(key); it != vkDown_.end()) {
            const Press press = it->second;
            vkDown_.erase(it);
            Up(press);
        } else if (const auto keycode = tables_.KeycodeOf(vk, extended)) {
            Up(Press{false, *keycode, {}});  // asked for all the same: a key another program left down
        }
        return;
    }
    auto it = vkDown_.find(key);
    if (it == vkDown_.end()) {
        Press press;
        if (const auto keycode = tables_.KeycodeOf(vk, extended)) {
            press.code = *keycode;
        } else if (const auto keysym = xkb::KeysymOfVirtualKey(vk, extended)) {
            press.byKeysym = true;
            press.code = *keysym;
        } else {
            return;
        }
        it = vkDown_.emplace(key, press).first;  // a second press of a key down keeps the first's way
    }
    Down(it->second);
}

void GnomeKeyboard::SendCharacter(char32_t character, bool up) {
    if (up) {
        const auto it = characterDown_.find(character);
        if (it == characterDown_.end()) return;
        const Press press = it->second;
        characterDown_.erase(it);
        // Every key goes up; the first failure is told after the last.
        std::exception_ptr failed;
        const auto release = [&](const Press& key) {
            try {
                Up(key);
            } catch (const host::Error&) {
                if (!failed) failed = std::current_exception();
            }
        };
        release(Press{press.byKeysym, press.code, {}});
        for (auto m = press.modifiers.rbegin(); m != press.modifiers.rend(); ++m) release(Press{false, *m, {}});
        if (failed) std::rethrow_exception(failed);
        return;
    }
    if (const auto it = characterDown_.find(character); it != characterDown_.end()) {
        Down(Press{it->second.byKeysym, it->second.code, {}});
        return;
    }
    Press press;
    const auto level = tables_.LevelKeyOf(character);
    const auto chord = level ? xkb::ChordFor(keymap_.get(), level->keycode, character) : std::nullopt;
    if (chord) {
        press.code = chord->key;
        // The level's modifier keys as a user holds them; one already down
        // (Shift the key string holds) stays down and is not let go here.
        try {
            for (const xkb_keycode_t m : chord->modifiers) {
                if (keycodesDown_.count(m) != 0) continue;
                Down(Press{false, m, {}});
                press.modifiers.push_back(m);
            }
        } catch (const host::Error&) {
            // Those already down go up again before the failure is told.
            for (auto m = press.modifiers.rbegin(); m != press.modifiers.rend(); ++m) {
                try {
                    Up(Press{false, *m, {}});
                } catch (const host::Error&) {
                }
            }
            throw;
        }
    } else {
        // The desktop finds the key itself, if its layout has one.
        const xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(character));
        if (keysym == XKB_KEY_NoSymbol) return;
        press.byKeysym = true;
        press.code = keysym;
    }
    characterDown_.emplace(character, press);
    Down(Press{press.byKeysym, press.code, {}});
}

void GnomeKeyboard::SendPhysicalKey(PhysicalKey key, bool up) {
    const xkb_keycode_t keycode = static_cast<xkb_keycode_t>(key) + kEvdevOffset;
    const auto held = std::find(physicalDown_.begin(), physicalDown_.end(), keycode);
    if (up) {
        if (held != physicalDown_.end()) physicalDown_.erase(held);
        Up(Press{false, keycode, {}});
        return;
    }
    if (held == physicalDown_.end()) physicalDown_.push_back(keycode);
    Down(Press{false, keycode, {}});
}

void GnomeKeyboard::ReleaseAll() noexcept {
    try {
        while (!physicalDown_.empty()) {
            const xkb_keycode_t keycode = physicalDown_.back();
            SendPhysicalKey(static_cast<PhysicalKey>(keycode - kEvdevOffset), true);
        }
        while (!characterDown_.empty()) SendCharacter(characterDown_.begin()->first, true);
        while (!vkDown_.empty()) {
            const auto key = vkDown_.begin()->first;
            SendVirtualKey(key.first, true, key.second);
        }
    } catch (...) {
        // The session has gone: its keys went up with it.
        characterDown_.clear();
        vkDown_.clear();
        physicalDown_.clear();
    }
    keycodesDown_.clear();
}

}  // namespace vrisk::host::gnome
