#include "host/xkb/level_chords.h"

#include <memory>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace vrisk::host::xkb {
namespace {

// Keys that shift the level while held, nothing else: no latches or locks.
constexpr xkb_keysym_t kLevelShifts[] = {
    XKB_KEY_Shift_L, XKB_KEY_ISO_Level3_Shift, XKB_KEY_ISO_Level5_Shift, XKB_KEY_Mode_switch, XKB_KEY_Shift_R,
};

// The keys a user holds for a level, by their standard names: a program
// that reads keys by position (Chromium) then sees AltGr, not <LVL3>, a key
// no keyboard has.
constexpr const char* kUsersKeys[] = {"LFSH", "RALT", "RTSH"};

// The key whose unshifted keysym in the group is `keysym`: one a user has if
// there is one, else the first in keycode order. A key with fewer groups
// wraps, as the keymap's keys do by default.
std::optional<xkb_keycode_t> KeyOf(xkb_keymap* keymap, xkb_keysym_t keysym, xkb_layout_index_t group) {
    const auto carries = [&](xkb_keycode_t kc) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, kc);
        if (layouts == 0) return false;
        const xkb_keysym_t* syms = nullptr;
        return xkb_keymap_key_get_syms_by_level(keymap, kc, group % layouts, 0, &syms) == 1 && syms[0] == keysym;
    };
    for (const char* name : kUsersKeys) {
        const xkb_keycode_t kc = xkb_keymap_key_by_name(keymap, name);
        if (kc != XKB_KEYCODE_INVALID && carries(kc)) return kc;
    }
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= last && kc != 0; ++kc)
        if (carries(kc)) return kc;
    return std::nullopt;
}

bool Types(xkb_keymap* keymap, xkb_layout_index_t group, const std::vector<xkb_keycode_t>& held, xkb_keycode_t key,
           char32_t character) {
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap), xkb_state_unref);
    if (!state) return false;
    if (group != 0) xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, group);
    for (const xkb_keycode_t kc : held) xkb_state_update_key(state.get(), kc, XKB_KEY_DOWN);
    return xkb_state_key_get_utf32(state.get(), key) == static_cast<std::uint32_t>(character);
}

}  // namespace

std::optional<Chord> ChordFor(xkb_keymap* keymap, xkb_keycode_t key, char32_t character, xkb_layout_index_t group) {
    std::vector<xkb_keycode_t> shifts;
    for (const xkb_keysym_t sym : kLevelShifts)
        if (const auto kc = KeyOf(keymap, sym, group)) shifts.push_back(*kc);
    if (Types(keymap, group, {}, key, character)) return Chord{{}, key};
    for (const xkb_keycode_t one : shifts)
        if (Types(keymap, group, {one}, key, character)) return Chord{{one}, key};
    for (std::size_t i = 0; i < shifts.size(); ++i)
        for (std::size_t j = 0; j < shifts.size(); ++j)
            if (i != j && Types(keymap, group, {shifts[i], shifts[j]}, key, character))
                return Chord{{shifts[i], shifts[j]}, key};
    return std::nullopt;
}

}  // namespace vrisk::host::xkb
