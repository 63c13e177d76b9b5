#include "host/xkb/key_tables.h"

#include <algorithm>
#include <bit>

#include <xkbcommon/xkbcommon-keysyms.h>

#include "host/xkb/vk_table.h"

namespace vrisk::host::xkb {
namespace {

constexpr xkb_keycode_t kReservedKeycode = 8;
constexpr std::uint8_t kShiftBit = 1;
constexpr std::uint8_t kVkRightAlt = 0xA5;

bool IsKeypad(xkb_keysym_t sym) {
    return (sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_9) || sym == XKB_KEY_KP_Equal;
}

bool IsUsPunctuationKey(std::uint8_t vk) { return vk >= 0xBA && vk <= 0xDE; }

bool IsDeadKey(xkb_keysym_t sym) { return sym >= XKB_KEY_dead_grave && sym <= 0xfe93; }

// Keys with fewer groups than the current one wrap, the server's default.
xkb_layout_index_t LayoutOfKey(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_layout_index_t group) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, keycode);
    return group < layouts ? group : group % layouts;
}

// The one keysym on a level; NoSymbol for none or several.
xkb_keysym_t SymAt(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_layout_index_t layout,
                   xkb_level_index_t level) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, level, &syms);
    return count == 1 ? syms[0] : XKB_KEY_NoSymbol;
}

// The modifier bits of KeyCode a level needs: 0, Shift, or none we accept
// (AltGr and the other levels are typed as Unicode events instead).
std::optional<std::uint8_t> ModifiersOfLevel(xkb_keymap* keymap, xkb_keycode_t keycode,
                                             xkb_layout_index_t layout, xkb_level_index_t level) {
    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    const xkb_mod_mask_t shift = shiftIndex == XKB_MOD_INVALID ? 0 : (xkb_mod_mask_t{1} << shiftIndex);
    xkb_mod_mask_t masks[16];
    const std::size_t count = xkb_keymap_key_get_mods_for_level(keymap, keycode, layout, level, masks, 16);
    std::optional<std::uint8_t> best;
    for (std::size_t i = 0; i < count && i < 16; ++i) {
        if (masks[i] == 0) return 0;
        if (shift != 0 && masks[i] == shift) best = kShiftBit;
    }
    return best;
}

// The fewest modifiers that select a level; none when no mask does.
std::optional<xkb_mod_mask_t> LevelModifiers(xkb_keymap* keymap, xkb_keycode_t keycode,
                                             xkb_layout_index_t layout, xkb_level_index_t level) {
    xkb_mod_mask_t masks[16];
    const std::size_t count = xkb_keymap_key_get_mods_for_level(keymap, keycode, layout, level, masks, 16);
    std::optional<xkb_mod_mask_t> best;
    for (std::size_t i = 0; i < count && i < 16; ++i)
        if (!best || std::popcount(masks[i]) < std::popcount(*best)) best = masks[i];
    return best;
}

}  // namespace

