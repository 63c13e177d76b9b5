#include "host/ei/ei_keyboard.h"

#include <exception>

#include "host/ei/ei_connection.h"
#include "host/errors.h"
#include "host/posix/stoppable_sleep.h"
#include "host/system.h"
#include "host/xkb/vk_table.h"

namespace vrisk::host::ei {
namespace {

// evdev codes are the keymap's keycodes less this.
constexpr xkb_keycode_t kEvdevOffset = 8;
// A paused device (the desktop's choice) is waited for this long.
constexpr std::uint32_t kResumeWithinMs = 2000;
// The round trip before a modifier change, and the one after the last key.
constexpr std::uint32_t kSyncWithinMs = 2000;
constexpr std::uint32_t kLastSyncWithinMs = 1000;

// The keys of the keymap whose press changes the modifiers or the group
// (Shift, AltGr, Control, the locks, a group switch), each tried alone.
std::set<xkb_keycode_t> ModifierKeys(xkb_keymap* keymap, xkb_layout_index_t group) {
    std::set<xkb_keycode_t> found;
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
        xkb_state* state = xkb_state_new(keymap);
        if (state == nullptr) continue;
        xkb_state_update_mask(state, 0, 0, 0, 0, 0, group);
        const auto changed = xkb_state_update_key(state, key, XKB_KEY_DOWN);
        if ((changed & (XKB_STATE_MODS_EFFECTIVE | XKB_STATE_LAYOUT_EFFECTIVE)) != 0) found.insert(key);
        xkb_state_unref(state);
    }
    return found;
}

}  // namespace

Keyboard::Keyboard(Connection& connection, GroupOf groupOf, std::function<std::uint32_t()> repeatDelayMs,
                   std::function<void()> settle, std::chrono::steady_clock::time_point readyAt)
    : connection_(connection),
      groupOf_(std::move(groupOf)),
      repeatDelayMs_(std::move(repeatDelayMs)),
      settle_(std::move(settle)),
      readyAt_(readyAt),
      context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    if (context_ == nullptr) throw host::Error("cannot start xkbcommon");
    try {
        ReadKeymap();
    } catch (...) {
        keymap_.reset();
        xkb_context_unref(context_);
        throw;
    }
}

Keyboard::~Keyboard() {
    ReleaseAll();
    keymap_.reset();
    xkb_context_unref(context_);
}

void Keyboard::ReadKeymap() {
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(xkb_keymap_new_from_string(
        context_, connection_.Keymap().c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) throw host::Error("cannot read the keymap the desktop's EIS keyboard has");
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap.get());
    xkb_layout_index_t group = groupOf_ ? groupOf_(keymap.get()) : 0;
    if (group >= layouts) group = 0;
    tables_ = xkb::KeyTables::Build(keymap.get(), group, {});
    modifierKeys_ = ModifierKeys(keymap.get(), group);
    keymap_ = std::move(keymap);
    group_ = group;
    keymapSerial_ = connection_.KeymapSerial();
    chords_.clear();
}

void Keyboard::BeginKeyString(const std::u32string&, const std::vector<NamedKey>&) {
    connection_.Check();
    if (connection_.KeymapSerial() == keymapSerial_ || connection_.Keymap().empty()) return;
    // The old device's keys went up with it.
    vkDown_.clear();
    characterDown_.clear();
    physicalDown_.clear();
    keycodesDown_.clear();
    ReadKeymap();
}

std::string Keyboard::LayoutName() const {
    const char* name = keymap_ ? xkb_keymap_layout_get_name(keymap_.get(), group_) : nullptr;
    return name != nullptr && *name != '\0' ? name : "?";
}

std::uint8_t Keyboard::ScanCode(std::uint8_t vk) {
    const auto keycode = tables_.KeycodeOf(vk);
    return keycode ? xkb::ScanCodeOfKeycode(*keycode) : 0;
}

std::optional<xkb::Chord> Keyboard::ChordOf(char32_t character) {
    if (const auto known = chords_.find(character); known != chords_.end()) return known->second;
    std::optional<xkb::Chord> chord;
    if (const auto level = tables_.LevelKeyOf(character))
        chord = xkb::ChordFor(keymap_.get(), level->keycode, character, group_);
    chords_.emplace(character, chord);
    return chord;
}

bool Keyboard::TypesCharacter(char32_t character) { return ChordOf(character).has_value(); }