KeyTables KeyTables::Build(xkb_keymap* keymap, xkb_layout_index_t group,
                           const std::vector<xkb_keycode_t>& bound) {
    KeyTables t;
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    const auto isBound = [&](xkb_keycode_t kc) {
        return std::find(bound.begin(), bound.end(), kc) != bound.end();
    };
    std::vector<xkb_keycode_t> keys;  // the layout's keys, ascending
    for (xkb_keycode_t kc = first; kc <= last; ++kc) {
        if (isBound(kc) || xkb_keymap_num_layouts_for_key(keymap, kc) == 0) t.free_.push_back(kc);
        else keys.push_back(kc);
    }
    std::stable_partition(t.free_.begin(), t.free_.end(), [](xkb_keycode_t kc) { return kc != kReservedKeycode; });

    const auto give = [&](std::uint8_t vk, xkb_keycode_t kc) {
        if (t.keycodeOfVk_[vk] == 0) t.keycodeOfVk_[vk] = kc;
        t.vkOfKeycode_.emplace(kc, vk);  // the first virtual key to claim a key keeps it
    };

    // Keys whose unshifted keysym has a fixed virtual key.
    for (const xkb_keycode_t kc : keys) {
        const xkb_keysym_t sym = SymAt(keymap, kc, LayoutOfKey(keymap, kc, group), 0);
        if (sym != XKB_KEY_NoSymbol) t.keycodeOfKeysym_.emplace(sym, kc);
        for (const auto& entry : FixedVirtualKeys())
            if (entry.keysym == sym) give(entry.vk, kc);
    }
    // Fixed keysyms the layout has only on another level or group (digits on
    // French, Break on Control+Pause, Latin letters while a Cyrillic group is
    // on). Not the US punctuation keys: their keysyms sit on other keys' upper
    // levels elsewhere (German \ on AltGr+ß), and those keys get spare codes.
    // Nor the numpad's keysyms: its digits' keys type them only with NumLock
    // on, and a keysym the layout lacks is bound to a free keycode instead.
    for (const auto& entry : FixedVirtualKeys()) {
        if (t.keycodeOfVk_[entry.vk] != 0 || IsUsPunctuationKey(entry.vk) || IsKeypad(entry.keysym)) continue;
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
        for (xkb_layout_index_t pass = 0; pass < layouts && t.keycodeOfVk_[entry.vk] == 0; ++pass) {
            const xkb_layout_index_t wanted = (group + pass) % layouts;
            for (const xkb_keycode_t kc : keys) {
                if (xkb_keymap_num_layouts_for_key(keymap, kc) <= wanted) continue;
                const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, kc, wanted);
                bool found = false;
                for (xkb_level_index_t level = 0; level < levels && !found; ++level)
                    found = SymAt(keymap, kc, wanted, level) == entry.keysym;
                if (found) {
                    give(entry.vk, kc);
                    break;
                }
            }
        }
    }
    // The right Alt key, where the layout makes it AltGr (German): Windows'
    // right Alt is AltGr there too, and no key has Alt_R to press.
    if (t.keycodeOfVk_[kVkRightAlt] == 0)
        if (const auto it = t.keycodeOfKeysym_.find(XKB_KEY_ISO_Level3_Shift); it != t.keycodeOfKeysym_.end())
            give(kVkRightAlt, it->second);

    // The layout's other keys that type something: virtual keys from the spare codes.
    const auto spare = SpareVirtualKeys();
    std::size_t nextSpare = 0;
    for (const xkb_keycode_t kc : keys) {
        if (nextSpare == spare.size()) break;
        if (t.vkOfKeycode_.count(kc) != 0) continue;
        const xkb_layout_index_t layout = LayoutOfKey(keymap, kc, group);
        const xkb_keysym_t base = SymAt(keymap, kc, layout, 0);
        if (IsKeypad(base)) continue;
        bool types = IsDeadKey(base);
        for (xkb_level_index_t level = 0; level < 2 && !types; ++level)
            types = xkb_keysym_to_utf32(SymAt(keymap, kc, layout, level)) != 0;
        if (types) give(spare[nextSpare++], kc);
    }

    // Characters, in keycode order, unshifted before shifted on each key.
    for (const xkb_keycode_t kc : keys) {
        const auto vk = t.VirtualKeyOf(kc);
        if (!vk || t.keycodeOfVk_[*vk] != kc) continue;  // only keys the virtual key presses again
        const xkb_layout_index_t layout = LayoutOfKey(keymap, kc, group);
        const xkb_level_index_t levels = std::min<xkb_level_index_t>(xkb_keymap_num_levels_for_key(keymap, kc, layout), 2);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t sym = SymAt(keymap, kc, layout, level);
            const char32_t ch = xkb_keysym_to_utf32(sym);
            if (ch == 0 || IsKeypad(sym)) continue;
            const auto mods = ModifiersOfLevel(keymap, kc, layout, level);
            if (!mods) continue;
            t.keyOfCharacter_.emplace(ch, static_cast<KeyCode>((*mods << 8) | *vk));
        }
    }
    // The higher levels, for characters the first two do not type.
    for (const xkb_keycode_t kc : keys) {
        const xkb_layout_index_t layout = LayoutOfKey(keymap, kc, group);
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, kc, layout);
        for (xkb_level_index_t level = 2; level < levels; ++level) {
            const xkb_keysym_t sym = SymAt(keymap, kc, layout, level);
            const char32_t ch = xkb_keysym_to_utf32(sym);
            if (ch == 0 || IsKeypad(sym) || t.keyOfCharacter_.count(ch) != 0) continue;
            if (const auto mods = LevelModifiers(keymap, kc, layout, level))
                t.levelKeyOfCharacter_.emplace(ch, LevelKey{kc, *mods});
        }
    }
    return t;
}

std::optional<xkb_keycode_t> KeyTables::KeycodeOf(std::uint8_t vk, bool extended) const {
    if (IsExtendedTwin(vk, extended)) {
        const auto it = keycodeOfKeysym_.find(*KeysymOfVirtualKey(vk, extended));
        if (it == keycodeOfKeysym_.end()) return std::nullopt;
        return it->second;
    }
    if (keycodeOfVk_[vk] == 0) return std::nullopt;
    return keycodeOfVk_[vk];
}

std::optional<std::uint8_t> KeyTables::VirtualKeyOf(xkb_keycode_t keycode) const {
    const auto it = vkOfKeycode_.find(keycode);
    if (it == vkOfKeycode_.end()) return std::nullopt;
    return it->second;
}

KeyCode KeyTables::KeyScan(char32_t character) const {
    const auto it = keyOfCharacter_.find(character);
    return it == keyOfCharacter_.end() ? kNoKey : it->second;
}

std::optional<LevelKey> KeyTables::LevelKeyOf(char32_t character) const {
    const auto it = levelKeyOfCharacter_.find(character);
    if (it == levelKeyOfCharacter_.end()) return std::nullopt;
    return it->second;
}

}  // namespace vrisk::host::xkb