// A modifier change waits until the server has every key before it, then
// for the caller's settle; after one failure of the settle it waits no more.
// A release goes out even when the wait before it failed, which is told after.
void Keyboard::Press(xkb_keycode_t keycode, bool down) {
    std::exception_ptr failed;
    if (settle_ && !settleFailed_ && modifierKeys_.count(keycode) != 0) {
        try {
            if (connection_.Sync(kSyncWithinMs, down)) settle_();
        } catch (const host::Error&) {
            settleFailed_ = true;
            if (down) throw;
            failed = std::current_exception();
        }
    }
    if (down && !ready_) {
        ready_ = true;
        SleepUntilUnlessStopped(readyAt_);
    }
    if (down && host::StopWanted()) return;
    if (down) {
        keycodesDown_.insert(keycode);
    } else if (const auto it = keycodesDown_.find(keycode); it != keycodesDown_.end()) {
        keycodesDown_.erase(it);
    }
    connection_.Key(keycode - kEvdevOffset, down, kResumeWithinMs);
    if (failed) std::rethrow_exception(failed);
}

void Keyboard::SendVirtualKey(std::uint8_t vk, bool up, bool extended) {
    const std::pair<std::uint8_t, bool> key{vk, extended};
    if (up) {
        const auto it = vkDown_.find(key);
        if (it == vkDown_.end()) return;  // not down: nothing of ours to let go
        const xkb_keycode_t keycode = it->second;
        vkDown_.erase(it);
        Press(keycode, false);
        return;
    }
    if (vkDown_.count(key) == 0) {
        const std::optional<xkb_keycode_t> keycode = tables_.KeycodeOf(vk, extended);
        if (!keycode) return;  // the layout has no key for it: the server would read another
        vkDown_.emplace(key, *keycode);
    }
    Press(vkDown_.at(key), true);
}

void Keyboard::SendCharacter(char32_t character, bool up) {
    if (up) {
        const auto it = characterDown_.find(character);
        if (it == characterDown_.end()) return;
        const CharacterPress press = it->second;
        characterDown_.erase(it);
        // Every key goes up; the first failure is told after the last.
        std::exception_ptr failed;
        const auto release = [&](xkb_keycode_t keycode) {
            try {
                Press(keycode, false);
            } catch (const host::Error&) {
                if (!failed) failed = std::current_exception();
            }
        };
        release(press.key);
        for (auto m = press.modifiers.rbegin(); m != press.modifiers.rend(); ++m) release(*m);
        if (failed) std::rethrow_exception(failed);
        return;
    }
    if (const auto down = characterDown_.find(character); down != characterDown_.end()) {
        Press(down->second.key, true);
        return;
    }
    const auto chord = ChordOf(character);
    if (!chord) return;
    // The level's keys as a user holds them; one already down (a Shift the
    // key string holds) stays down and is not let go here.
    CharacterPress press{chord->key, {}};
    try {
        for (const xkb_keycode_t m : chord->modifiers) {
            if (IsDown(m)) continue;
            Press(m, true);
            press.modifiers.push_back(m);
        }
    } catch (const host::Error&) {
        for (auto m = press.modifiers.rbegin(); m != press.modifiers.rend(); ++m) {
            try {
                Press(*m, false);
            } catch (const host::Error&) {
            }
        }
        throw;
    }
    characterDown_.emplace(character, press);
    Press(press.key, true);
}

void Keyboard::SendPhysicalKey(PhysicalKey key, bool up) {
    const xkb_keycode_t keycode = static_cast<xkb_keycode_t>(key) + kEvdevOffset;
    if (up) {
        if (physicalDown_.erase(key) == 0) return;
        Press(keycode, false);
        return;
    }
    physicalDown_.insert(key);
    Press(keycode, true);
}

void Keyboard::ReleaseAll() noexcept {
    try {
        while (!characterDown_.empty()) {
            const char32_t character = characterDown_.begin()->first;
            try {
                SendCharacter(character, true);
            } catch (const host::Error&) {
                characterDown_.erase(character);
            }
        }
        while (!vkDown_.empty()) {
            const auto key = vkDown_.begin()->first;
            try {
                SendVirtualKey(key.first, true, key.second);
            } catch (const host::Error&) {
                vkDown_.erase(key);
            }
        }
        while (!physicalDown_.empty()) {
            const PhysicalKey key = *physicalDown_.begin();
            try {
                SendPhysicalKey(key, true);
            } catch (const host::Error&) {
                physicalDown_.erase(key);
            }
        }
        // Taken before the session that carries them goes.
        connection_.Sync(kLastSyncWithinMs, false);
    } catch (...) {
        // The connection has ended: the server let its keys go with it.
        characterDown_.clear();
        vkDown_.clear();
        physicalDown_.clear();
    }
    keycodesDown_.clear();
}

}  // namespace vrisk::host::ei
